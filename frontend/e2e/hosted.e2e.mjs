// The page as the application serves it: index.html with the shell's host
// script (shell/host.js) added before the page's script, bound methods on POST /__call/<Method>, events as
// Server-Sent Events on /__events and files on /__arquivo?p=. A scripted host
// in this file answers and records every call.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { dist, hostScript, launch, requireBuild, serveDist, shots } from "./browser.mjs";

// A 1×1 PNG for thumbnails; every file the page loads is a 1200×800 picture.
const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64");
const PNG_URL = `data:image/png;base64,${PNG.toString("base64")}`;
const PICTURE = '<svg xmlns="http://www.w3.org/2000/svg" width="1200" height="800"><rect width="1200" height="800" fill="#4a6b8a"/></svg>';

const DIR = "/home/ana/Fotos/Casamento Ana & Léo";
const files = [1, 2, 3].map((n) => ({ path: `${DIR}/foto ${n}#.jpg`, name: `foto ${n}#.jpg`, bytes: 2_000_000 * n, width: 4000, height: 3000 }));

function defaults() {
  return {
    quality: "alta",
    sizes: [
      { enabled: true, name: "Original", longEdge: 0, folder: "", suffix: "" },
      { enabled: false, name: "Web", longEdge: 2048, folder: "Web", suffix: "" },
    ],
    watermark: { enabled: false, png: "", position: "br", scale: 30, margin: 3, opacity: 75 },
    metadata: { mode: "semGPS", artist: "", copyright: "" },
    rename: { enabled: false, pattern: "{nome}", start: 1, digits: 3, text: "" },
    delivery: { outputDir: "", zip: false, zipName: "", openFolder: true },
  };
}

const stored = JSON.stringify({
  settings: {
    quality: "compacta",
    sizes: [{ enabled: true, name: "Web", longEdge: 1600, folder: "Web", suffix: "" }],
    watermark: { enabled: false, png: "data:image/png;base64,AAAA", opacity: 60 },
  },
  wmStyle: { text: "© Ana" },
});

let processarRefuses = true;
const calls = [];
const fileRequests = [];
const streams = new Set();
const answers = {
  Plataforma: () => "darwin",
  ConfiguracaoPadrao: () => defaults(),
  CarregarPreferencias: () => stored,
  SalvarPreferencias: () => null,
  ExemploNome: ([, name]) => `ex-${name}`,
  AdicionarArquivos: () => files,
  Miniatura: ([path]) => (path.includes("foto 2") ? { error: "não consegui ler a miniatura" } : PNG_URL),
  Processar: () => (processarRefuses ? { error: "já existe um lote em andamento" } : null),
  // "maxima" answers late, so that a later request overtakes it; "equilibrada" fails.
  Comparar: ([path, preset]) => {
    if (preset === "equilibrada") return { error: "não consegui abrir essa foto" };
    // The third photo comes out larger than it went in.
    if (path === files[2].path) return { original: path, view: "", compressed: "/tmp/Plumeo-previa/maior.jpg", before: 2_500_000, after: 5_400_000, quality: 97, ssim: 0.995, width: 4000, height: 3000, preset };
    const result = {
      original: path,
      view: "",
      compressed: `/tmp/Plumeo-previa/ação ${preset}.jpg`,
      before: 2_000_000,
      after: 500_000,
      quality: { compacta: 0, alta: 80, maxima: 91 }[preset],
      ssim: preset === "compacta" ? 1 : 0.98765,
      width: 4000,
      height: 3000,
      preset,
    };
    return preset === "maxima" ? new Promise((ok) => setTimeout(() => ok(result), 700)) : result;
  },
};

function send(event, data) {
  for (const res of streams) res.write(`event: ${event}\ndata: ${JSON.stringify(data)}\n\n`);
}

function startHost() {
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    if (url.pathname === "/") {
      const html = readFileSync(join(dist, "index.html"), "utf8").replace("<head>", '<head><script src="/__host.js"></script>');
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" }).end(html);
    } else if (url.pathname === "/__host.js") {
      // The application fills in the names of its bound methods.
      const script = readFileSync(hostScript, "utf8").replace("/*@METHODS@*/[]", JSON.stringify(Object.keys(answers).concat("Cancelar", "AbrirPasta", "MostrarArquivo", "EscolherPastaSaida", "EscolherLogo", "AdicionarPasta", "Versao")));
      assert.ok(!script.includes("@METHODS@"), "the host script's method list is filled in");
      res.writeHead(200, { "Content-Type": "text/javascript" }).end(script);
    } else if (url.pathname.startsWith("/__call/") && req.method === "POST") {
      let body = "";
      req.on("data", (c) => (body += c));
      req.on("end", () => {
        const method = decodeURIComponent(url.pathname.slice("/__call/".length));
        const args = JSON.parse(body);
        calls.push({ method, args, at: Date.now() });
        Promise.resolve(answers[method]?.(args)).then((answer) => {
          const reply = answer && typeof answer === "object" && "error" in answer ? answer : { result: answer ?? null };
          res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(reply));
        });
      });
    } else if (url.pathname === "/__events") {
      res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache" });
      res.write(": open\n\n");
      streams.add(res);
      req.on("close", () => streams.delete(res));
    } else if (url.pathname === "/__arquivo") {
      fileRequests.push({ raw: url.search, path: url.searchParams.get("p") });
      res.writeHead(200, { "Content-Type": "image/svg+xml" }).end(PICTURE);
    } else if (!serveDist(url.pathname, res)) {
      res.writeHead(404).end();
    }
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok(server)));
}

let server;
let browser;
let page;
const named = (m) => calls.filter((c) => c.method === m);
const until = async (check, what, ms = 5000) => {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
};

before(async () => {
  requireBuild();
  server = await startHost();
  ({ browser, page } = await launch());
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
});

after(async () => {
  for (const res of streams) res.end();
  await browser?.close();
  server?.close();
});

describe("hosted", { concurrency: false }, () => {
  it("starts in order, merges the stored preferences and writes them back once, 400 ms later", async () => {
    await page.getByText("Arraste suas fotos para cá").waitFor();
    assert.deepEqual(calls.slice(0, 3).map((c) => c.method), ["Plataforma", "ConfiguracaoPadrao", "CarregarPreferencias"]);
    assert.doesNotMatch((await page.locator(".app").getAttribute("class")) ?? "", /browser/);
    assert.equal(await page.locator(".header").evaluate((e) => getComputedStyle(e).paddingLeft), "84px");
    assert.equal(await page.locator('[data-panel="compressao"] .panel-subtitle').innerText(), "Compacta · sem perda visível");
    assert.equal(await page.locator('[data-panel="tamanhos"] .panel-subtitle').innerText(), "Web 1600px");
    await until(() => named("SalvarPreferencias").length > 0, "the first save");
    await new Promise((r) => setTimeout(r, 800));
    const saves = named("SalvarPreferencias");
    assert.equal(saves.length, 1);
    const loadedAt = named("CarregarPreferencias")[0].at;
    assert.ok(saves[0].at - loadedAt >= 390, `saved ${saves[0].at - loadedAt} ms after loading`);
    const text = saves[0].args[0];
    assert.equal(text, JSON.stringify(JSON.parse(text)));
    const prefs = JSON.parse(text);
    assert.deepEqual(Object.keys(prefs), ["settings", "wmStyle"]);
    assert.equal(prefs.settings.quality, "compacta");
    assert.equal(prefs.settings.sizes.length, 1);
    assert.deepEqual(prefs.settings.watermark, { enabled: false, png: "", position: "br", scale: 30, margin: 3, opacity: 60 });
    assert.deepEqual(prefs.wmStyle, { kind: "texto", text: "© Ana", font: "Sistema", weight: 500, color: "#ffffff", shadow: true, logo: "" });
    assert.deepEqual(named("ExemploNome").at(-1).args, [defaults().rename, "IMG_0001.jpg"]);
  });

  it("adds photos, asks each thumbnail once and keeps the placeholder for a failed one", async () => {
    await page.getByRole("button", { name: "Escolher fotos" }).click();
    await page.locator(".card").nth(2).waitFor();
    await page.waitForFunction(() => document.querySelectorAll(".card-image img").length === 2);
    // The failed one shows the missing-thumbnail placeholder, not the loading shimmer.
    assert.equal(await page.locator(".card").nth(1).locator(".thumb-missing").count(), 1);
    assert.equal(await page.locator(".shimmer").count(), 0);
    assert.deepEqual(named("Miniatura").map((c) => c.args[0]).sort(), files.map((f) => f.path).sort());
    await until(() => named("ExemploNome").at(-1)?.args[1] === "foto 1#.jpg", "the example for the first photo");
  });

  it("shows a refused start in the footer and stops running", async () => {
    await page.locator(".start-btn").click();
    await page.getByText("já existe um lote em andamento").waitFor();
    const processar = named("Processar").at(-1);
    assert.deepEqual(processar.args[0], files.map((f) => f.path));
    assert.equal(processar.args[1].watermark.png, "");
    assert.ok(await page.locator(".start-btn").isVisible());
  });

  it("follows the batch through processo events", async () => {
    await until(() => streams.size > 0, "the event stream");
    send("processo", { type: "inicio", done: 0, total: 3 });
    send("processo", { type: "arquivo", status: "processando", path: files[0].path, done: 0, total: 3 });
    await page.locator(".card[data-status=processando]").waitFor();
    assert.equal(await page.locator(".footer-left").innerText(), "já existe um lote em andamento"); // the error line wins
    const out = (size, bytes) => ({ path: `${DIR}/Plumeo/${size}.jpg`, size, width: 1600, height: 1200, bytes, quality: 70, ssim: 0.99 });
    send("processo", { type: "arquivo", status: "ok", path: files[0].path, before: 2e6, after: 9e5, outputs: [out("Original", 8e5), out("Web", 5e5), out("X", 1)], done: 1, total: 3 });
    send("processo", { type: "arquivo", status: "erro", path: files[1].path, message: "arquivo não é um JPEG válido", done: 2, total: 3 });
    send("processo", { type: "arquivo", status: "ok", path: "/nao/listada.jpg", done: 3, total: 3 });
    send("processo", { type: "fim", done: 3, total: 3, summary: { files: 3, errors: 1, outputs: 3, before: 2e6, after: 5e5, afterAll: 1300001, seconds: 4.4, outputDir: `${DIR}/Plumeo`, canceled: false } });
    await page.locator(".card[data-status=ok]").waitFor();
    // The first enabled size is "Web": its output is the card's result.
    assert.equal(await page.locator(".card[data-status=ok] .card-line").textContent(), "1,9 MB→488 KB+2");
    assert.equal(await page.locator(".card[data-status=ok] .badge-ok").innerText(), " −75%");
    assert.equal(await page.locator(".card[data-status=erro] .card-line").innerText(), "arquivo não é um JPEG válido");
    await page.screenshot({ path: join(shots, "20-hosted-events.png") });
  });

  it("keeps number fields whole, and lets a size refusal go once a size is on again", async () => {
    const size = page.locator('[data-panel="tamanhos"] [data-size="0"]');
    const edge = size.getByLabel("Lado maior");
    await edge.fill("1600.5");
    await edge.blur();
    assert.equal(await edge.inputValue(), "1601");
    await edge.fill("30");
    await edge.blur();
    assert.equal(await edge.inputValue(), "100");
    await edge.fill("1600.5");
    await edge.blur();

    await size.getByRole("switch").click();
    await page.locator(".start-btn").click();
    assert.equal(await page.locator(".footer-left").innerText(), "Ative pelo menos um tamanho.");
    await size.getByRole("switch").click();
    await page.getByText("Ative pelo menos um tamanho.").waitFor({ state: "detached" });

    processarRefuses = false;
    await page.locator(".start-btn").click();
    await until(() => named("Processar").length === 2, "the second start");
    assert.equal(named("Processar").at(-1).args[1].sizes[0].longEdge, 1601);
  });

  it("shows a result larger than its source as a growth, in the warning colour", async () => {
    const warning = "rgb(245, 182, 66)";
    const out = (bytes) => [{ path: `${DIR}/Plumeo/x.jpg`, size: "Web", width: 4000, height: 3000, bytes, quality: 97, ssim: 0.99 }];
    send("processo", { type: "inicio", done: 0, total: 3 });
    send("processo", { type: "arquivo", status: "ok", path: files[2].path, outputs: out(13_200_000), done: 1, total: 3 });
    const sofar = page.locator(".progress-line span").nth(1);
    await sofar.getByText("+120% até agora").waitFor();
    assert.equal(await sofar.evaluate((e) => getComputedStyle(e).color), warning);
    send("processo", { type: "arquivo", status: "ok", path: files[0].path, outputs: out(500_000), done: 2, total: 3 });
    send("processo", { type: "arquivo", status: "ok", path: files[1].path, outputs: out(4_000_000), done: 3, total: 3 });
    const summary = { files: 3, errors: 0, outputs: 3, before: 2_500_000, after: 5_400_000, afterAll: 5_400_000, seconds: 3, outputDir: `${DIR}/Plumeo`, canceled: false };
    send("processo", { type: "fim", done: 3, total: 3, summary });
    const pill = page.locator(".summary .saving-pill");
    await pill.waitFor();
    assert.equal(await pill.innerText(), "+116%");
    assert.equal(await pill.evaluate((e) => getComputedStyle(e).backgroundColor), warning);

    const grown = page.locator(".card").nth(2);
    assert.equal(await grown.locator(".badge").innerText(), " +120%");
    assert.equal(await grown.locator(".badge").evaluate((e) => getComputedStyle(e).backgroundColor), warning);
    assert.equal(await grown.locator(".card-line b").evaluate((e) => getComputedStyle(e).color), warning);
    assert.equal(await page.locator(".card").nth(0).locator(".badge").innerText(), " \u221275%");
    assert.equal(await page.locator(".card").nth(1).locator(".badge").innerText(), " ok");
    await page.screenshot({ path: join(shots, "22-hosted-growth.png") });

    await grown.locator(".card-image").click();
    const viewerPill = page.locator(".viewer-footer .saving-pill");
    await viewerPill.waitFor();
    assert.equal(await viewerPill.innerText(), "+116%");
    assert.equal(await viewerPill.evaluate((e) => getComputedStyle(e).backgroundColor), warning);
    await page.screenshot({ path: join(shots, "23-hosted-viewer-growth.png") });
    await page.keyboard.press("Escape");

    // A file manager that cannot be started says why in the footer.
    answers.MostrarArquivo = ([path]) => ({ error: `não consegui mostrar o arquivo ${path}: nenhum programa abre pastas aqui` });
    await page.locator(".card").nth(0).hover();
    await page.locator(".card").nth(0).getByTitle("Mostrar o arquivo pronto").click();
    await page.locator(".footer-error").getByText(`não consegui mostrar o arquivo ${DIR}/Plumeo/x.jpg: nenhum programa abre pastas aqui`).waitFor();
    delete answers.MostrarArquivo;
  });

  it("marks the photos a stopped batch never got to", async () => {
    await page.locator(".start-btn").click();
    await until(() => named("Processar").length === 3, "the third start");
    send("processo", { type: "inicio", done: 0, total: 3 });
    send("processo", { type: "arquivo", status: "processando", path: files[0].path });
    send("processo", { type: "arquivo", status: "cancelado", path: files[0].path, done: 1, total: 3 });
    const summary = { files: 1, errors: 0, outputs: 0, before: 2e6, after: 0, afterAll: 0, seconds: 1, outputDir: `${DIR}/Plumeo`, canceled: true };
    send("processo", { type: "fim", done: 1, total: 3, summary });
    await page.locator(".summary-text").getByText(/^Parado\. /).waitFor();
    assert.deepEqual(await page.locator(".card .badge").allInnerTexts(), [" Interrompida", " Não processada", " Não processada"]);
    assert.equal(await page.locator(".card[data-status=pendente]").count(), 2);
    await page.screenshot({ path: join(shots, "24-hosted-stopped.png") });
  });

  it("adds dropped files from arquivos-soltos and hides the overlay", async () => {
    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File(["x"], "a.jpg"));
      document.body.dispatchEvent(new DragEvent("dragenter", { bubbles: true, dataTransfer: dt }));
    });
    await page.getByText("Solte para adicionar").waitFor();
    send("arquivos-soltos", []);
    await page.getByText("Solte para adicionar").waitFor({ state: "detached" });
    assert.equal(await page.locator(".card").count(), 3);
    // A shell that hides drags from the page reports them itself.
    send("arrastando", true);
    await page.getByText("Solte para adicionar").waitFor();
    send("arrastando", false);
    await page.getByText("Solte para adicionar").waitFor({ state: "detached" });
    send("arrastando", true);
    await page.getByText("Solte para adicionar").waitFor();
    send("arquivos-soltos", [{ path: `${DIR}/nova.jpg`, name: "nova.jpg", bytes: 1000, width: 0, height: 0 }, files[0]]);
    await page.locator(".card").nth(3).waitFor();
    assert.equal(await page.getByText("Solte para adicionar").count(), 0);
    assert.equal(await page.locator(".card[data-status=pendente]").count(), 4);
    assert.equal(await page.locator(".card").nth(3).locator(".card-line").innerText(), "1 KB");
  });

  it("loads the viewer's images through the local-file URL", async () => {
    await page.locator(".card-image").first().click();
    await page.locator(".viewer-footer").getByText("já estava otimizada: mantida sem recomprimir").waitFor();
    assert.deepEqual(named("Comparar").at(-1).args, [files[0].path, "compacta"]);
    await until(() => fileRequests.some((r) => r.path?.includes("ação")), "the compressed file");
    const photo = fileRequests.find((r) => r.path === files[0].path);
    assert.equal(photo.raw, `?p=${encodeURIComponent(files[0].path)}`);
    assert.match(photo.raw, /%20/);
    assert.match(photo.raw, /%23\.jpg$/);
    assert.ok(fileRequests.some((r) => r.path === "/tmp/Plumeo-previa/ação compacta.jpg"));
  });

  it("uses only the answer to the latest comparison, and shows a failed one", async () => {
    const presets = page.locator(".viewer-presets");
    const footer = page.locator(".viewer-footer");
    const late = page.waitForEvent(
      "requestfinished",
      (r) => r.url().endsWith("/__call/Comparar") && (r.postData() ?? "").includes('"maxima"'),
    );
    await presets.getByRole("button", { name: "Máxima" }).click();
    await presets.getByRole("button", { name: "Alta" }).click();
    await footer.getByText("qualidade JPEG 80 · SSIM 0,988").waitFor();
    await late; // the late "maxima" answer has reached the page; let it draw
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.match(await footer.innerText(), /qualidade JPEG 80 /);
    assert.deepEqual(named("Comparar").slice(-2).map((c) => c.args[1]), ["maxima", "alta"]);

    await presets.getByRole("button", { name: "Equilibrada" }).click();
    await page.locator(".error-pill").getByText("não consegui abrir essa foto").waitFor();
    assert.equal(await page.locator(".corner-pill.right .status").innerText(), "Erro");
    // The error pill sits clear of the side pills.
    const box = (l) => l.boundingBox();
    const error = await box(page.locator(".error-pill"));
    for (const side of [page.locator(".side-pill.before"), page.locator(".side-pill.after")]) {
      const b = await box(side);
      assert.ok(b, "side pill shown");
      assert.ok(error.y + error.height <= b.y || b.y + b.height <= error.y, `error pill ${JSON.stringify(error)} overlaps ${JSON.stringify(b)}`);
    }
    assert.equal((await page.locator(".viewer-stats").innerText()).trim(), "");
    await page.screenshot({ path: join(shots, "21-hosted-viewer-error.png") });
    await page.keyboard.press("Escape");
    assert.equal(await page.locator('[data-panel="compressao"] .panel-subtitle').innerText(), "Equilibrada · sem perda visível");
  });

  it("raised no script error", () => {
    assert.deepEqual(page.errors.map(String), []);
  });
});
