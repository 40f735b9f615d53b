import { describe, expect, it } from "vitest";
import { formatBytes, formatSSIM, savingPercent, savingText, savingTone } from "./format";

describe("formatBytes", () => {
  it.each([
    [0, "0 KB"],
    [undefined, "0 KB"],
    [1, "1 KB"],
    [1536, "2 KB"],
    [1048575, "1024 KB"],
    [1048576, "1,0 MB"],
    [10485759, "10,0 MB"],
    [10485760, "10 MB"],
    [1073741823, "1024 MB"],
    [1073741824, "1,00 GB"],
    [5 * 1073741824 + 536870912, "5,50 GB"],
  ])("%s bytes read %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe("savingPercent", () => {
  it.each([
    [0, 500, 0],
    [undefined, 500, 0],
    [1000, 1000, 0],
    [1000, 245, 76], // 75.5 rounds up
    [1000, 755, 25], // 24.5 rounds up
    [1000, 1500, -50],
    [3, 1, 67],
  ])("before %s after %s gives %s", (before, after, percent) => {
    expect(savingPercent(before, after)).toBe(percent);
  });

  it.each([
    [1000, 1000, "\u22120%", "saving"],
    [1000, 245, "\u221276%", "saving"],
    [2_500_000, 5_400_000, "+116%", "growth"],
    [1000, 2200, "+120%", "growth"],
  ])("before %s after %s is written %s as a %s", (before, after, text, tone) => {
    const percent = savingPercent(before, after);
    expect(savingText(percent)).toBe(text);
    expect(savingTone(percent)).toBe(tone);
  });
});

it("SSIM reads with three decimals and a comma", () => {
  expect(formatSSIM(0.98765)).toBe("0,988");
  expect(formatSSIM(1)).toBe("1,000");
});
