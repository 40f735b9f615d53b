import { describe, expect, it } from "vitest";
import { LONG_EDGE, RENAME_DIGITS, RENAME_START, wholeNumber } from "./numbers";

describe("number fields put only whole numbers inside their range in the settings", () => {
  it.each([
    ["1600.5", LONG_EDGE, 1601],
    ["1600.4", LONG_EDGE, 1600],
    ["1e3", LONG_EDGE, 1000],
    ["16", LONG_EDGE, 100],
    ["99999", LONG_EDGE, 20000],
    ["", LONG_EDGE, 0],
    ["-5", LONG_EDGE, 0],
    ["0.4", LONG_EDGE, 0],
    ["abc", LONG_EDGE, 0],
    ["7.6", RENAME_START, 8],
    ["-3", RENAME_START, 0],
    ["1e30", RENAME_START, 999_999_999],
    ["", RENAME_DIGITS, 1],
    ["0", RENAME_DIGITS, 1],
    ["12", RENAME_DIGITS, 8],
    ["2.5", RENAME_DIGITS, 3],
  ])("%j gives %s", (text, range, value) => {
    expect(wholeNumber(text, range)).toBe(value);
  });
});
