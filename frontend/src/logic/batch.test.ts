import { describe, expect, it } from "vitest";
import {
  EMPTY_BATCH,
  addPhotos,
  applyBatchEvent,
  beginBatch,
  clearPhotos,
  dropSolvedRefusal,
  progressWidth,
  runningSaving,
  settingsForBatch,
  startRefusal,
  thumbnailsToRequest,
  type BatchState,
} from "./batch";
import type { FileInfo, Output, PhotoEntry, Settings, WmKind } from "../types";

const file = (n: number, bytes = 1000): FileInfo => ({ path: `/f/${n}.jpg`, name: `${n}.jpg`, bytes, width: 30, height: 20 });
const out = (size: string, bytes: number): Output => ({ path: `/o/${size}/${bytes}.jpg`, size, width: 1, height: 1, bytes, quality: 80, ssim: 0.99 });

function withPhotos(...entries: Partial<PhotoEntry>[]): BatchState {
  return {
    ...EMPTY_BATCH,
    photos: entries.map((e, i) => ({ path: `/f/${i}.jpg`, name: `${i}.jpg`, bytes: 1000, status: "pendente", ...e })),
  };
}

describe("adding photos", () => {
  it("an absent or empty list changes nothing, not even the summary", () => {
    const s = { ...withPhotos({ status: "ok" }), summary: {} as never };
    expect(addPhotos(s, null)).toBe(s);
    expect(addPhotos(s, [])).toBe(s);
  });

  it("drops paths already listed, resets finished entries (keeping thumbnails) and appends the rest in order", () => {
    const s = {
      ...withPhotos({ status: "ok", after: 10, outputs: [out("O", 10)], thumb: "t0" }, { status: "erro", message: "x" }, {}),
      summary: {} as never,
    };
    const next = addPhotos(s, [file(1), file(7), file(5), file(7)]);
    expect(next.summary).toBeNull();
    expect(next.photos.map((p) => p.path)).toEqual(["/f/0.jpg", "/f/1.jpg", "/f/2.jpg", "/f/7.jpg", "/f/5.jpg"]);
    expect(next.photos[0]).toEqual({ path: "/f/0.jpg", name: "0.jpg", bytes: 1000, status: "pendente", thumb: "t0" });
    expect(next.photos[1]).not.toHaveProperty("message");
    expect(next.photos.every((p) => p.status === "pendente")).toBe(true);
  });

  it("adding only listed photos still resets every entry and clears the summary", () => {
    const s = { ...withPhotos({ status: "ok", after: 5 }), summary: {} as never };
    const next = addPhotos(s, [{ path: "/f/0.jpg", name: "0.jpg", bytes: 1 }]);
    expect(next.photos).toEqual([{ path: "/f/0.jpg", name: "0.jpg", bytes: 1000, status: "pendente" }]);
    expect(next.summary).toBeNull();
  });

  it("clearing empties the list and the summary but keeps the error line and counters", () => {
    const s = { ...withPhotos({}), summary: {} as never, error: "e", done: 2, total: 3 };
    expect(clearPhotos(s)).toMatchObject({ photos: [], summary: null, error: "e", done: 2, total: 3 });
  });
});

describe("thumbnails", () => {
  it("asks for at most three, in list order, skipping those asked or answered", () => {
    const photos = withPhotos({}, { thumb: "" }, {}, {}, {}, {}).photos;
    expect(thumbnailsToRequest(photos, new Set(["/f/2.jpg"]))).toEqual(["/f/0.jpg", "/f/3.jpg", "/f/4.jpg"]);
  });
});

describe("starting", () => {
  const settings = (wmOn: boolean, sizesOn: boolean): Settings =>
    ({
      quality: "alta",
      sizes: [{ enabled: sizesOn, name: "Original", longEdge: 0, folder: "", suffix: "" }],
      watermark: { enabled: wmOn, png: "", position: "br", scale: 30, margin: 3, opacity: 75 },
    }) as Settings;

  it.each<[boolean, boolean, string, WmKind, string]>([
    [true, true, "", "texto", "Escreva o texto da marca d'água."],
    [true, true, "", "logo", "Escolha um logo para a marca d'água."],
    [true, false, "", "texto", "Escreva o texto da marca d'água."], // the watermark check comes first
    [true, false, "data:m", "texto", "Ative pelo menos um tamanho."],
    [false, false, "", "texto", "Ative pelo menos um tamanho."],
    [false, true, "", "texto", ""],
    [true, true, "data:m", "logo", ""],
  ])("watermark %s, a size on %s, mark %j, kind %s → %j", (wm, on, mark, kind, message) => {
    expect(startRefusal(settings(wm, on), mark, kind)).toBe(message);
  });

  it("sends the mark only while the watermark is on", () => {
    expect(settingsForBatch(settings(true, true), "data:m").watermark.png).toBe("data:m");
    expect(settingsForBatch(settings(false, true), "data:m").watermark.png).toBe("");
  });

  it("a start resets every entry and shows 0 of n over a 3 % bar", () => {
    const s = { ...withPhotos({ status: "ok", after: 3 }, {}, {}, {}, { status: "erro", message: "m" }), error: "old", summary: {} as never };
    const b = beginBatch(s);
    expect(b).toMatchObject({ running: true, done: 0, total: 5, error: "", summary: null });
    expect(b.photos.every((p) => p.status === "pendente" && p.after === undefined && p.message === undefined)).toBe(true);
    expect(progressWidth(b.done, b.total)).toBe(3);
    expect(progressWidth(2, 3)).toBe(67);
    expect(progressWidth(0, 0)).toBe(3);
  });
});

describe("a refusal of the page's own", () => {
  const settings = (sizeOn: boolean, wmOn = false): Settings =>
    ({ sizes: [{ enabled: sizeOn, name: "O", longEdge: 0, folder: "", suffix: "" }], watermark: { enabled: wmOn } }) as Settings;

  it.each([
    ["Ative pelo menos um tamanho.", settings(true), "", ""],
    ["Ative pelo menos um tamanho.", settings(false), "", "Ative pelo menos um tamanho."],
    ["Escreva o texto da marca d'água.", settings(true, true), "data:m", ""],
    ["Escreva o texto da marca d'água.", settings(true, true), "", "Escreva o texto da marca d'água."],
    ["já existe um lote em andamento", settings(true), "", "já existe um lote em andamento"],
  ])("%j with its cause %s gone leaves %j", (error, s, mark, left) => {
    expect(dropSolvedRefusal({ ...EMPTY_BATCH, error }, s, mark, "texto").error).toBe(left);
  });
});

describe("processo events", () => {
  const apply = (s: BatchState, evs: object[], first = "Web") => evs.reduce<BatchState>((acc, e) => applyBatchEvent(acc, e as never, first), s);

  it("counts follow the last counting event, even when done goes backwards; processando carries none", () => {
    const s = apply(withPhotos({}, {}, {}), [
      { type: "inicio", done: 0, total: 3 },
      { type: "arquivo", status: "processando", path: "/f/0.jpg", done: 0, total: 3 },
      { type: "arquivo", status: "processando", path: "/f/1.jpg", done: 0, total: 3 },
      { type: "arquivo", status: "ok", path: "/f/1.jpg", done: 2, total: 3, outputs: [out("Web", 10)] },
      { type: "arquivo", status: "ok", path: "/f/0.jpg", done: 1, total: 3, outputs: [out("Web", 20)] },
      { type: "arquivo", status: "processando", path: "/f/2.jpg", done: 0, total: 3 },
    ]);
    expect([s.done, s.total]).toEqual([1, 3]);
    expect(s.photos.map((p) => p.status)).toEqual(["ok", "ok", "processando"]);
  });

  it("the shown result is the output of the first enabled size, else the first output, else the previous one", () => {
    const s0 = withPhotos({}, {}, { after: 77 });
    const s = apply(s0, [
      { type: "arquivo", status: "ok", path: "/f/0.jpg", done: 1, total: 3, outputs: [out("Original", 500), out("Web", 100)] },
      { type: "arquivo", status: "ok", path: "/f/1.jpg", done: 2, total: 3, outputs: [out("Original", 500), out("Insta", 90)] },
      { type: "arquivo", status: "cancelado", path: "/f/2.jpg", done: 3, total: 3 },
    ]);
    expect(s.photos.map((p) => p.after)).toEqual([100, 500, 77]);
    expect(s.photos[0].outputs).toHaveLength(2);
    expect(s.photos[2].outputs).toBeUndefined();
  });

  it("a message is set by the event and removed by one without it", () => {
    let s = apply(withPhotos({}), [{ type: "arquivo", status: "erro", path: "/f/0.jpg", message: "falhou", done: 1, total: 1 }]);
    expect(s.photos[0]).toMatchObject({ status: "erro", message: "falhou" });
    s = apply(s, [{ type: "arquivo", status: "processando", path: "/f/0.jpg" }]);
    expect(s.photos[0]).not.toHaveProperty("message");
  });

  it("events for unknown paths update the counts and touch no entry", () => {
    const s0 = withPhotos({});
    const s = apply(s0, [{ type: "arquivo", status: "ok", path: "/nao/listada.jpg", done: 4, total: 9, outputs: [out("Web", 1)] }]);
    expect(s.photos).toBe(s0.photos);
    expect([s.done, s.total]).toEqual([4, 9]);
  });

  it("a zip failure, fim, falha and unknown types", () => {
    const running = { ...withPhotos({}), running: true };
    expect(apply(running, [{ type: "arquivo", status: "erro", message: "ZIP: disco cheio", done: 1, total: 1 }]).error).toBe("ZIP: disco cheio");
    expect(apply(running, [{ type: "arquivo", status: "erro", done: 1, total: 1 }]).error).toBe("Erro");
    const summary = { files: 1, errors: 0, outputs: 1, before: 10, after: 5, afterAll: 5, seconds: 1, outputDir: "/o", canceled: false };
    const ended = apply(running, [{ type: "arquivo", status: "erro", message: "ZIP: x" }, { type: "fim", done: 1, total: 1, summary }]);
    expect(ended).toMatchObject({ running: false, summary, error: "ZIP: x" });
    expect(apply(running, [{ type: "fim", done: 1, total: 1 }]).summary).toBeNull();
    expect(apply(running, [{ type: "falha", done: 0, total: 0 }])).toMatchObject({ running: false, error: "Não foi possível processar." });
    expect(apply(running, [{ type: "falha", message: "já existe um lote em andamento" }]).error).toBe("já existe um lote em andamento");
    expect(apply(running, [{ type: "outro" }])).toBe(running);
  });

  it("a stopped batch marks the photos it never got to; the next start or addition clears the mark", () => {
    const summary = { files: 3, errors: 0, outputs: 1, before: 10, after: 5, afterAll: 5, seconds: 1, outputDir: "/o", canceled: true };
    const running = { ...withPhotos({ status: "ok", after: 5 }, { status: "cancelado" }, {}), running: true };
    const stopped = apply(running, [{ type: "fim", done: 2, total: 3, summary }]);
    expect(stopped.photos.map((p) => [p.status, p.notProcessed])).toEqual([["ok", undefined], ["cancelado", undefined], ["pendente", true]]);
    expect(apply(running, [{ type: "fim", done: 3, total: 3, summary: { ...summary, canceled: false } }]).photos[2].notProcessed).toBeUndefined();
    expect(beginBatch(stopped).photos.some((p) => p.notProcessed)).toBe(false);
    expect(addPhotos(stopped, [file(9)]).photos.some((p) => p.notProcessed)).toBe(false);
  });

  it("the saving so far counts only ok entries, a missing after as 0", () => {
    const s = withPhotos({ status: "ok", bytes: 1000, after: 245 }, { status: "ok", bytes: 1000 }, { status: "erro", bytes: 5000 });
    expect(runningSaving(s.photos)).toBe(88); // 1 − 245/2000
    expect(runningSaving(withPhotos({ status: "pendente" }).photos)).toBeNull();
  });
});
