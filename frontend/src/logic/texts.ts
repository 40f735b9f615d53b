// Texts derived from the settings: panel subtitles, preset names, token chips.
import type { Delivery, MetadataMode, Preset, Rename, Size, WmStyle } from "../types";

export const PRESETS: ReadonlyArray<{ value: Preset; title: string; description: string }> = [
  { value: "maxima", title: "Máxima", description: "Impressão grande e arquivo. Ganho menor, diferença zero." },
  { value: "alta", title: "Alta", description: "Imperceptível na tela e na impressão comum." },
  { value: "equilibrada", title: "Equilibrada", description: "Galerias online, sites e entregas por link." },
  { value: "compacta", title: "Compacta", description: "Redes sociais e WhatsApp. Arquivos bem leves." },
];

export function compressionSubtitle(quality: string): string {
  // Any other name means "alta" to the engine, and so here too.
  const preset = PRESETS.find((p) => p.value === quality) ?? PRESETS[1];
  return `${preset.title} · sem perda visível`;
}

export function sizesSubtitle(sizes: Size[]): string {
  const on = sizes.filter((s) => s.enabled);
  if (on.length === 0) return "Nenhum tamanho ativo";
  return on.map((s) => (s.longEdge ? `${s.name} ${s.longEdge}px` : s.name)).join(" · ");
}

export function metadataSubtitle(mode: string): string {
  if (mode === "manter") return "Manter tudo";
  if (mode === "semGPS") return "Manter, sem localização";
  return "Remover tudo";
}

export const METADATA_TEXTS: Record<MetadataMode, string> = {
  remover: "Tira EXIF, GPS e dados da câmera. Fica só o perfil de cor (e autor/copyright, se preencher).",
  semGPS: "Mantém câmera, lente e data, mas tira a localização. Bom padrão para entregar a clientes.",
  manter: "Mantém tudo, inclusive a localização (GPS).",
};

export function renameSubtitle(rename: Rename, example: string): string {
  return rename.enabled ? example : "Mantém o nome original";
}

export function deliverySubtitle(delivery: Delivery): string {
  return delivery.zip ? "Pasta + ZIP" : "Pasta";
}

export function watermarkSubtitle(enabled: boolean, style: WmStyle): string {
  if (!enabled) return "Desligada";
  if (style.kind === "logo") return "Logo";
  return `Texto: ${style.text || "(vazio)"}`;
}

export const TOKENS: ReadonlyArray<{ token: string; label: string }> = [
  { token: "{nome}", label: "nome original" },
  { token: "{n}", label: "número" },
  { token: "{texto}", label: "texto" },
  { token: "{data}", label: "data da foto" },
  { token: "{tamanho}", label: "tamanho" },
];

/** Appends a token, with "_" unless the pattern is empty or ends in _, - or white space. */
export function appendToken(pattern: string, token: string): string {
  if (pattern === "" || /[_\-\s]$/.test(pattern)) return pattern + token;
  return `${pattern}_${token}`;
}

/** "© 2026 Seu Nome" for the copyright placeholder. */
export function copyrightPlaceholder(year: number): string {
  return `© ${year} Seu Nome`;
}
