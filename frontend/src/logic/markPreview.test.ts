import { expect, it } from "vitest";
import { previewLayout, type PreviewInput } from "./markPreview";

// Box 324×180 → room 300×156; a 3:2 thumbnail gives a frame 234×156.
const base: PreviewInput = { boxW: 324, boxH: 180, thumbAspect: 1.5, markW: 400, markH: 100, scale: 30, margin: 3, position: "br" };

it("fits the frame in the box by the thumbnail's aspect", () => {
  expect(previewLayout(base)).toMatchObject({ P: 234, M: 156 });
  expect(previewLayout({ ...base, thumbAspect: 3 })).toMatchObject({ P: 300, M: 100 });
});

it("a wide mark at 100 % is as wide as the short side, and cut to the frame width beyond", () => {
  expect(previewLayout({ ...base, scale: 100 }).g).toBe(156);
  const big = previewLayout({ ...base, scale: 200 });
  expect(big.g).toBe(234);
  expect(big.h).toBe(58.5);
});

it("a tall mark is cut to the frame height", () => {
  const L = previewLayout({ ...base, markW: 100, markH: 400, scale: 100 });
  expect(L.h).toBe(156);
  expect(L.g).toBe(39);
});

it.each([
  ["br", 0, { left: 234 - 46.8, top: 156 - 11.7 }],
  ["tl", 0, { left: 0, top: 0 }],
  ["mc", 10, { left: (234 - 46.8) / 2, top: (156 - 11.7) / 2 }],
  ["", 0, { left: 234 - 46.8, top: 156 - 11.7 }],
])("position %j with margin %s", (position, margin, where) => {
  const L = previewLayout({ ...base, position, margin });
  expect(L.left).toBeCloseTo(where.left);
  expect(L.top).toBeCloseTo(where.top);
});

it("an unloaded mark has no height yet", () => {
  expect(previewLayout({ ...base, markW: 0, markH: 0 }).h).toBe(0);
});
