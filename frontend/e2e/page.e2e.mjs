// End-to-end flows of the built page (dist/) in Debian's chromium, against the
// demonstration back end. Serves dist/ on 127.0.0.1 and saves screenshots to
// artifacts/page/ at the repository root. Builds nothing: run `npm run build`
// first.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launch, requireBuild, serveDist, shots } from "./browser.mjs";

function startServer() {
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    if (!serveDist(url.pathname, res)) res.writeHead(404).end();
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok(server)));
}

let server;
let browser;
let page;
let base;

const shot = (name) => page.screenshot({ path: join(shots, `${name}.png`) });
const footerLeft = () => page.locator(".footer-left").innerText();

before(async () => {
  requireBuild();
  server = await startServer();
  base = `http://127.0.0.1:${server.address().port}`;
  ({ browser, page } = await launch());
  await page.goto(base);
});

after(async () => {
  await browser?.close();
  server?.close();
});

describe("the page", { concurrency: false }, () => {
  it("starts with the empty state, the demonstration back end and the defaults", async () => {
    await page.getByText("Arraste suas fotos para cá").waitFor();
    assert.equal(await page.title(), "Plumeo");
    assert.equal(await page.locator("html").getAttribute("lang"), "pt-BR");
    assert.match((await page.locator(".app").getAttribute("class")) ?? "", /\bapp-bg\b.*\bdrop-area\b.*\bbrowser\b/);
    assert.equal(await page.locator(".header").evaluate((e) => getComputedStyle(e).paddingLeft), "16px");
    assert.equal(await footerLeft(), "Adicione fotos para começar.");
    assert.ok(await page.getByRole("button", { name: "Otimizar", exact: true }).isDisabled());
    assert.equal(await page.locator('[data-panel="compressao"] .panel-subtitle').innerText(), "Alta · sem perda visível");
    assert.equal(await page.locator('[data-panel="tamanhos"] .panel-subtitle').innerText(), "Original");
    assert.equal(await page.locator('[data-panel="tamanhos"] .readonly-box').first().innerText(), "Tamanho original");
    await shot("01-empty");
  });

  it("adds photos and shows their thumbnails", async () => {
    await page.getByRole("button", { name: "Escolher fotos" }).click();
    await page.locator(".card").nth(8).waitFor();
    assert.equal(await page.locator(".card").count(), 9);
    await page.waitForFunction(() => document.querySelectorAll(".card-image img").length === 9);
    assert.match(await page.locator(".count-pill").innerText(), /^9 fotos · \d+(,\d)? MB$/);
    assert.equal(await footerLeft(), "Pronto para otimizar. As originais não são alteradas.");
    assert.equal(await page.locator(".start-btn").innerText(), " Otimizar 9 fotos");
    // Adding the same photos again adds nothing.
    await page.getByRole("button", { name: "Pasta", exact: true }).click();
    assert.equal(await page.locator(".card").count(), 9);
    await page.locator(".card").first().hover();
    await shot("02-photos");
  });

  it("opens every panel; a panel's switch leaves it as it was", async () => {
    const panels = [
      ["marca", "03-panel-watermark"],
      ["metadados", "04-panel-metadata"],
      ["nomes", "05-panel-filenames"],
      ["entrega", "06-panel-delivery"],
    ];
    for (const [id, name] of panels) {
      const panel = page.locator(`[data-panel="${id}"]`);
      assert.equal(await panel.getAttribute("data-open"), "false");
      await panel.locator(".panel-toggle").click();
      assert.equal(await panel.getAttribute("data-open"), "true");
      await panel.scrollIntoViewIfNeeded();
      await page.waitForTimeout(300); // past the pop animation
      await panel.screenshot({ path: join(shots, `${name}.png`) });
    }
    const wmItems = page.locator('[data-panel="marca"] .panel-items');
    assert.equal(await wmItems.evaluate((e) => getComputedStyle(e).opacity), "0.4");
    assert.equal(await wmItems.evaluate((e) => getComputedStyle(e).pointerEvents), "none");
    const names = page.locator('[data-panel="nomes"]');
    await names.getByRole("switch").click();
    assert.equal(await names.getAttribute("data-open"), "true");
    assert.equal(await names.locator(".panel-items").evaluate((e) => getComputedStyle(e).opacity), "1");
    await names.getByRole("button", { name: "+ número" }).click();
    assert.equal(await names.getByLabel("Padrão").inputValue(), "{nome}_{n}");
    await page.waitForFunction(() => document.querySelector('[data-testid="example-name"]')?.textContent === "IMG_2041_001.jpg");
    assert.equal(await names.locator(".panel-subtitle").innerText(), "IMG_2041_001.jpg");
    await names.getByRole("switch").click();
    assert.equal(await names.locator(".panel-items").evaluate((e) => getComputedStyle(e).opacity), "0.4");
    assert.equal(await names.locator(".panel-subtitle").innerText(), "Mantém o nome original");

    const delivery = page.locator('[data-panel="entrega"]');
    await delivery.getByRole("switch", { name: "Gerar também um ZIP" }).click();
    assert.equal(await delivery.locator(".panel-subtitle").innerText(), "Pasta + ZIP");
    await delivery.getByPlaceholder("ex.: Ana e Leo - fotos").waitFor();
    await delivery.getByRole("button", { name: /Escolher$/ }).click();
    await delivery.getByText("Usar a pasta ao lado das fotos").waitFor();
    await delivery.screenshot({ path: join(shots, "06b-panel-delivery-zip.png") });
    await delivery.getByText("Usar a pasta ao lado das fotos").click();
    await delivery.getByText('Pasta "Plumeo" ao lado das fotos').waitFor();
    await delivery.getByRole("switch", { name: "Gerar também um ZIP" }).click();
  });

  it("refuses a watermark without text, then draws the text mark in the preview", async () => {
    const wm = page.locator('[data-panel="marca"]');
    await wm.getByRole("switch", { name: "Marca d'água" }).click();
    assert.equal(await wm.getAttribute("data-open"), "true");
    assert.equal(await wm.locator(".panel-subtitle").innerText(), "Texto: (vazio)");
    await wm.getByPlaceholder("© Seu Nome Fotografia").fill("   ");
    await page.locator(".start-btn").click();
    assert.equal(await footerLeft(), "Escreva o texto da marca d'água.");
    assert.equal(await page.locator(".card[data-status=pendente]").count(), 9);
    await wm.getByPlaceholder("© Seu Nome Fotografia").fill("© Ana Fotografia");
    await wm.locator(".wm-mark").waitFor();
    await wm.getByTitle("tl").click();
    await wm.getByRole("button", { name: "Georgia" }).click();
    await wm.scrollIntoViewIfNeeded();
    await wm.screenshot({ path: join(shots, "03b-panel-watermark-text.png") });
    const box = await wm.locator(".wm-mark").boundingBox();
    const frame = await wm.locator(".wm-frame").boundingBox();
    assert.ok(box.x - frame.x < frame.width / 4 && box.y - frame.y < frame.height / 4, "the mark sits at the top left");
    // The logo kind: without a logo there is no mark; a picked one becomes it.
    await wm.getByRole("button", { name: "Logo", exact: true }).click();
    assert.equal(await wm.locator(".panel-subtitle").innerText(), "Logo");
    assert.equal(await wm.locator(".wm-mark").count(), 0);
    await page.locator(".start-btn").click();
    assert.equal(await footerLeft(), "Escolha um logo para a marca d'água.");
    await wm.getByRole("button", { name: "Escolher logo" }).click();
    await wm.getByRole("button", { name: "Trocar logo" }).waitFor();
    await wm.locator(".logo-tile img").waitFor();
    await wm.locator(".wm-mark").waitFor();
    await wm.screenshot({ path: join(shots, "03c-panel-watermark-logo.png") });
    // Back to text: the typed text is still there.
    await wm.getByRole("button", { name: "Texto", exact: true }).click();
    assert.equal(await wm.getByPlaceholder("© Seu Nome Fotografia").inputValue(), "© Ana Fotografia");
    await wm.getByRole("switch", { name: "Marca d'água" }).click();
    assert.equal(await wm.locator(".panel-subtitle").innerText(), "Desligada");
  });

  it("runs a batch to its summary", async () => {
    await page.locator(".start-btn").click();
    await page.getByRole("button", { name: "Parar", exact: true }).waitFor();
    assert.match(await footerLeft(), /^Otimizando \d de 9/);
    await page.locator(".card[data-status=processando]").first().waitFor();
    await shot("07-running");
    await page.locator(".summary").waitFor({ timeout: 20000 });
    const summary = await footerLeft();
    assert.match(summary, /^−\d+%\n?.*MB → .* em \d+s · 1 com erro/s);
    assert.equal(await page.locator(".card[data-status=ok]").count(), 8);
    assert.equal(await page.locator(".card[data-status=erro] .badge-error").innerText(), " Erro");
    assert.match(await page.locator(".card[data-status=ok] .badge-ok").first().innerText(), /^ −\d+%$/);
    await page.locator(".card[data-status=ok]").first().hover();
    await page.getByTitle("Mostrar o arquivo pronto").first().waitFor();
    await shot("08-summary");
  });

  it("stops a batch: the summary begins with Parado. and untouched photos are pendente", async () => {
    await page.locator(".start-btn").click();
    await page.getByRole("button", { name: "Parar", exact: true }).click();
    await page.locator(".summary").waitFor({ timeout: 20000 });
    assert.match(await page.locator(".summary-text").innerText(), /^Parado\. /);
    const statuses = await page.locator(".card").evaluateAll((cards) => cards.map((c) => c.dataset.status));
    assert.ok(statuses.filter((s) => s === "pendente").length >= 5, statuses.join());
    assert.ok((await page.locator(".start-btn").innerText()) === " Otimizar 9 fotos");
  });

  it("shows the drop overlay while files are dragged over the window", async () => {
    const drag = (type) =>
      page.evaluate((t) => {
        const dt = new DataTransfer();
        dt.items.add(new File(["x"], "a.jpg", { type: "image/jpeg" }));
        document.querySelector(".grid").dispatchEvent(new DragEvent(t, { bubbles: true, dataTransfer: dt }));
      }, type);
    await drag("dragenter");
    await drag("dragenter");
    await page.getByText("Solte para adicionar").waitFor();
    await shot("09-drop-overlay");
    await drag("dragleave");
    assert.ok(await page.getByText("Solte para adicionar").isVisible());
    await drag("drop");
    await page.getByText("Solte para adicionar").waitFor({ state: "detached" });
  });

  it("compares: split, zoom by buttons and click, space, arrows, preset switch", async () => {
    await page.getByRole("button", { name: "Antes e depois", exact: true }).click();
    const stage = page.locator(".viewer-stage");
    await page.locator(".corner-pill.right").getByText("Plumeo ·").waitFor();
    assert.match(await page.locator(".viewer-sub").innerText(), /^1 de 9 · 2400×1600$/);
    assert.match(await page.locator(".viewer-footer").innerText(), /qualidade JPEG 84 · SSIM 0,991/);
    assert.ok(await page.getByTitle("Anterior (←)").isDisabled());
    await shot("10-viewer");

    // Drag the split line; the image stays where it is.
    const sb = await stage.boundingBox();
    const before = await page.locator(".viewer-img.before").boundingBox();
    const line = await page.locator(".split-line").boundingBox();
    const y = sb.y + sb.height / 2 + 120;
    await page.mouse.move(line.x + 1 + 10, y);
    await page.mouse.down();
    await page.mouse.move(line.x - 200, y, { steps: 5 });
    await page.mouse.up();
    const split = Number(await stage.getAttribute("data-split"));
    assert.ok(Math.abs(split - (line.x + 1 - 200 - before.x) / before.width) < 0.01, `split ${split}`);
    assert.deepEqual(await page.locator(".viewer-img.before").boundingBox(), before);
    assert.equal(await stage.getAttribute("data-zoom"), "fit");
    // Dragging to beyond the image edge stops the line at 1.
    const line2 = await page.locator(".split-line").boundingBox();
    await page.mouse.move(line2.x + 1, y);
    await page.mouse.down();
    await page.mouse.move(sb.x + sb.width - 2, y, { steps: 4 });
    await page.mouse.up();
    assert.equal(await stage.getAttribute("data-split"), "1.0000");

    // Zoom buttons.
    await page.getByTitle("Zoom 100%").click();
    assert.equal(await stage.getAttribute("data-zoom"), "1");
    assert.equal((await page.locator(".viewer-img.before").boundingBox()).width, 2400);
    await page.getByTitle("Zoom 200%").click();
    assert.equal(await stage.getAttribute("data-zoom"), "2");
    assert.equal(await page.locator(".viewer-img.before").evaluate((e) => e.style.imageRendering), "pixelated");
    await shot("11-viewer-200");
    await page.getByTitle("Ajustar à janela").click();
    assert.equal(await stage.getAttribute("data-zoom"), "fit");

    // A click at fit zooms to 100 % about the clicked point; a second returns to fit.
    const img = await page.locator(".viewer-img.before").boundingBox();
    const px = img.x + img.width * 0.2;
    const py = img.y + img.height * 0.3;
    await page.mouse.click(px, py);
    assert.equal(await stage.getAttribute("data-zoom"), "1");
    const zoomed = await page.locator(".viewer-img.before").boundingBox();
    assert.ok(Math.abs(zoomed.x + 0.2 * zoomed.width - px) < 1.5, "clicked point stays under the pointer (x)");
    assert.ok(Math.abs(zoomed.y + 0.3 * zoomed.height - py) < 1.5, "clicked point stays under the pointer (y)");
    await page.mouse.click(px, py);
    assert.equal(await stage.getAttribute("data-zoom"), "fit");

    // Holding space shows the original alone.
    await page.keyboard.down(" ");
    await page.getByText("Antes (original)").waitFor();
    assert.equal(await page.locator(".viewer-img.after").evaluate((e) => getComputedStyle(e).opacity), "0");
    assert.equal(await page.locator(".split-line").count(), 0);
    await shot("12-viewer-holding");
    await page.keyboard.up(" ");
    await page.getByText("Antes (original)").waitFor({ state: "detached" });

    // Arrows walk the list.
    await page.keyboard.press("ArrowLeft");
    assert.match(await page.locator(".viewer-sub").innerText(), /^1 de 9/);
    await page.keyboard.press("ArrowRight");
    assert.match(await page.locator(".viewer-sub").innerText(), /^2 de 9/);
    await page.locator(".corner-pill.right").getByText("Plumeo ·").waitFor();

    // The preset switch changes the settings' quality.
    await page.locator(".viewer-presets").getByRole("button", { name: "Compacta" }).click();
    await page.locator(".viewer-footer").getByText("qualidade JPEG 62").waitFor();
    await shot("13-viewer-compacta");
    await page.keyboard.press("Escape");
    await page.locator(".viewer").waitFor({ state: "detached" });
    assert.equal(await page.locator('[data-panel="compressao"] .panel-subtitle').innerText(), "Compacta · sem perda visível");
    assert.match(await page.locator(".preset-row.selected").innerText(), /^Compacta/);
    await shot("14-after-viewer");
  });

  it("brings a removed photo's thumbnail back when it is added again", async () => {
    const card = page.locator(".card").nth(3);
    const name = await card.locator(".card-name").innerText();
    await card.hover();
    await card.getByTitle("Tirar da lista").click();
    assert.equal(await page.locator(".card").count(), 8);
    await page.getByRole("button", { name: "Fotos", exact: true }).click();
    const back = page.locator(".card").nth(8);
    assert.equal(await back.locator(".card-name").innerText(), name);
    await back.locator(".card-image img").waitFor();
  });

  it("draws 100% and 200% per device pixel on a display of ratio 2", async () => {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, deviceScaleFactor: 2 });
    const hi = await context.newPage();
    await hi.goto(base);
    await hi.getByRole("button", { name: "Escolher fotos" }).click();
    await hi.getByRole("button", { name: "Antes e depois", exact: true }).click();
    await hi.locator(".corner-pill.right").getByText("Plumeo ·").waitFor();
    const before = hi.locator(".viewer-img.before");
    // Fit never goes beyond one image pixel per device pixel: at most half size here.
    assert.ok((await before.boundingBox()).width <= 1200);
    await hi.getByTitle("Zoom 100%").click();
    assert.equal((await before.boundingBox()).width, 1200);
    assert.equal(await before.evaluate((e) => e.style.imageRendering), "auto");
    await hi.getByTitle("Zoom 200%").click();
    assert.equal((await before.boundingBox()).width, 2400);
    assert.equal(await before.evaluate((e) => e.style.imageRendering), "pixelated");
    await context.close();
  });

  it("raised no script error", () => {
    assert.deepEqual(page.errors.map(String), []);
  });
});
