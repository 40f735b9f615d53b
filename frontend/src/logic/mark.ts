// The text mark: the watermark text drawn at 220 px on a transparent canvas
// with 40 px of margin, encoded as a PNG data URL ("" for no text).
import type { WmStyle } from "../types";
import { fontStack } from "./prefs";

export interface MarkCanvas {
  width: number;
  height: number;
  getContext(kind: "2d"): MarkContext | null;
  toDataURL(type: string): string;
}

export interface MarkContext {
  font: string;
  textBaseline: string;
  fillStyle: string;
  shadowColor: string;
  shadowBlur: number;
  shadowOffsetX: number;
  shadowOffsetY: number;
  measureText(text: string): {
    width: number;
    actualBoundingBoxAscent?: number;
    actualBoundingBoxDescent?: number;
    actualBoundingBoxLeft?: number;
    actualBoundingBoxRight?: number;
  };
  fillText(text: string, x: number, y: number): void;
}

const SIZE = 220;
const MARGIN = 40;

export function renderTextMark(style: WmStyle, newCanvas: () => MarkCanvas): string {
  const text = (style.text ?? "").trim();
  if (!text) return "";
  const font = `${style.weight} ${SIZE}px ${fontStack(style.font)}`;
  const canvas = newCanvas();
  let ctx = canvas.getContext("2d");
  if (!ctx) return "";
  ctx.font = font;
  const m = ctx.measureText(text);
  const ascent = m.actualBoundingBoxAscent || 0.8 * SIZE;
  const descent = m.actualBoundingBoxDescent || 0.2 * SIZE;
  const left = m.actualBoundingBoxLeft ?? 0;
  const right = m.actualBoundingBoxRight || m.width;
  canvas.width = Math.ceil(right + left) + 2 * MARGIN;
  canvas.height = Math.ceil(ascent + descent) + 2 * MARGIN;
  // Resizing resets the context, so the font is set again.
  ctx = canvas.getContext("2d");
  if (!ctx) return "";
  ctx.font = font;
  ctx.textBaseline = "alphabetic";
  if (style.shadow) {
    ctx.shadowColor = "rgba(0,0,0,0.45)";
    ctx.shadowBlur = 0.08 * SIZE;
    ctx.shadowOffsetX = 0;
    ctx.shadowOffsetY = 0.02 * SIZE;
  }
  ctx.fillStyle = style.color;
  ctx.fillText(text, MARGIN + left, MARGIN + ascent);
  return canvas.toDataURL("image/png");
}
