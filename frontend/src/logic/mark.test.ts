import { describe, expect, it } from "vitest";
import { renderTextMark, type MarkCanvas, type MarkContext } from "./mark";
import { DEFAULT_STYLE } from "./prefs";

// A canvas double that records what was drawn and "encodes" it as text.
function fakeCanvas(metrics: Partial<ReturnType<MarkContext["measureText"]>>) {
  const log: string[] = [];
  let ctx: MarkContext;
  const fresh = (): MarkContext => ({
    font: "10px sans-serif",
    textBaseline: "top",
    fillStyle: "#000",
    shadowColor: "transparent",
    shadowBlur: 0,
    shadowOffsetX: 0,
    shadowOffsetY: 0,
    measureText: () => ({ width: 500, ...metrics }),
    fillText(text, x, y) {
      log.push(`${this.font}|${this.fillStyle}|${this.textBaseline}|${this.shadowColor}/${this.shadowBlur}/${this.shadowOffsetY}|${text}@${x},${y}`);
    },
  });
  ctx = fresh();
  const canvas: MarkCanvas = {
    _w: 300,
    _h: 150,
    get width() {
      return this._w;
    },
    set width(v: number) {
      this._w = v;
      ctx = fresh(); // resizing resets the state
    },
    get height() {
      return this._h;
    },
    set height(v: number) {
      this._h = v;
      ctx = fresh();
    },
    getContext: () => ctx,
    toDataURL: (type: string) => `data:${type};${canvas.width}x${canvas.height}`,
  } as MarkCanvas & { _w: number; _h: number };
  return { canvas, log };
}

describe("text mark", () => {
  it("gives no mark for empty or blank text", () => {
    for (const text of ["", "   ", "\t\n"]) {
      const { canvas } = fakeCanvas({});
      expect(renderTextMark({ ...DEFAULT_STYLE, text }, () => canvas)).toBe("");
    }
  });

  it("draws the trimmed text at 220 px with 40 px of margin, font set again after sizing", () => {
    const { canvas, log } = fakeCanvas({ actualBoundingBoxAscent: 150, actualBoundingBoxDescent: 40.5, actualBoundingBoxLeft: 3, actualBoundingBoxRight: 400.2 });
    const url = renderTextMark({ ...DEFAULT_STYLE, text: "  Ana  ", font: "Georgia", weight: 700, color: "#3ddc97" }, () => canvas);
    expect(url).toBe("data:image/png;484x271");
    expect(log).toEqual([
      '700 220px Georgia, "Times New Roman", serif|#3ddc97|alphabetic|rgba(0,0,0,0.45)/17.6/4.4|Ana@43,190',
    ]);
  });

  it("falls back to 176/44 and the advance width when the metrics are missing, and to the first font", () => {
    const { canvas, log } = fakeCanvas({});
    const url = renderTextMark({ ...DEFAULT_STYLE, text: "x", font: "Inexistente", shadow: false }, () => canvas);
    expect(url).toBe("data:image/png;580x300");
    expect(log[0]).toBe('500 220px system-ui, -apple-system, "Segoe UI", sans-serif|#ffffff|alphabetic|transparent/0/0|x@40,216');
  });

  it("the shadow changes pixels, never the size", () => {
    const m = { actualBoundingBoxAscent: 160, actualBoundingBoxDescent: 50, actualBoundingBoxRight: 321 };
    const on = renderTextMark({ ...DEFAULT_STYLE, text: "Ana", shadow: true }, () => fakeCanvas(m).canvas);
    const off = renderTextMark({ ...DEFAULT_STYLE, text: "Ana", shadow: false }, () => fakeCanvas(m).canvas);
    expect(on).toBe(off);
  });
});
