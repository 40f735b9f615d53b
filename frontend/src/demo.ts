// Demonstration back end, used when the page runs outside the application:
// nine made-up photos drawn as gradients, a simulated batch and made-up
// comparisons, so that every control can be tried in an ordinary browser.
import type { EventName, HostEvents, MethodArgs, MethodName, MethodResult } from "./bridge";
import type { BatchEvent, FileInfo, Output, Preset, PreviewResult, Rename, Settings, Summary } from "./types";

interface DemoPhoto {
  name: string;
  width: number;
  height: number;
  bytes: number;
  hue: number;
  fails?: string;
}

const DIR = "/home/voce/Fotos/Ensaio";
const PREVIEW_DIR = "/tmp/Plumeo-previa";

const PHOTOS: DemoPhoto[] = [
  { name: "IMG_2041.jpg", width: 2400, height: 1600, bytes: 6_482_113, hue: 28 },
  { name: "IMG_2042.jpg", width: 1600, height: 1067, bytes: 3_915_530, hue: 200 },
  { name: "IMG_2047.jpg", width: 1200, height: 1600, bytes: 4_120_877, hue: 145 },
  { name: "IMG_2050.jpg", width: 1600, height: 1200, bytes: 2_988_402, hue: 265 },
  { name: "IMG_3307.HEIC", width: 1512, height: 2016, bytes: 2_301_944, hue: 330 },
  { name: "DSC_0112.jpg", width: 2000, height: 1333, bytes: 12_604_180, hue: 55 },
  { name: "DSC_0115.jpg", width: 1600, height: 1067, bytes: 9_877_021, hue: 180, fails: "arquivo não é um JPEG válido" },
  { name: "retrato-final.png", width: 1080, height: 1350, bytes: 8_260_772, hue: 0 },
  { name: "paisagem.jpg", width: 1800, height: 1200, bytes: 5_349_008, hue: 95 },
];

const QUALITY: Record<Preset, { q: number; factor: number; ssim: number; jpeg: number }> = {
  maxima: { q: 93, factor: 0.52, ssim: 0.9968, jpeg: 0.95 },
  alta: { q: 84, factor: 0.34, ssim: 0.9912, jpeg: 0.82 },
  equilibrada: { q: 74, factor: 0.22, ssim: 0.9841, jpeg: 0.6 },
  compacta: { q: 62, factor: 0.14, ssim: 0.9733, jpeg: 0.3 },
};

function preset(name: string): Preset {
  return name in QUALITY ? (name as Preset) : "alta";
}

function photoAt(path: string): DemoPhoto | undefined {
  return PHOTOS.find((p) => `${DIR}/${p.name}` === path);
}

function info(p: DemoPhoto): FileInfo {
  return { path: `${DIR}/${p.name}`, name: p.name, bytes: p.bytes, width: p.width, height: p.height };
}

// ---- images ----

const imageCache = new Map<string, string>();

function draw(p: DemoPhoto, width: number, height: number, type: string, quality: number): string {
  const c = document.createElement("canvas");
  c.width = width;
  c.height = height;
  const g = c.getContext("2d");
  if (!g) return "";
  const sky = g.createLinearGradient(0, 0, width * 0.3, height);
  sky.addColorStop(0, `hsl(${p.hue} 70% 72%)`);
  sky.addColorStop(0.55, `hsl(${(p.hue + 30) % 360} 60% 55%)`);
  sky.addColorStop(1, `hsl(${(p.hue + 60) % 360} 45% 22%)`);
  g.fillStyle = sky;
  g.fillRect(0, 0, width, height);
  const sun = g.createRadialGradient(width * 0.7, height * 0.32, 0, width * 0.7, height * 0.32, Math.min(width, height) * 0.35);
  sun.addColorStop(0, "rgba(255,250,220,0.95)");
  sun.addColorStop(0.25, "rgba(255,230,170,0.5)");
  sun.addColorStop(1, "rgba(255,230,170,0)");
  g.fillStyle = sun;
  g.fillRect(0, 0, width, height);
  for (let i = 0; i < 3; i++) {
    g.fillStyle = `hsla(${(p.hue + 90 + i * 20) % 360} 35% ${30 - i * 8}% / 0.85)`;
    g.beginPath();
    g.moveTo(0, height);
    for (let x = 0; x <= width; x += width / 24) {
      const y = height * (0.62 + i * 0.1) + Math.sin(x / (width / (5 + i * 2)) + i * 1.7) * height * 0.06;
      g.lineTo(x, y);
    }
    g.lineTo(width, height);
    g.closePath();
    g.fill();
  }
  // Fine stripes, so that compression and 200 % have something to show.
  g.globalAlpha = 0.08;
  g.fillStyle = "#fff";
  for (let y = 0; y < height; y += 6) g.fillRect(0, y, width, 1);
  g.globalAlpha = 1;
  return c.toDataURL(type, quality);
}

/** A generated picture for a demo path: photo, thumbnail or preview file. */
export function imageURL(path: string): string {
  const hit = imageCache.get(path);
  if (hit !== undefined) return hit;
  let url = "";
  const m = /^\/tmp\/Plumeo-previa\/(\w+)\/(.+?)(-antes\.png|\.jpg)$/.exec(path);
  const photo = m ? photoAt(`${DIR}/${m[2]}`) : photoAt(path);
  if (photo) {
    if (m && m[3] === ".jpg") url = draw(photo, photo.width, photo.height, "image/jpeg", QUALITY[preset(m[1])].jpeg);
    else if (m) url = draw(photo, photo.width, photo.height, "image/png", 1);
    else url = draw(photo, photo.width, photo.height, "image/jpeg", 0.96);
  }
  imageCache.set(path, url);
  return url;
}

function thumbnail(p: DemoPhoto): string {
  const scale = 360 / Math.max(p.width, p.height);
  return draw(p, Math.round(p.width * scale), Math.round(p.height * scale), "image/jpeg", 0.85);
}

// ---- events ----

const listeners = new Map<EventName, Set<(data: never) => void>>();

export function on<E extends EventName>(event: E, handler: (data: HostEvents[E]) => void): () => void {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(handler);
  return () => set!.delete(handler);
}

function emit<E extends EventName>(event: E, data: HostEvents[E]) {
  for (const h of [...(listeners.get(event) ?? [])]) (h as (d: HostEvents[E]) => void)(data);
}

// ---- batch ----

interface Batch {
  canceled: boolean;
  summary: Summary;
  done: number;
  total: number;
  started: number;
}

let batch: Batch | null = null;

function outputsFor(p: DemoPhoto, settings: Settings): Output[] {
  const pr = QUALITY[preset(settings.quality)];
  const outDir = settings.delivery?.outputDir?.trim() || `${DIR}/Plumeo`;
  const base = p.name.replace(/\.[^.]*$/, "");
  return (settings.sizes ?? [])
    .filter((s) => s.enabled)
    .map((s) => {
      const long = Math.max(p.width, p.height);
      const k = s.longEdge > 0 && s.longEdge < long ? s.longEdge / long : 1;
      const folder = s.folder?.trim() ? `${outDir}/${s.folder.trim()}` : outDir;
      return {
        path: `${folder}/${base}${s.suffix || (s.longEdge > 0 ? `_${s.longEdge}` : "")}.jpg`,
        size: s.name,
        width: Math.round(p.width * k),
        height: Math.round(p.height * k),
        bytes: Math.round(p.bytes * pr.factor * k * k),
        quality: pr.q,
        ssim: pr.ssim,
      };
    });
}

function runBatch(paths: string[], settings: Settings) {
  const outputDir = settings.delivery?.outputDir?.trim() || `${DIR}/Plumeo`;
  const b: Batch = {
    canceled: false,
    done: 0,
    total: paths.length,
    started: Date.now(),
    summary: { files: paths.length, errors: 0, outputs: 0, before: 0, after: 0, afterAll: 0, seconds: 0, outputDir, canceled: false },
  };
  batch = b;
  emit("processo", { type: "inicio", done: 0, total: b.total } satisfies BatchEvent);
  let next = 0;
  let active = 0;
  const finish = () => {
    b.summary.seconds = (Date.now() - b.started) / 1000;
    b.summary.canceled = b.canceled;
    batch = null;
    emit("processo", { type: "fim", done: b.done, total: b.total, summary: b.summary } satisfies BatchEvent);
  };
  const worker = () => {
    if (b.canceled || next >= paths.length) {
      if (active === 0) finish();
      return;
    }
    const path = paths[next++];
    active++;
    emit("processo", { type: "arquivo", status: "processando", path, done: 0, total: b.total } satisfies BatchEvent);
    setTimeout(() => {
      active--;
      const p = photoAt(path);
      b.done++;
      let ev: BatchEvent;
      if (b.canceled) {
        ev = { type: "arquivo", status: "cancelado", path, before: p?.bytes, done: b.done, total: b.total };
      } else if (!p || p.fails) {
        b.summary.errors++;
        ev = { type: "arquivo", status: "erro", path, message: p?.fails ?? "foto fora da lista", done: b.done, total: b.total };
      } else {
        const outputs = outputsFor(p, settings);
        const after = outputs.reduce((sum, o) => sum + o.bytes, 0);
        const primary = [...outputs].reverse().find((o) => settings.sizes.find((s) => s.name === o.size)?.longEdge === 0) ?? outputs[0];
        b.summary.outputs += outputs.length;
        b.summary.before += p.bytes;
        b.summary.after += primary?.bytes ?? 0;
        b.summary.afterAll += after;
        ev = { type: "arquivo", status: "ok", path, before: p.bytes, after, outputs, done: b.done, total: b.total };
      }
      emit("processo", ev);
      worker();
    }, 380 + Math.round(Math.random() * 420));
  };
  setTimeout(() => {
    worker();
    worker();
  }, 60);
}

// ---- names ----

function exampleName(rename: Rename, fileName: string): string {
  const name = fileName || "IMG_0001.jpg";
  const base = name.replace(/\.[^.]*$/, "");
  if (!rename?.enabled) return `${base}.jpg`;
  const digits = Math.min(8, Math.max(1, rename.digits || 1));
  const out = (rename.pattern || "{nome}")
    .replaceAll("{nome}", base)
    .replaceAll("{n}", String(rename.start ?? 0).padStart(digits, "0"))
    .replaceAll("{texto}", rename.text ?? "")
    .replaceAll("{data}", "2024-06-15")
    .replaceAll("{hora}", "14-32-10")
    .replaceAll("{tamanho}", "Original")
    .replaceAll("{largura}", "4032")
    .replaceAll("{altura}", "3024");
  return `${out || base}.jpg`;
}

// ---- preferences ----

let storedPrefs = "";

function defaults(): Settings {
  return {
    quality: "alta",
    sizes: [
      { enabled: true, name: "Original", longEdge: 0, folder: "", suffix: "" },
      { enabled: false, name: "Web", longEdge: 2048, folder: "Web", suffix: "" },
      { enabled: false, name: "Instagram", longEdge: 1080, folder: "Instagram", suffix: "" },
    ],
    watermark: { enabled: false, png: "", position: "br", scale: 30, margin: 3, opacity: 75 },
    metadata: { mode: "semGPS", artist: "", copyright: "" },
    rename: { enabled: false, pattern: "{nome}", start: 1, digits: 3, text: "" },
    delivery: { outputDir: "", zip: false, zipName: "", openFolder: true },
  };
}

function demoLogo(): string {
  const c = document.createElement("canvas");
  c.width = 600;
  c.height = 160;
  const g = c.getContext("2d");
  if (!g) return "";
  g.fillStyle = "rgba(255,255,255,0.92)";
  g.beginPath();
  g.arc(80, 80, 64, 0, Math.PI * 2);
  g.fill();
  g.font = "700 84px sans-serif";
  g.fillText("ESTÚDIO", 160, 110);
  return c.toDataURL("image/png");
}

// ---- dispatch ----

type Methods = { [M in MethodName]: (args: MethodArgs<M>) => MethodResult<M> };

const methods: Methods = {
  Plataforma: () => "web",
  ConfiguracaoPadrao: () => defaults(),
  CarregarPreferencias: () => storedPrefs,
  SalvarPreferencias: ([text]) => {
    storedPrefs = String(text);
  },
  ExemploNome: ([rename, fileName]) => exampleName(rename, String(fileName ?? "")),
  AdicionarArquivos: () => PHOTOS.map(info),
  AdicionarPasta: () => PHOTOS.map(info),
  Miniatura: ([path]) => {
    const p = photoAt(String(path));
    if (!p) throw new Error("foto fora da lista");
    return thumbnail(p);
  },
  Processar: ([paths, settings]) => {
    if (batch) throw new Error("já existe um lote em andamento");
    if (!Array.isArray(paths) || paths.length === 0) throw new Error("nenhuma foto para processar");
    runBatch(paths, settings);
  },
  Cancelar: () => {
    if (batch) batch.canceled = true;
  },
  AbrirPasta: () => undefined,
  MostrarArquivo: () => undefined,
  EscolherPastaSaida: () => "/home/voce/Fotos/Prontas",
  EscolherLogo: () => demoLogo(),
  Comparar: ([path, presetName]) => {
    const p = photoAt(String(path));
    if (!p) throw new Error("foto fora da lista");
    const name = preset(String(presetName));
    const pr = QUALITY[name];
    const heif = /\.(heic|heif)$/i.test(p.name);
    const result: PreviewResult = {
      original: String(path),
      view: heif ? `${PREVIEW_DIR}/${name}/${p.name}-antes.png` : "",
      compressed: `${PREVIEW_DIR}/${name}/${p.name}.jpg`,
      before: p.bytes,
      after: Math.round(p.bytes * pr.factor),
      quality: pr.q,
      ssim: pr.ssim,
      width: p.width,
      height: p.height,
      preset: name,
    };
    return result;
  },
};

export function call<M extends MethodName>(method: M, args: MethodArgs<M>): Promise<MethodResult<M>> {
  const m = methods[method] as ((args: MethodArgs<M>) => MethodResult<M>) | undefined;
  if (!m) return Promise.resolve(undefined as MethodResult<M>);
  try {
    return Promise.resolve(m(args));
  } catch (e) {
    return Promise.reject(e);
  }
}
