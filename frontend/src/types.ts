// The records the page exchanges with the host (JSON keys as the host spells
// them), plus the page's own photo entry and watermark style. Names with a
// fixed set of values are unions; values read from stored preferences are
// only checked to be text, so code that shows them keeps a fallback.

/** Quality presets; the engine takes any other name as "alta". */
export type Preset = "maxima" | "alta" | "equilibrada" | "compacta";
export type MetadataMode = "manter" | "semGPS" | "remover";
/** Where the watermark sits: top/middle/bottom, left/centre/right. */
export type WmPosition = "tl" | "tc" | "tr" | "ml" | "mc" | "mr" | "bl" | "bc" | "br";
export type WmKind = "texto" | "logo";

export interface Size {
  enabled: boolean;
  name: string;
  longEdge: number;
  folder: string;
  suffix: string;
}

export interface Watermark {
  enabled: boolean;
  png: string;
  position: WmPosition;
  scale: number;
  margin: number;
  opacity: number;
}

export interface Metadata {
  mode: MetadataMode;
  artist: string;
  copyright: string;
}

export interface Rename {
  enabled: boolean;
  pattern: string;
  start: number;
  digits: number;
  text: string;
}

export interface Delivery {
  outputDir: string;
  zip: boolean;
  zipName: string;
  openFolder: boolean;
}

export interface Settings {
  quality: Preset;
  sizes: Size[];
  watermark: Watermark;
  metadata: Metadata;
  rename: Rename;
  delivery: Delivery;
  // Members the defaults do not know are kept and sent along unchanged.
  [extra: string]: unknown;
}

export interface FileInfo {
  path: string;
  name: string;
  bytes: number;
  width?: number;
  height?: number;
}

export interface Output {
  path: string;
  size: string;
  width: number;
  height: number;
  bytes: number;
  quality: number;
  ssim: number;
}

export interface Summary {
  files: number;
  errors: number;
  outputs: number;
  before: number;
  after: number;
  afterAll: number;
  seconds: number;
  outputDir: string;
  zipPath?: string;
  canceled: boolean;
}

export type EventType = "inicio" | "arquivo" | "fim" | "falha";
/** A photo's status as the batch reports it. */
export type EventStatus = "processando" | "ok" | "erro" | "cancelado";

/** One "processo" event; empty members are left out by the host. */
export interface BatchEvent {
  type: EventType;
  path?: string;
  status?: EventStatus;
  message?: string;
  before?: number;
  after?: number;
  outputs?: Output[];
  done?: number;
  total?: number;
  summary?: Summary;
}

export interface PreviewResult {
  original: string;
  view: string;
  compressed: string;
  before: number;
  after: number;
  quality: number;
  ssim: number;
  width: number;
  height: number;
  preset: Preset;
}

/** "pendente" is the page's own: waiting for the next batch. */
export type PhotoStatus = "pendente" | EventStatus;

export interface PhotoEntry {
  path: string;
  name: string;
  bytes: number;
  width?: number;
  height?: number;
  status: PhotoStatus;
  thumb?: string;
  after?: number;
  outputs?: Output[];
  message?: string;
  // Still "pendente" when a stopped batch ended: it was never processed.
  notProcessed?: boolean;
}

export interface WmStyle {
  kind: WmKind;
  text: string;
  font: string;
  weight: number;
  color: string;
  shadow: boolean;
  logo: string;
}
