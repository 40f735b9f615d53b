// Layout of the watermark preview: the photo frame inside the box and the
// mark placed on it as the engine will place it.

export interface PreviewInput {
  boxW: number;
  boxH: number;
  thumbAspect: number | null; // width ÷ height once the thumbnail has loaded
  markW: number; // natural size of the mark, 0 until it has loaded
  markH: number;
  scale: number;
  margin: number;
  position: string;
}

export interface PreviewLayout {
  P: number;
  M: number;
  g: number;
  h: number;
  top: number;
  left: number;
}

export function previewLayout(i: PreviewInput): PreviewLayout {
  const B = Math.max(0, i.boxW - 24);
  const D = Math.max(0, i.boxH - 24);
  const A = i.thumbAspect && i.thumbAspect > 0 ? i.thumbAspect : 1.5;
  let P = B;
  let M = P / A;
  if (M > D) {
    M = D;
    P = M * A;
  }
  const S = Math.min(P, M);
  const loaded = i.markW > 0 && i.markH > 0;
  let g = (S * i.scale) / 100;
  let h = loaded ? (g * i.markH) / i.markW : 0;
  if (g > P) {
    g = P;
    h = loaded ? (g * i.markH) / i.markW : 0;
  }
  if (loaded && h > M) {
    h = M;
    g = (h * i.markW) / i.markH;
  }
  const v = (S * i.margin) / 100;
  const pos = i.position || "br";
  const row = pos[0];
  const col = pos[pos.length - 1];
  const top = row === "t" ? v : row === "m" ? (M - h) / 2 : M - h - v;
  const left = col === "l" ? v : col === "c" ? (P - g) / 2 : P - g - v;
  return { P, M, g, h, top, left };
}
