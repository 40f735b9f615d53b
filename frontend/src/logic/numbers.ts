// What a number field puts in the settings: always a whole number inside the
// field's range, whatever was typed ("1600.5", "-3", "99999", nothing).

export interface NumberRange {
  min: number;
  max: number;
  // 0 is a value of its own outside the range ("Tamanho original").
  zero?: boolean;
}

export const LONG_EDGE: NumberRange = { min: 100, max: 20000, zero: true };
export const RENAME_START: NumberRange = { min: 0, max: 999_999_999 };
export const RENAME_DIGITS: NumberRange = { min: 1, max: 8 };

/** The typed text rounded and clamped; empty, unreadable or (with `zero`) not above 0 gives 0 before clamping. */
export function wholeNumber(text: string, range: NumberRange): number {
  const n = text.trim() === "" ? 0 : Number(text);
  const whole = Number.isFinite(n) ? Math.round(n) : 0;
  if (range.zero && whole <= 0) return 0;
  return Math.min(range.max, Math.max(range.min, whole));
}
