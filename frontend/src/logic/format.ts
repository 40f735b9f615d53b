// Byte sizes and savings as the page writes them (comma decimals, no
// thousands separator, U+2212 minus before a saving, "+" before a growth).

const KB = 1024;
const MB = 1048576;
const GB = 1073741824;

export function formatBytes(bytes: number | null | undefined): string {
  if (!bytes || !(bytes > 0)) return "0 KB";
  if (bytes < MB) return `${Math.max(1, Math.round(bytes / KB))} KB`;
  if (bytes < GB) {
    const mb = bytes / MB;
    const text = bytes < 10 * MB ? mb.toFixed(1) : Math.round(mb).toFixed(0);
    return `${text.replace(".", ",")} MB`;
  }
  return `${(bytes / GB).toFixed(2).replace(".", ",")} GB`;
}

/** Percentage saved, rounded half up; 0 when nothing is known of the source. */
export function savingPercent(before: number | null | undefined, after: number | null | undefined): number {
  if (!before) return 0;
  // Kept in integers until the last step so that 75.5 really rounds to 76.
  const numerator = (before - (after ?? 0)) * 200 + before;
  return Math.floor(numerator / (2 * before));
}

/** "−76%" for a saving (and "−0%" for none), "+120%" for a result larger than its source. */
export function savingText(percent: number): string {
  return percent < 0 ? `+${-percent}%` : `\u2212${percent}%`;
}

/** The style of a saving: a growth is drawn as a warning, never in the accent. */
export function savingTone(percent: number): "saving" | "growth" {
  return percent < 0 ? "growth" : "saving";
}

/** "1 foto" / "3 fotos". */
export function photoCount(n: number): string {
  return `${n} ${n === 1 ? "foto" : "fotos"}`;
}

/** An SSIM with three decimals and a decimal comma. */
export function formatSSIM(ssim: number): string {
  return ssim.toFixed(3).replace(".", ",");
}

/** Text of a rejected host call or any thrown value. */
export function errorText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  if (typeof reason === "string") return reason;
  if (reason && typeof reason === "object" && "message" in reason) return String((reason as { message: unknown }).message);
  return String(reason);
}
