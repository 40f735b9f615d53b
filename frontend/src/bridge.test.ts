import { describe, expect, it } from "vitest";
import { localFileURL } from "./bridge";

describe("localFileURL", () => {
  it.each([
    ["/fotos/dia 1/a+b.jpg", "/__arquivo?p=%2Ffotos%2Fdia%201%2Fa%2Bb.jpg"],
    ["/fotos/água.jpg", "/__arquivo?p=%2Ffotos%2F%C3%A1gua.jpg"],
    // bytes that were not UTF-8 on disk, as the host escapes them
    ["/cart\udce3o/f\udcf3to.jpg", "/__arquivo?p=%2Fcart%E3o%2Ff%F3to.jpg"],
    ["\udcff\udc80", "/__arquivo?p=%FF%80"],
    // a real pair stays one character
    ["/\ud83d\udcf7.jpg", "/__arquivo?p=%2F%F0%9F%93%B7.jpg"],
  ])("%j", (path, url) => {
    expect(localFileURL(path)).toBe(url);
  });
});
