// The whole product end to end: the test host (the real App, engine and page
// bridge, with dialogs answered from this script) driven through the real
// page in Debian's chromium. Photos come in through the photo dialog, a batch
// runs with two sizes, a text watermark and a zip, and the files on disk are
// checked (names, sizes, EXIF with exiftool, the zip's entries); then the
// compare viewer loads both images through "/__arquivo". Screenshots go to
// artifacts/app-e2e/.
//
// Run: node --test tests/app/e2e/app.e2e.mjs   (after building the test host
// and the page; PLUMEO_TEST_HOST overrides build/tests/app/plumeo-test-host)
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, "../../..");
const require = createRequire(join(root, "frontend/package.json"));
const { chromium } = require("playwright-core");
const hostBin = process.env.PLUMEO_TEST_HOST ?? join(root, "build/tests/app/plumeo-test-host");
const shots = join(root, "artifacts/app-e2e");

const work = mkdtempSync(join(tmpdir(), "plumeo-e2e-"));
const photos = join(work, "Fotos do dia");
const out = join(work, "Prontas");
const sources = ["Aqua.jpg", "Blinds.jpg"].map((n) => join(root, ".fixtures/photos", n));

let host;
let browser;
let page;
const events = [];
const desktop = [];
let closed = null;
let idle = 0;

// [name, method, size] of every central-directory entry of a small zip.
function zipEntries(buf) {
  const eocd = buf.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  assert.ok(eocd >= 0, "a zip file");
  const count = buf.readUInt16LE(eocd + 10);
  let at = buf.readUInt32LE(eocd + 16);
  const entries = [];
  for (let i = 0; i < count; i++) {
    assert.equal(buf.readUInt32LE(at), 0x02014b50, "a central directory entry");
    const method = buf.readUInt16LE(at + 10);
    const size = buf.readUInt32LE(at + 24);
    const nameLen = buf.readUInt16LE(at + 28);
    const extraLen = buf.readUInt16LE(at + 30);
    const commentLen = buf.readUInt16LE(at + 32);
    entries.push([buf.toString("utf8", at + 46, at + 46 + nameLen), method, size]);
    at += 46 + nameLen + extraLen + commentLen;
  }
  return entries;
}

function send(cmd) {
  host.stdin.write(JSON.stringify(cmd) + "\n");
}

async function until(check, what, ms = 60000) {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

function startHost() {
  host = spawn(hostBin, ["--config", join(work, "cfg"), "--temp", join(work, "tmp")], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: host.stdout });
  return new Promise((ok, fail) => {
    host.on("error", fail);
    lines.on("line", (line) => {
      const msg = JSON.parse(line);
      if (msg.url) ok(msg.url);
      if (msg.event) events.push(msg);
      if (msg.desktop) desktop.push(msg);
      if ("closed" in msg) closed = msg.closed;
      if (msg.idle) idle++;
    });
  });
}

before(async () => {
  assert.ok(existsSync(hostBin), `${hostBin} is missing: build the project first`);
  assert.ok(existsSync(join(root, "frontend/dist/index.html")), "frontend/dist is missing: run `npm run build` first");
  mkdirSync(shots, { recursive: true });
  mkdirSync(photos, { recursive: true });
  mkdirSync(join(work, "tmp"), { recursive: true });
  for (const s of sources) copyFileSync(s, join(photos, s.split("/").pop()));
  const url = await startHost();
  const chromiumPath = execFileSync("sh", ["-c", "command -v chromium || command -v chromium-browser"], { encoding: "utf8" }).trim();
  browser = await chromium.launch({
    executablePath: chromiumPath,
    args: ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 }, deviceScaleFactor: 1 });
  await context.route(/^(?!http:\/\/127\.0\.0\.1[:/]|data:|blob:)/, (route) => route.abort());
  page = await context.newPage();
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(e));
  // Anything the page's security policy blocks is a fault too.
  page.on("console", (m) => {
    if (m.type() === "error" && /Content Security Policy/.test(m.text())) page.errors.push(m.text());
  });
  await page.goto(url);
});

after(async () => {
  await browser?.close();
  if (host && host.exitCode === null) {
    host.stdin.end();
    await new Promise((r) => host.once("exit", r));
  }
  rmSync(work, { recursive: true, force: true });
});

describe("the application end to end", { concurrency: false }, () => {
  it("starts hosted, with the host's defaults", async () => {
    await page.getByText("Arraste suas fotos para cá").waitFor();
    assert.equal(await page.evaluate(() => typeof window.plumeo?.App?.Processar), "function");
    assert.equal(await page.evaluate(() => window.plumeo.App.Plataforma()), "linux");
    assert.ok(!(await page.locator(".browser").count()), "the page knows it is hosted");
  });

  it("lists photos from the dialog and shows their thumbnails", async () => {
    send({ paths: [join(photos, "Blinds.jpg"), join(photos, "Aqua.jpg"), join(work, "nada.txt")] });
    await page.getByRole("button", { name: "Escolher fotos" }).click();
    await until(async () => (await page.locator('img[src^="data:image/jpeg;base64,"]').count()) === 2, "two thumbnails");
    const names = await page.locator(".card").allInnerTexts();
    assert.equal(names.length, 2);
    assert.ok(names[0].includes("Blinds.jpg") && names[1].includes("Aqua.jpg"), "in dialog order: " + names);
    await page.screenshot({ path: join(shots, "1-photos.png") });
  });

  it("runs a batch with two sizes, a text watermark and a zip", async () => {
    // Sizes: Original is on; switch on "Web" (2048 px, sub-folder Web).
    await page.getByRole("switch", { name: "Web" }).click();
    // Watermark: text mark.
    await page.getByRole("switch", { name: "Marca d'água" }).click();
    const markPanel = page.locator('[data-panel="marca"]');
    if ((await markPanel.getAttribute("data-open")) !== "true") await markPanel.locator(".panel-toggle").click();
    await markPanel.getByPlaceholder("© Seu Nome Fotografia").fill("© Plumeo Teste");
    // Delivery: the output folder through its dialog, and a zip.
    const delivery = page.locator('[data-panel="entrega"]');
    await delivery.locator(".panel-toggle").click();
    send({ paths: [out] });
    await delivery.getByText("Escolher").click();
    await delivery.getByText(out).waitFor();
    await page.getByRole("switch", { name: "Gerar também um ZIP" }).click();
    await delivery.getByPlaceholder("ex.: Ana e Leo - fotos").fill("lote teste");
    await page.screenshot({ path: join(shots, "2-settings.png") });

    await page.getByRole("button", { name: /Otimizar/ }).click();
    await until(() => events.some((e) => e.event === "processo" && e.value.type === "fim"), "the end of the batch", 180000);
    await page.locator(".summary").waitFor();
    await page.screenshot({ path: join(shots, "3-summary.png") });

    const progress = events.filter((e) => e.event === "processo").map((e) => e.value);
    assert.equal(progress[0].type, "inicio");
    assert.equal(progress[0].total, 2);
    const done = progress.filter((e) => e.type === "arquivo" && e.status === "ok");
    assert.equal(done.length, 2, JSON.stringify(progress.filter((e) => e.status === "erro")));
    const end = progress.at(-1);
    assert.equal(end.type, "fim");
    assert.equal(end.summary.outputs, 4);
    assert.equal(end.summary.errors, 0);
    assert.equal(end.summary.outputDir, out);
    assert.ok(end.summary.after < end.summary.before, "lighter than the originals");

    // The files on disk: both sizes of both photos, as the events say.
    const outputs = done.flatMap((e) => e.outputs);
    for (const o of outputs) {
      assert.ok(o.path.startsWith(out + "/"), o.path);
      assert.equal(statSync(o.path).size, o.bytes, o.path);
      const head = readFileSync(o.path).subarray(0, 3);
      assert.deepEqual([...head], [0xff, 0xd8, 0xff], o.path);
    }
    const web = outputs.filter((o) => o.size === "Web");
    assert.equal(web.length, 2);
    for (const o of web) {
      assert.ok(o.path.startsWith(join(out, "Web") + "/"), o.path);
      assert.ok(Math.max(o.width, o.height) <= 2048, `${o.width}x${o.height}`);
      const [exif] = JSON.parse(execFileSync("exiftool", ["-json", "-n", "-ImageWidth", "-ImageHeight", "-GPSLatitude", o.path], { encoding: "utf8" }));
      assert.equal(exif.ImageWidth, o.width);
      assert.equal(exif.ImageHeight, o.height);
      assert.equal(exif.GPSLatitude, undefined, "no location under semGPS");
    }
    const names = readdirSync(out).filter((n) => n.endsWith(".jpg")).sort();
    assert.deepEqual(names, ["Aqua.jpg", "Blinds.jpg"]);

    // The zip: every written file, stored.
    assert.ok(end.summary.zipPath.endsWith("/lote teste.zip"), end.summary.zipPath);
    const listing = zipEntries(readFileSync(end.summary.zipPath));
    assert.equal(listing.length, 4);
    assert.deepEqual(listing.map(([name]) => name).sort(), outputs.map((o) => o.path.slice(out.length + 1)).sort());
    for (const [, method] of listing) assert.equal(method, 0, "stored entries");
    assert.deepEqual(listing.map(([, , size]) => size).sort(), outputs.map((o) => o.bytes).sort());

    // The folder was opened at the end, as the settings ask.
    await until(() => desktop.some((d) => d.desktop === "abrir" && d.path === out), "the output folder opened", 5000);
  });

  it("compares before and after through the local-file route", async () => {
    const files = [];
    page.on("response", (r) => {
      if (r.url().includes("/__arquivo?p=")) files.push({ url: r.url(), status: r.status(), type: r.headers()["content-type"], cache: r.headers()["cache-control"] });
    });
    await page.locator(".card-image").first().click();
    await until(async () => (await page.locator("img.viewer-img").count()) === 2, "both images of the viewer");
    await until(
      () => page.evaluate(() => [...document.querySelectorAll("img.viewer-img")].every((i) => i.complete && i.naturalWidth > 0)),
      "both images loaded",
      120000,
    );
    await page.waitForTimeout(600);  // the viewer's opening animation
    await page.screenshot({ path: join(shots, "4-compare.png") });
    assert.ok(files.length >= 2, JSON.stringify(files));
    for (const f of files) {
      assert.equal(f.status, 200, f.url);
      assert.equal(f.type, "image/jpeg");
      assert.equal(f.cache, "no-store");
    }
    const requested = files.map((f) => decodeURIComponent(new URL(f.url).searchParams.get("p")));
    assert.ok(requested.includes(join(photos, "Blinds.jpg")), "the original: " + requested);
    assert.ok(requested.some((p) => p.startsWith(join(work, "tmp", "Plumeo-previa-" + process.getuid()) + "/")), "the preview: " + requested);

    // A path the page was never given is refused even with the page's cookie.
    const refused = await page.evaluate((p) => fetch("/__arquivo?p=" + encodeURIComponent(p)).then((r) => r.status), photos + "/../Fotos do dia/Aqua.jpg");
    assert.equal(refused, 404);
  });

  it("stops a running batch with Parar and then opens no folder", async () => {
    await page.keyboard.press("Escape");  // leave the compare viewer
    await page.locator(".viewer-img").first().waitFor({ state: "detached" }).catch(() => {});
    send({ paths: [join(root, ".fixtures/photos")] });
    await page.getByRole("button", { name: "Pasta", exact: true }).click();
    await until(async () => (await page.locator(".card").count()) > 5, "the folder's photos");
    const before = events.length;
    const opened = desktop.length;
    await page.getByRole("button", { name: /Otimizar/ }).click();
    await until(() => events.slice(before).some((e) => e.value?.status === "processando"), "the batch under way");
    await page.getByRole("button", { name: "Parar", exact: true }).click();
    await until(() => events.slice(before).some((e) => e.value?.type === "fim"), "the end of the cancelled batch", 120000);
    const end = events.slice(before).find((e) => e.value?.type === "fim").value;
    assert.equal(end.summary.canceled, true);
    assert.ok(end.done <= end.total);
    await page.locator(".summary").getByText(/Parado/).waitFor();
    // Photos the stopped batch never got to say so.
    const untouched = end.total - end.done;
    assert.ok(untouched > 0, "photos left untouched");
    assert.ok((await page.locator(".card .badge-stopped").getByText("Não processada").count()) >= 1);
    await page.screenshot({ path: join(shots, "5-stopped.png") });
    // Once the batch task has ended it can no longer open the folder.
    const idleBefore = idle;
    send({ idle: true });
    await until(() => idle > idleBefore, "the batch task's end");
    assert.equal(desktop.length, opened, "no folder opened after a cancelled batch");
    // Nothing half-written is left behind.
    const leftovers = execFileSync("find", [out, "-name", "*.tmp-plumeo"], { encoding: "utf8" }).trim();
    assert.equal(leftovers, "");
  });

  it("says so in the footer when the folder cannot be opened", async () => {
    send({ noFileManager: true });
    await page.locator(".summary").getByRole("button", { name: "Abrir pasta" }).click();
    await page.locator(".footer-error").getByText(`não consegui abrir a pasta ${out}: nenhum programa abre pastas aqui`).waitFor();
    await page.screenshot({ path: join(shots, "6-open-folder-failed.png") });
    send({ noFileManager: false });
  });

  it("closes without a question when no batch runs", async () => {
    assert.deepEqual(page.errors, []);
    send({ close: true });
    await until(() => closed !== null, "the close answer", 5000);
    assert.equal(closed, true);
  });
});
