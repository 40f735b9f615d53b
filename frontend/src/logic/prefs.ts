// Preferences: the stored text {settings, wmStyle}, merged over the host's
// defaults one level deep (watermark two levels), png never kept.
import type { Settings, WmStyle } from "../types";

export const FONTS: ReadonlyArray<{ label: string; stack: string }> = [
  { label: "Sistema", stack: 'system-ui, -apple-system, "Segoe UI", sans-serif' },
  { label: "Helvetica", stack: '"Helvetica Neue", Helvetica, Arial, sans-serif' },
  { label: "Avenir", stack: '"Avenir Next", Avenir, "Segoe UI", sans-serif' },
  { label: "Futura", stack: 'Futura, "Century Gothic", "Trebuchet MS", sans-serif' },
  { label: "Georgia", stack: 'Georgia, "Times New Roman", serif' },
  { label: "Didot", stack: 'Didot, "Bodoni MT", "Times New Roman", serif' },
  { label: "Cursiva", stack: '"Snell Roundhand", "Segoe Script", "Brush Script MT", cursive' },
  { label: "Mono", stack: '"SF Mono", Menlo, Consolas, monospace' },
];

export function fontStack(label: string): string {
  return (FONTS.find((f) => f.label === label) ?? FONTS[0]).stack;
}

export const DEFAULT_STYLE: WmStyle = {
  kind: "texto",
  text: "",
  font: "Sistema",
  weight: 500,
  color: "#ffffff",
  shadow: true,
  logo: "",
};

type Obj = Record<string, unknown>;

function isObject(v: unknown): v is Obj {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

/** The stored preferences object, or null for "", broken text and non-objects. */
export function parseStoredPrefs(text: unknown): Obj | null {
  if (typeof text !== "string" || text === "") return null;
  try {
    const value: unknown = JSON.parse(text);
    return isObject(value) ? value : null;
  } catch {
    return null;
  }
}

// A stored member replaces the default whole. One of another shape than the
// default (null, a list where a record belongs) would break the panels, so it
// is passed over and the default stays.
function sameShape(def: unknown, stored: unknown): boolean {
  if (stored === null || stored === undefined) return false;
  if (def === undefined) return true;
  if (Array.isArray(def)) return Array.isArray(stored);
  if (isObject(def)) return isObject(stored);
  return typeof def === typeof stored;
}

function overlay(defaults: Obj, stored: Obj): Obj {
  const out: Obj = { ...defaults };
  for (const [key, value] of Object.entries(stored)) {
    if (sameShape(defaults[key], value)) out[key] = value;
  }
  return out;
}

export function mergeSettings(defaults: Settings, stored: Obj | null): Settings {
  const s = stored && isObject(stored.settings) ? stored.settings : {};
  const merged = overlay(defaults, s);
  const defWm = isObject(defaults.watermark) ? (defaults.watermark as unknown as Obj) : {};
  const storedWm = isObject(s.watermark) ? s.watermark : {};
  merged.watermark = { ...overlay(defWm, storedWm), png: "" };
  return merged as Settings;
}

export function mergeStyle(stored: Obj | null): WmStyle {
  const w = stored && isObject(stored.wmStyle) ? stored.wmStyle : {};
  return overlay(DEFAULT_STYLE as unknown as Obj, w) as unknown as WmStyle;
}

/** Compact JSON of the preferences; the mark itself is never stored. */
export function prefsText(settings: Settings, wmStyle: WmStyle): string {
  return JSON.stringify({
    settings: { ...settings, watermark: { ...settings.watermark, png: "" } },
    wmStyle,
  });
}
