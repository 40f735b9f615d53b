// Preferences: the stored text {settings, wmStyle}, merged over the host's
// defaults one level deep (watermark two levels), every stored member checked
// against the default's shape, png never kept.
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

// Members the engine reads as whole numbers; a fraction there refuses a batch.
const WHOLE_NUMBERS = new Set(["longEdge", "start", "digits"]);

// A stored member replaces the default whole, once checked against the
// default's shape as deep as the default goes: a member of another shape
// (null, a list where a record belongs, a text where a number belongs, a
// fraction where a whole number belongs) is passed over and the default
// stays. The entries of a list are checked against the default entry at the
// same place, else the first; an entry of the wrong kind is dropped.
function checked(def: unknown, stored: unknown, key: string): unknown {
  if (stored === null || stored === undefined) return def;
  if (def === undefined) return stored;
  if (Array.isArray(def)) {
    if (!Array.isArray(stored)) return def;
    if (def.length === 0) return stored;
    const items = stored.flatMap((item, i) => {
      const model = def[i] ?? def[0];
      return isObject(model) && !isObject(item) ? [] : [checked(model, item, key)];
    });
    return items.length === 0 && stored.length > 0 ? def : items;
  }
  if (isObject(def)) return isObject(stored) ? overlay(def, stored, {}) : def;
  if (typeof def !== typeof stored) return def;
  if (typeof stored === "number") {
    if (!Number.isFinite(stored)) return def;
    if (WHOLE_NUMBERS.has(key) && !Number.isSafeInteger(stored)) return def;
  }
  return stored;
}

// The members of `stored` checked against `defaults`, over `base`.
function overlay(defaults: Obj, stored: Obj, base: Obj): Obj {
  const out: Obj = { ...base };
  for (const [key, value] of Object.entries(stored)) {
    const v = checked(defaults[key], value, key);
    if (v !== undefined) out[key] = v;
  }
  return out;
}

export function mergeSettings(defaults: Settings, stored: Obj | null): Settings {
  const s = stored && isObject(stored.settings) ? stored.settings : {};
  const merged = overlay(defaults, s, defaults);
  const defWm = isObject(defaults.watermark) ? (defaults.watermark as unknown as Obj) : {};
  const storedWm = isObject(s.watermark) ? s.watermark : {};
  merged.watermark = { ...overlay(defWm, storedWm, defWm), png: "" };
  return merged as Settings;
}

export function mergeStyle(stored: Obj | null): WmStyle {
  const w = stored && isObject(stored.wmStyle) ? stored.wmStyle : {};
  const def = DEFAULT_STYLE as unknown as Obj;
  return overlay(def, w, def) as unknown as WmStyle;
}

/** Compact JSON of the preferences; the mark itself is never stored. */
export function prefsText(settings: Settings, wmStyle: WmStyle): string {
  return JSON.stringify({
    settings: { ...settings, watermark: { ...settings.watermark, png: "" } },
    wmStyle,
  });
}
