import { describe, expect, it } from "vitest";
import {
  appendToken,
  compressionSubtitle,
  deliverySubtitle,
  metadataSubtitle,
  renameSubtitle,
  sizesSubtitle,
  watermarkSubtitle,
} from "./texts";
import { DEFAULT_STYLE } from "./prefs";

describe("token chips", () => {
  it.each([
    ["{nome}", "{n}", "{nome}_{n}"],
    ["{nome}-", "{n}", "{nome}-{n}"],
    ["{nome}_", "{n}", "{nome}_{n}"],
    ["{nome} ", "{data}", "{nome} {data}"],
    ["", "{n}", "{n}"],
    ["{n}{n}", "{texto}", "{n}{n}_{texto}"],
  ])("%j + %s gives %s", (pattern, token, result) => {
    expect(appendToken(pattern, token)).toBe(result);
  });
});

describe("panel subtitles", () => {
  const size = (enabled: boolean, name: string, longEdge: number) => ({ enabled, name, longEdge, folder: "", suffix: "" });

  it("sizes: enabled ones in order, the long edge only when set", () => {
    expect(sizesSubtitle([size(true, "Original", 0), size(false, "Web", 2048)])).toBe("Original");
    expect(sizesSubtitle([size(true, "Original", 0), size(true, "Web", 2048), size(true, "Insta", 1080)])).toBe(
      "Original · Web 2048px · Insta 1080px",
    );
    expect(sizesSubtitle([size(false, "Original", 0)])).toBe("Nenhum tamanho ativo");
    expect(sizesSubtitle([])).toBe("Nenhum tamanho ativo");
  });

  it("compression, metadata, file names and delivery", () => {
    expect(compressionSubtitle("compacta")).toBe("Compacta · sem perda visível");
    expect(compressionSubtitle("maxima")).toBe("Máxima · sem perda visível");
    expect(metadataSubtitle("remover")).toBe("Remover tudo");
    expect(metadataSubtitle("semGPS")).toBe("Manter, sem localização");
    expect(metadataSubtitle("manter")).toBe("Manter tudo");
    const rename = { enabled: true, pattern: "{n}", start: 1, digits: 3, text: "" };
    expect(renameSubtitle(rename, "001.jpg")).toBe("001.jpg");
    expect(renameSubtitle({ ...rename, enabled: false }, "001.jpg")).toBe("Mantém o nome original");
    expect(deliverySubtitle({ outputDir: "", zip: true, zipName: "", openFolder: true })).toBe("Pasta + ZIP");
    expect(deliverySubtitle({ outputDir: "", zip: false, zipName: "x", openFolder: true })).toBe("Pasta");
  });

  it("watermark: off, logo, text as typed, empty text", () => {
    expect(watermarkSubtitle(false, { ...DEFAULT_STYLE, text: "Ana" })).toBe("Desligada");
    expect(watermarkSubtitle(true, { ...DEFAULT_STYLE, kind: "logo" })).toBe("Logo");
    expect(watermarkSubtitle(true, { ...DEFAULT_STYLE, text: "  Ana  " })).toBe("Texto:   Ana  ");
    expect(watermarkSubtitle(true, DEFAULT_STYLE)).toBe("Texto: (vazio)");
  });
});
