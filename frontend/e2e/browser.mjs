// Shared by the end-to-end suites: Debian's chromium driven by playwright-core,
// headless, reaching only 127.0.0.1; the built page under dist/.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const dist = resolve(here, "../dist");
// The host script the application serves before the page (owned by the shell).
export const hostScript = resolve(here, "../../shell/host.js");
export const shots = resolve(here, "../../artifacts/page");

const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };

export function requireBuild() {
  assert.ok(existsSync(join(dist, "index.html")), "dist/index.html is missing: run `npm run build` first");
  mkdirSync(shots, { recursive: true });
}

/** Serves a file of dist/ for a URL path; false when there is none. */
export function serveDist(pathname, res) {
  const rel = pathname === "/" ? "index.html" : normalize(decodeURIComponent(pathname)).replace(/^[/\\]+/, "");
  const file = join(dist, rel);
  if (!file.startsWith(dist + "/") || !existsSync(file)) return false;
  res.writeHead(200, { "Content-Type": types[extname(file)] ?? "application/octet-stream" });
  res.end(readFileSync(file));
  return true;
}

function chromiumPath() {
  return execFileSync("sh", ["-c", "command -v chromium || command -v chromium-browser"], { encoding: "utf8" }).trim();
}

export async function launch() {
  const browser = await chromium.launch({
    executablePath: chromiumPath(),
    args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, deviceScaleFactor: 1 });
  await context.route(/^(?!http:\/\/127\.0\.0\.1[:/]|data:|blob:)/, (route) => route.abort());
  const page = await context.newPage();
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(e));
  return { browser, page };
}
