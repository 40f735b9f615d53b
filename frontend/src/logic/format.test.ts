import { describe, expect, it } from "vitest";
import { formatBytes, formatSSIM, savingPercent, savingText } from "./format";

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

  it("is written with the minus sign U+2212", () => {
    expect(savingText(savingPercent(1000, 1000))).toBe("\u22120%");
    expect(savingText(76)).toBe("−76%");
  });
});

it("SSIM reads with three decimals and a comma", () => {
  expect(formatSSIM(0.98765)).toBe("0,988");
  expect(formatSSIM(1)).toBe("1,000");
});
