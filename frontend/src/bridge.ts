// The only module that talks to the host. Hosted means the host script that
// the application serves before the page (shell/host.js) has defined
// window.plumeo.App; otherwise every call and event is answered by the
// demonstration back end.
import * as demo from "./demo";
import type { FileInfo, PreviewResult, Rename, Settings } from "./types";

interface HostObject {
  App: Record<string, ((...args: unknown[]) => Promise<unknown>) | undefined>;
  on(name: string, handler: (data: unknown) => void): () => void;
}

declare global {
  interface Window {
    plumeo?: HostObject;
  }
}

function host(): HostObject | undefined {
  return typeof window === "undefined" ? undefined : window.plumeo;
}

export function isHosted(): boolean {
  return !!host()?.App;
}

export function call<T = unknown>(method: string, ...args: unknown[]): Promise<T> {
  const fn = host()?.App?.[method];
  if (typeof fn === "function") return fn(...args) as Promise<T>;
  return demo.call(method, args) as Promise<T>;
}

/** Subscribes to a host event; the handler gets the event's first argument. */
export function subscribe(event: string, handler: (data: unknown) => void): () => void {
  const h = host();
  if (h?.App && typeof h.on === "function") return h.on(event, handler);
  return demo.on(event, handler);
}

/** URL under which the page may load a photo or preview file. */
export function fileURL(path: string): string {
  if (isHosted()) return localFileURL(path);
  return demo.imageURL(path);
}

export function localFileURL(path: string): string {
  // encodeURIComponent leaves exactly letters, digits and - _ . ! ~ * ' ( ).
  return `/__arquivo?p=${encodeURIComponent(path)}`;
}

export const plataforma = () => call<string>("Plataforma");
export const configuracaoPadrao = () => call<Settings>("ConfiguracaoPadrao");
export const carregarPreferencias = () => call<string>("CarregarPreferencias");
export const salvarPreferencias = (text: string) => call<void>("SalvarPreferencias", text);
export const exemploNome = (rename: Rename, fileName: string) => call<string>("ExemploNome", rename, fileName);
export const adicionarArquivos = () => call<FileInfo[] | null>("AdicionarArquivos");
export const adicionarPasta = () => call<FileInfo[] | null>("AdicionarPasta");
export const miniatura = (path: string) => call<string>("Miniatura", path);
export const processar = (paths: string[], settings: Settings) => call<void>("Processar", paths, settings);
export const cancelar = () => call<void>("Cancelar");
export const abrirPasta = (path: string) => call<void>("AbrirPasta", path);
export const mostrarArquivo = (path: string) => call<void>("MostrarArquivo", path);
export const escolherPastaSaida = () => call<string>("EscolherPastaSaida");
export const escolherLogo = () => call<string>("EscolherLogo");
export const comparar = (path: string, preset: string) => call<PreviewResult>("Comparar", path, preset);
