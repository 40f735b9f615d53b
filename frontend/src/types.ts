// The records the page exchanges with the host (JSON keys as the host spells
// them), plus the page's own photo entry and watermark style.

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
  position: string;
  scale: number;
  margin: number;
  opacity: number;
}

export interface Metadata {
  mode: string;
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
  quality: string;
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

/** One "processo" event; empty members are left out by the host. */
export interface BatchEvent {
  type: string;
  path?: string;
  status?: string;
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
  preset: string;
}

export type PhotoStatus = "pendente" | "processando" | "ok" | "erro" | "cancelado";

export interface PhotoEntry {
  path: string;
  name: string;
  bytes: number;
  width?: number;
  height?: number;
  status: PhotoStatus | string;
  thumb?: string;
  after?: number;
  outputs?: Output[];
  message?: string;
  // Still "pendente" when a stopped batch ended: it was never processed.
  notProcessed?: boolean;
}

export interface WmStyle {
  kind: string;
  text: string;
  font: string;
  weight: number;
  color: string;
  shadow: boolean;
  logo: string;
}
