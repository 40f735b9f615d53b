// Geometry of the compare viewer: fit and zoom scales, drawn rectangle,
// split line, pan limits and zoom about an anchor. Lengths in CSS pixels,
// r is the device pixel ratio.

export type Zoom = "fit" | 1 | 2;

export interface Point {
  x: number;
  y: number;
}

export interface View {
  W: number;
  H: number;
  stageW: number;
  stageH: number;
  r: number;
  zoom: Zoom;
  pan: Point;
  split: number;
}

export interface Geometry {
  fit: number;
  s: number;
  drawnW: number;
  drawnH: number;
  left: number;
  top: number;
  splitX: number;
  pixelated: boolean;
}

interface Sized {
  width?: number;
  height?: number;
}

/** Natural size, else the result's, else the photo's, else 3000 by 2000. */
export function imageSize(natural: Sized | null, result: Sized | null, photo: Sized | null): { W: number; H: number } {
  for (const c of [natural, result, photo]) {
    if (c && c.width && c.height && c.width > 0 && c.height > 0) return { W: c.width, H: c.height };
  }
  return { W: 3000, H: 2000 };
}

export function fitScale(W: number, H: number, stageW: number, stageH: number, r: number): number {
  return Math.min((stageW - 48) / W, (stageH - 48) / H, 1 / r);
}

export function scaleFor(v: Pick<View, "W" | "H" | "stageW" | "stageH" | "r">, zoom: Zoom): number {
  return zoom === "fit" ? fitScale(v.W, v.H, v.stageW, v.stageH, v.r) : zoom / v.r;
}

export function clampPan(pan: Point, W: number, H: number, s: number, stageW: number, stageH: number): Point {
  const mx = Math.max(0, (W * s - stageW) / 2);
  const my = Math.max(0, (H * s - stageH) / 2);
  const clamp = (v: number, m: number) => Math.min(m, Math.max(-m, v)) || 0;
  return { x: clamp(pan.x, mx), y: clamp(pan.y, my) };
}

export function geometry(v: View): Geometry {
  const fit = fitScale(v.W, v.H, v.stageW, v.stageH, v.r);
  const s = v.zoom === "fit" ? fit : v.zoom / v.r;
  const drawnW = v.W * s;
  const drawnH = v.H * s;
  const left = (v.stageW - drawnW) / 2 + v.pan.x;
  const top = (v.stageH - drawnH) / 2 + v.pan.y;
  return { fit, s, drawnW, drawnH, left, top, splitX: left + drawnW * v.split, pixelated: s * v.r >= 2 };
}

/** New zoom and pan so that the image point under the anchor stays there. */
export function zoomAbout(v: View, z: Zoom, anchor?: Point): { zoom: Zoom; pan: Point } {
  if (z === "fit") return { zoom: "fit", pan: { x: 0, y: 0 } };
  const a = anchor ?? { x: v.stageW / 2, y: v.stageH / 2 };
  const g = geometry(v);
  const n = z / v.r;
  const ix = (a.x - g.left) / g.s;
  const iy = (a.y - g.top) / g.s;
  const pan = {
    x: a.x - (v.stageW - v.W * n) / 2 - ix * n,
    y: a.y - (v.stageH - v.H * n) / 2 - iy * n,
  };
  return { zoom: z, pan: clampPan(pan, v.W, v.H, n, v.stageW, v.stageH) };
}

/** Split fraction for a pointer x, kept within the image. */
export function splitAt(pointerX: number, g: Geometry): number {
  const f = (pointerX - g.left) / g.drawnW;
  return Math.min(1, Math.max(0, f));
}

/** Which gesture a press starts: near the line moves it, elsewhere pans. */
export function gestureKind(pointerX: number, g: Geometry): "split" | "pan" {
  return Math.abs(pointerX - g.splitX) < 14 ? "split" : "pan";
}

/** "z" toggles between fit and 100 %; from 200 % it goes to fit. */
export function toggledZoom(zoom: Zoom): Zoom {
  return zoom === "fit" ? 1 : "fit";
}

export function isHeif(path: string): boolean {
  return /\.(heic|heif)$/i.test(path);
}
