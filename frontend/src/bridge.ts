// The only module that talks to the host. Hosted means the host script that
// the application serves before the page (shell/host.js) has defined
// window.plumeo.App; otherwise every call and event is answered by the
// demonstration back end. Each bound method and event is declared once below
// with its arguments and payload, so callers and the demonstration back end
// are checked against the same table.
import * as demo from "./demo";
import type { BatchEvent, FileInfo, Preset, PreviewResult, Rename, Settings } from "./types";

/** The bound methods of App that the page calls: arguments in order, and the answer. */
export interface HostMethods {
  Plataforma: { args: []; result: string };
  ConfiguracaoPadrao: { args: []; result: Settings };
  CarregarPreferencias: { args: []; result: string };
  SalvarPreferencias: { args: [text: string]; result: void };
  ExemploNome: { args: [rename: Rename, fileName: string]; result: string };
  AdicionarArquivos: { args: []; result: FileInfo[] | null };
  AdicionarPasta: { args: []; result: FileInfo[] | null };
  Miniatura: { args: [path: string]; result: string };
  Processar: { args: [paths: string[], settings: Settings]; result: void };
  Cancelar: { args: []; result: void };
  AbrirPasta: { args: [path: string]; result: void };
  MostrarArquivo: { args: [path: string]; result: void };
  EscolherPastaSaida: { args: []; result: string };
  EscolherLogo: { args: []; result: string };
  Comparar: { args: [path: string, preset: Preset]; result: PreviewResult };
}
export type MethodName = keyof HostMethods;
export type MethodArgs<M extends MethodName> = HostMethods[M]["args"];
export type MethodResult<M extends MethodName> = HostMethods[M]["result"];

/** The events the page listens to, and what each one carries. */
export interface HostEvents {
  processo: BatchEvent;
  "arquivos-soltos": FileInfo[] | null;
  // Sent by a window shell that takes drops natively: files are over the window.
  arrastando: boolean;
}
export type EventName = keyof HostEvents;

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

function call<M extends MethodName>(method: M, ...args: MethodArgs<M>): Promise<MethodResult<M>> {
  const fn = host()?.App?.[method];
  // The host answers with the JSON of the declared record.
  if (typeof fn === "function") return fn(...args) as Promise<MethodResult<M>>;
  return demo.call(method, args);
}

/** Subscribes to a host event; the handler gets the event's first argument. */
export function subscribe<E extends EventName>(event: E, handler: (data: HostEvents[E]) => void): () => void {
  const h = host();
  if (h?.App && typeof h.on === "function") return h.on(event, handler as (data: unknown) => void);
  return demo.on(event, handler);
}

/** URL under which the page may load a photo or preview file. */
export function fileURL(path: string): string {
  if (isHosted()) return localFileURL(path);
  return demo.imageURL(path);
}

export function localFileURL(path: string): string {
  // encodeURIComponent leaves exactly letters, digits and - _ . ! ~ * ' ( ).
  // A byte of a name that is not UTF-8 reaches the page as a lone U+DC80 to
  // U+DCFF, which encodeURIComponent refuses; it goes back as that raw byte.
  let query = "";
  let from = 0;
  for (let i = 0; i < path.length; i++) {
    const unit = path.charCodeAt(i);
    const afterHigh = i > 0 && path.charCodeAt(i - 1) >= 0xd800 && path.charCodeAt(i - 1) <= 0xdbff;
    if (unit < 0xdc80 || unit > 0xdcff || afterHigh) continue;
    query += encodeURIComponent(path.slice(from, i)) + "%" + (unit & 0xff).toString(16).toUpperCase();
    from = i + 1;
  }
  return `/__arquivo?p=${query}${encodeURIComponent(path.slice(from))}`;
}

export const plataforma = () => call("Plataforma");
export const configuracaoPadrao = () => call("ConfiguracaoPadrao");
export const carregarPreferencias = () => call("CarregarPreferencias");
export const salvarPreferencias = (text: string) => call("SalvarPreferencias", text);
export const exemploNome = (rename: Rename, fileName: string) => call("ExemploNome", rename, fileName);
export const adicionarArquivos = () => call("AdicionarArquivos");
export const adicionarPasta = () => call("AdicionarPasta");
export const miniatura = (path: string) => call("Miniatura", path);
export const processar = (paths: string[], settings: Settings) => call("Processar", paths, settings);
export const cancelar = () => call("Cancelar");
export const abrirPasta = (path: string) => call("AbrirPasta", path);
export const mostrarArquivo = (path: string) => call("MostrarArquivo", path);
export const escolherPastaSaida = () => call("EscolherPastaSaida");
export const escolherLogo = () => call("EscolherLogo");
export const comparar = (path: string, preset: Preset) => call("Comparar", path, preset);
