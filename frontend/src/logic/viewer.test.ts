import { describe, expect, it } from "vitest";
import { clampPan, geometry, gestureKind, imageSize, splitAt, toggledZoom, zoomAbout, type View } from "./viewer";

const base: View = { W: 3000, H: 2000, stageW: 1000, stageH: 700, r: 1, zoom: "fit", pan: { x: 0, y: 0 }, split: 0.5 };

describe("scale", () => {
  it("an 800×600 photo in a large stage is shown at one image pixel per device pixel, and 100% is the same", () => {
    const v = { ...base, W: 800, H: 600, stageW: 1800, stageH: 1200 };
    expect(geometry(v).s).toBe(1);
    expect(geometry({ ...v, zoom: 1 }).s).toBe(1);
    expect(geometry({ ...v, r: 2 }).s).toBe(0.5);
  });

  it("fit keeps 24 px from the stage edges", () => {
    const g = geometry(base);
    expect(g.s).toBeCloseTo(952 / 3000);
    expect(g.left).toBeCloseTo(24);
    expect(g.top).toBeGreaterThanOrEqual(24);
  });

  it.each([
    [1, 1, 1, false],
    [1, 2, 2, true],
    [2, 1, 0.5, false],
    [2, 2, 1, true],
  ] as const)("at r=%s, zoom %s gives s=%s, pixelated %s", (r, zoom, s, pixelated) => {
    const g = geometry({ ...base, r, zoom });
    expect(g.s).toBe(s);
    expect(g.pixelated).toBe(pixelated);
  });

  it("image size falls back from natural to result to photo to 3000×2000", () => {
    expect(imageSize({ width: 10, height: 20 }, { width: 30, height: 40 }, null)).toEqual({ W: 10, H: 20 });
    expect(imageSize(null, { width: 30, height: 40 }, { width: 50, height: 60 })).toEqual({ W: 30, H: 40 });
    expect(imageSize(null, null, { width: 50, height: 0 })).toEqual({ W: 3000, H: 2000 });
  });
});

describe("zoom about an anchor", () => {
  it.each([
    [{ x: 500, y: 350 }, 1],
    [{ x: 130, y: 200 }, 1],
    [{ x: 700, y: 500 }, 2],
  ])("keeps the image point under %o at zoom %s", (anchor, z) => {
    const before = geometry(base);
    const ix = (anchor.x - before.left) / before.s;
    const iy = (anchor.y - before.top) / before.s;
    const next = zoomAbout(base, z as 1 | 2, anchor);
    const after = geometry({ ...base, zoom: next.zoom, pan: next.pan });
    expect(after.left + ix * after.s).toBeCloseTo(anchor.x);
    expect(after.top + iy * after.s).toBeCloseTo(anchor.y);
  });

  it("clamps the new pan so the image never leaves a gap at the edges", () => {
    // A click at the very corner of the drawn image wants a pan beyond the limit.
    const next = zoomAbout(base, 1, { x: 24, y: 32 });
    expect(next.pan).toEqual({ x: 1000, y: 650 });
    expect(geometry({ ...base, zoom: 1, pan: next.pan }).left).toBe(0);
  });

  it("fit resets the pan", () => {
    expect(zoomAbout({ ...base, zoom: 2, pan: { x: 40, y: -30 } }, "fit")).toEqual({ zoom: "fit", pan: { x: 0, y: 0 } });
  });

  it("z goes fit → 100% → fit, and from 200% to fit", () => {
    expect(toggledZoom("fit")).toBe(1);
    expect(toggledZoom(1)).toBe("fit");
    expect(toggledZoom(2)).toBe("fit");
  });
});

describe("pan and split", () => {
  it("an image smaller than the stage in one direction stays centred in it", () => {
    // 3000×200 at s=1 in a 1000×700 stage: wide, but not tall.
    expect(clampPan({ x: -5000, y: 90 }, 3000, 200, 1, 1000, 700)).toEqual({ x: -1000, y: 0 });
  });

  it("the split follows the pointer and stops at the image edges", () => {
    const g = geometry(base);
    expect(splitAt(g.left + g.drawnW * 0.25, g)).toBeCloseTo(0.25);
    expect(splitAt(g.left - 50, g)).toBe(0);
    expect(splitAt(g.left + g.drawnW + 50, g)).toBe(1);
  });

  it("a press less than 14 px from the line moves the line, otherwise pans", () => {
    const g = geometry(base);
    expect(gestureKind(g.splitX + 13.9, g)).toBe("split");
    expect(gestureKind(g.splitX - 13, g)).toBe("split");
    expect(gestureKind(g.splitX + 14, g)).toBe("pan");
  });
});
