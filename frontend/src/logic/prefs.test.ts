import { describe, expect, it } from "vitest";
import { DEFAULT_STYLE, mergeSettings, mergeStyle, parseStoredPrefs, prefsText } from "./prefs";
import type { Settings, WmStyle } from "../types";

function defaults(): Settings {
  return {
    quality: "alta",
    sizes: [
      { enabled: true, name: "Original", longEdge: 0, folder: "", suffix: "" },
      { enabled: false, name: "Web", longEdge: 2048, folder: "Web", suffix: "" },
      { enabled: false, name: "Instagram", longEdge: 1080, folder: "Instagram", suffix: "" },
    ],
    watermark: { enabled: false, png: "", position: "br", scale: 30, margin: 3, opacity: 75 },
    metadata: { mode: "semGPS", artist: "", copyright: "" },
    rename: { enabled: false, pattern: "{nome}", start: 1, digits: 3, text: "" },
    delivery: { outputDir: "", zip: false, zipName: "", openFolder: true },
  };
}

function load(text: string) {
  const stored = parseStoredPrefs(text);
  return { settings: mergeSettings(defaults(), stored), style: mergeStyle(stored) };
}

describe("stored preferences", () => {
  it.each(["", "null", "[]", "{broken", '"texto"', "42", '{"settings": null, "wmStyle": []}'])(
    "%j gives the defaults and the default style",
    (text) => {
      const { settings, style } = load(text);
      expect(settings).toEqual(defaults());
      expect(style).toEqual(DEFAULT_STYLE);
    },
  );

  it("a stored sizes list replaces the default list whole", () => {
    const one = [{ enabled: true, name: "Web", longEdge: 1600, folder: "w", suffix: "_x" }];
    const { settings } = load(JSON.stringify({ settings: { sizes: one } }));
    expect(settings.sizes).toEqual(one);
    expect(settings.quality).toBe("alta");
  });

  it("stored sub-records replace the defaults whole, watermark alone is merged a level deeper", () => {
    const { settings } = load(
      JSON.stringify({
        settings: {
          quality: "compacta",
          rename: { enabled: true, pattern: "{n}" },
          watermark: { enabled: true, png: "data:image/png;base64,AAAA", scale: 50 },
          extra: { kept: 1 },
        },
      }),
    );
    expect(settings.quality).toBe("compacta");
    expect(settings.rename).toEqual({ enabled: true, pattern: "{n}" });
    expect(settings.watermark).toEqual({ enabled: true, png: "", position: "br", scale: 50, margin: 3, opacity: 75 });
    expect(settings.extra).toEqual({ kept: 1 });
  });

  it("a stored member of the wrong shape keeps the default", () => {
    const { settings } = load(JSON.stringify({ settings: { sizes: null, metadata: [1], quality: 7 } }));
    expect(settings.sizes).toEqual(defaults().sizes);
    expect(settings.metadata).toEqual(defaults().metadata);
    expect(settings.quality).toBe("alta");
  });

  it("checks stored members as deep as the record goes, keeping the default for each one of the wrong shape", () => {
    const { settings, style } = load(
      JSON.stringify({
        settings: {
          rename: { enabled: true, pattern: 5, start: "7", digits: 2.5, text: "ana" },
          sizes: [
            { enabled: "sim", name: "Web", longEdge: 1600.5, folder: "w", suffix: "" },
            7,
            { enabled: false, name: "Insta", longEdge: 1080, folder: null, suffix: "" },
          ],
          metadata: { mode: "manter", artist: ["x"], copyright: "© Ana" },
          delivery: { outputDir: "/fotos", zip: "true", zipName: "", openFolder: false },
          watermark: { enabled: true, scale: "50", opacity: 60.5 },
        },
        wmStyle: { weight: "700", shadow: 0, text: "Ana" },
      }),
    );
    expect(settings.rename).toEqual({ enabled: true, pattern: "{nome}", start: 1, digits: 3, text: "ana" });
    expect(settings.sizes).toEqual([
      { enabled: true, name: "Web", longEdge: 0, folder: "w", suffix: "" },
      { enabled: false, name: "Insta", longEdge: 1080, folder: "Instagram", suffix: "" },
    ]);
    expect(settings.metadata).toEqual({ mode: "manter", artist: "", copyright: "© Ana" });
    expect(settings.delivery).toEqual({ outputDir: "/fotos", zip: false, zipName: "", openFolder: false });
    expect(settings.watermark).toEqual({ enabled: true, png: "", position: "br", scale: 30, margin: 3, opacity: 60.5 });
    expect(style).toEqual({ ...DEFAULT_STYLE, text: "Ana" });
  });

  it("a stored list with no usable entry keeps the default list", () => {
    expect(load(JSON.stringify({ settings: { sizes: [1, "x", null] } })).settings.sizes).toEqual(defaults().sizes);
  });

  it("the style is the default style with the stored members over it", () => {
    const { style } = load(JSON.stringify({ wmStyle: { text: "Ana", logo: "data:x", other: true } }));
    expect(style).toEqual({ ...DEFAULT_STYLE, text: "Ana", logo: "data:x", other: true });
  });
});

describe("prefsText", () => {
  it("is compact JSON of exactly settings and wmStyle, with png always empty", () => {
    const s = defaults();
    s.watermark = { ...s.watermark, enabled: true, png: "data:image/png;base64,QUJD" };
    const style: WmStyle = { ...DEFAULT_STYLE, kind: "logo", logo: "data:image/png;base64,TE9HTw==" };
    const text = prefsText(s, style);
    const back = JSON.parse(text);
    expect(text).toBe(JSON.stringify(back)); // compact: no whitespace between tokens
    expect(Object.keys(back)).toEqual(["settings", "wmStyle"]);
    expect(back.settings.watermark.png).toBe("");
    expect(back.settings.watermark.enabled).toBe(true);
    expect(back.wmStyle.logo).toBe(style.logo);
    expect(s.watermark.png).toBe("data:image/png;base64,QUJD"); // the live record is untouched
  });

  it("round-trips through the merge", () => {
    const s: Settings = { ...defaults(), quality: "equilibrada" };
    const style = { ...DEFAULT_STYLE, text: "© Ana", weight: 700 };
    const { settings, style: back } = load(prefsText(s, style));
    expect(settings).toEqual(s);
    expect(back).toEqual(style);
  });
});
