// The photo list and the batch as one record, and the pure steps that change
// it: adding photos, starting a batch, applying "processo" events, thumbnails.
import { savingPercent } from "./format";
import type { BatchEvent, FileInfo, PhotoEntry, Settings, Size, Summary, WmKind } from "../types";

export interface BatchState {
  photos: PhotoEntry[];
  running: boolean;
  done: number;
  total: number;
  summary: Summary | null;
  error: string;
}

export const EMPTY_BATCH: BatchState = { photos: [], running: false, done: 0, total: 0, summary: null, error: "" };

function pending(p: PhotoEntry): PhotoEntry {
  const { after: _a, outputs: _o, message: _m, notProcessed: _n, ...rest } = p;
  return { ...rest, status: "pendente" };
}

/** Adds host-described photos; an absent or empty list changes nothing. */
export function addPhotos(state: BatchState, incoming: FileInfo[] | null | undefined): BatchState {
  if (!Array.isArray(incoming) || incoming.length === 0) return state;
  const known = new Set(state.photos.map((p) => p.path));
  const fresh: PhotoEntry[] = [];
  for (const f of incoming) {
    if (!f || typeof f.path !== "string" || known.has(f.path)) continue;
    known.add(f.path);
    fresh.push({ path: f.path, name: f.name, bytes: f.bytes, width: f.width, height: f.height, status: "pendente" });
  }
  const old = state.photos.map((p) => (p.status === "pendente" && !p.notProcessed ? p : pending(p)));
  return { ...state, summary: null, photos: [...old, ...fresh] };
}

export function removePhoto(state: BatchState, path: string): BatchState {
  return { ...state, photos: state.photos.filter((p) => p.path !== path) };
}

export function clearPhotos(state: BatchState): BatchState {
  return { ...state, photos: [], summary: null };
}

export function setThumb(state: BatchState, path: string, thumb: string): BatchState {
  if (!state.photos.some((p) => p.path === path)) return state;
  return { ...state, photos: state.photos.map((p) => (p.path === path ? { ...p, thumb } : p)) };
}

/** Paths whose thumbnail should be asked for now: at most three per change. */
export function thumbnailsToRequest(photos: PhotoEntry[], requested: ReadonlySet<string>, limit = 3): string[] {
  const out: string[] = [];
  for (const p of photos) {
    if (out.length >= limit) break;
    if (p.thumb === undefined && !requested.has(p.path)) out.push(p.path);
  }
  return out;
}

const NO_LOGO = "Escolha um logo para a marca d'água.";
const NO_TEXT = "Escreva o texto da marca d'água.";
const NO_SIZE = "Ative pelo menos um tamanho.";

/** The page's own checks before a start: the footer's message, or "" to go. */
export function startRefusal(settings: Settings, mark: string, wmKind: WmKind): string {
  if (settings.watermark?.enabled && !mark) return wmKind === "logo" ? NO_LOGO : NO_TEXT;
  if (!settings.sizes?.some((s) => s.enabled)) return NO_SIZE;
  return "";
}

/** Takes a refusal of the page's own off the error line once its cause is gone. */
export function dropSolvedRefusal(state: BatchState, settings: Settings, mark: string, wmKind: WmKind): BatchState {
  if (![NO_LOGO, NO_TEXT, NO_SIZE].includes(state.error)) return state;
  return startRefusal(settings, mark, wmKind) === state.error ? state : { ...state, error: "" };
}

/** State right after a start passed its checks (before Processar answers). */
export function beginBatch(state: BatchState): BatchState {
  return {
    ...state,
    summary: null,
    error: "",
    photos: state.photos.map(pending),
    done: 0,
    total: state.photos.length,
    running: true,
  };
}

/** The settings sent to Processar: the mark only while the watermark is on. */
export function settingsForBatch(settings: Settings, mark: string): Settings {
  return { ...settings, watermark: { ...settings.watermark, png: settings.watermark.enabled ? mark : "" } };
}

export function firstEnabledSizeName(sizes: Size[] | undefined): string | undefined {
  return sizes?.find((s) => s.enabled)?.name;
}

/** Applies one "processo" event, in arrival order, to the latest state. */
export function applyBatchEvent(state: BatchState, ev: BatchEvent, firstSize: string | undefined): BatchState {
  if (!ev || typeof ev !== "object") return state;
  switch (ev.type) {
    case "inicio":
      return { ...state, done: 0, total: ev.total ?? 0 };
    case "arquivo": {
      if (!ev.path) {
        if (ev.status === "erro") return { ...state, error: ev.message || "Erro" };
        return state;
      }
      let next = state;
      if (ev.status !== "processando") next = { ...next, done: ev.done ?? 0, total: ev.total ?? 0 };
      if (!state.photos.some((p) => p.path === ev.path)) return next;
      const outputs = ev.outputs && ev.outputs.length > 0 ? ev.outputs : undefined;
      const photos = state.photos.map((p) => {
        if (p.path !== ev.path) return p;
        const { message: _m, ...rest } = p;
        const entry: PhotoEntry = { ...rest, status: ev.status || p.status };
        if (ev.message) entry.message = ev.message;
        const shown = outputs && (outputs.find((o) => o.size === firstSize) ?? outputs[0]);
        if (shown) entry.after = shown.bytes;
        if (outputs) entry.outputs = outputs;
        return entry;
      });
      return { ...next, photos };
    }
    case "fim": {
      const next = { ...state, running: false, summary: ev.summary ?? null };
      if (!ev.summary?.canceled) return next;
      // A stopped batch never got to the photos still waiting: say so.
      return { ...next, photos: state.photos.map((p) => (p.status === "pendente" ? { ...p, notProcessed: true } : p)) };
    }
    case "falha":
      return { ...state, running: false, error: ev.message || "Não foi possível processar." };
    default:
      return state;
  }
}

/** Saving so far over the "ok" entries, or null while their sources sum to 0. */
export function runningSaving(photos: PhotoEntry[]): number | null {
  let before = 0;
  let after = 0;
  for (const p of photos) {
    if (p.status !== "ok") continue;
    before += p.bytes || 0;
    after += p.after ?? 0;
  }
  return before > 0 ? savingPercent(before, after) : null;
}

/** Width in percent of the footer's progress fill. */
export function progressWidth(done: number, total: number): number {
  const p = total > 0 ? Math.round((done / total) * 100) : 0;
  return Math.max(p, 3);
}
