// The page shell: owns every piece of state, runs start-up, subscriptions,
// thumbnails, the example name and preference saving, and lays out the window.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import * as host from "./bridge";
import { CompareViewer } from "./components/CompareViewer";
import { DropOverlay } from "./components/DropOverlay";
import { EmptyState } from "./components/EmptyState";
import { Footer } from "./components/Footer";
import { Header } from "./components/Header";
import { PhotoCard } from "./components/PhotoCard";
import {
  EMPTY_BATCH,
  addPhotos,
  applyBatchEvent,
  beginBatch,
  clearPhotos,
  dropSolvedRefusal,
  firstEnabledSizeName,
  removePhoto,
  setThumb,
  settingsForBatch,
  startRefusal,
  thumbnailsToRequest,
  type BatchState,
} from "./logic/batch";
import { createDebouncer } from "./logic/debounce";
import { errorText } from "./logic/format";
import { renderTextMark, type MarkCanvas } from "./logic/mark";
import { DEFAULT_STYLE, mergeSettings, mergeStyle, parseStoredPrefs, prefsText } from "./logic/prefs";
import { CompressionPanel, DeliveryPanel, FileNamesPanel, MetadataPanel, SizesPanel } from "./panels/SettingsPanels";
import { WatermarkPanel } from "./panels/WatermarkPanel";
import type { FileInfo, Settings, WmStyle } from "./types";

const newCanvas = () => document.createElement("canvas") as unknown as MarkCanvas;

export function App() {
  const [settings, setSettings] = useState<Settings | null>(null);
  const [wmStyle, setWmStyle] = useState<WmStyle>(DEFAULT_STYLE);
  const [batch, setBatch] = useState<BatchState>(EMPTY_BATCH);
  const [platform, setPlatform] = useState("darwin");
  const [example, setExample] = useState("");
  const [dragOver, setDragOver] = useState(false);
  const [compareIndex, setCompareIndex] = useState<number | null>(null);
  const [loaded, setLoaded] = useState(false);
  const requested = useRef(new Set<string>());
  const dragDepth = useRef(0);
  const hosted = useMemo(() => host.isHosted(), []);

  const mark = useMemo(() => (wmStyle.kind === "logo" ? wmStyle.logo : renderTextMark(wmStyle, newCanvas)), [wmStyle]);

  // Every settings change goes through here; nothing happens before start-up.
  const updateSettings = useCallback((change: (s: Settings) => Settings) => {
    setSettings((s) => (s ? change(s) : s));
  }, []);

  const add = useCallback((files: FileInfo[] | null | undefined) => {
    setBatch((b) => addPhotos(b, files));
  }, []);

  // Start-up, strictly in this order; a failing step leaves only the background.
  useEffect(() => {
    let live = true;
    (async () => {
      const name = await host.plataforma();
      if (!live) return;
      setPlatform(String(name ?? ""));
      const defaults = await host.configuracaoPadrao();
      let stored: Record<string, unknown> | null = null;
      try {
        stored = parseStoredPrefs(await host.carregarPreferencias());
      } catch {
        stored = null;
      }
      if (!live) return;
      setSettings(mergeSettings(defaults, stored));
      setWmStyle(mergeStyle(stored));
      setLoaded(true);
    })().catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);

  // Files dragged over the window: a counter of entries shows the overlay.
  // A window shell that takes drops natively hides them from the page; it
  // then reports the drag itself with "arrastando" (true while files are
  // over the window, false when they leave or are dropped).
  useEffect(
    () =>
      host.subscribe("arrastando", (inside) => {
        dragDepth.current = 0;
        setDragOver(inside === true);
      }),
    [],
  );
  useEffect(() => {
    const hasFiles = (e: DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes("Files");
    const enter = (e: DragEvent) => {
      if (!hasFiles(e)) return;
      dragDepth.current++;
      setDragOver(true);
    };
    const leave = () => {
      dragDepth.current = Math.max(0, dragDepth.current - 1);
      if (dragDepth.current === 0) setDragOver(false);
    };
    const over = (e: DragEvent) => e.preventDefault();
    const drop = (e: DragEvent) => {
      e.preventDefault();
      dragDepth.current = 0;
      setDragOver(false);
    };
    window.addEventListener("dragenter", enter);
    window.addEventListener("dragleave", leave);
    window.addEventListener("dragover", over);
    window.addEventListener("drop", drop);
    return () => {
      window.removeEventListener("dragenter", enter);
      window.removeEventListener("dragleave", leave);
      window.removeEventListener("dragover", over);
      window.removeEventListener("drop", drop);
    };
  }, []);

  // Host events, made again whenever the sizes change so that the handler
  // always reads the first enabled size of the current settings.
  const sizes = settings?.sizes;
  useEffect(() => {
    const firstSize = firstEnabledSizeName(sizes);
    const offDrop = host.subscribe("arquivos-soltos", (files) => {
      dragDepth.current = 0;
      setDragOver(false);
      add(files);
    });
    const offBatch = host.subscribe("processo", (ev) => setBatch((b) => applyBatchEvent(b, ev, firstSize)));
    return () => {
      offDrop();
      offBatch();
    };
  }, [sizes, add]);

  // Thumbnails, at most three new requests per change of the list.
  useEffect(() => {
    for (const path of thumbnailsToRequest(batch.photos, requested.current)) {
      requested.current.add(path);
      host.miniatura(path).then(
        (url) => setBatch((b) => setThumb(b, path, typeof url === "string" ? url : "")),
        () => setBatch((b) => setThumb(b, path, "")),
      );
    }
  }, [batch.photos]);

  // The example name follows the renaming settings and the first photo.
  const rename = settings?.rename;
  const firstName = batch.photos[0]?.name;
  useEffect(() => {
    if (!rename) return;
    host.exemploNome(rename, firstName ?? "IMG_0001.jpg").then(
      (name) => setExample(String(name ?? "")),
      () => undefined,
    );
  }, [rename, firstName]);

  // A refusal of the page's own leaves the footer once its cause is gone.
  useEffect(() => {
    if (settings) setBatch((b) => dropSolvedRefusal(b, settings, mark, wmStyle.kind));
  }, [settings, mark, wmStyle.kind]);

  // Preferences, 400 ms after the last change.
  const saver = useMemo(() => createDebouncer<string>(400, (text) => void host.salvarPreferencias(text).catch(() => undefined)), []);
  useEffect(() => {
    if (loaded && settings) saver.schedule(prefsText(settings, wmStyle));
  }, [loaded, settings, wmStyle, saver]);

  if (!settings) return <div className="app-bg" style={{ height: "100%" }} />;

  const darwin = platform === "darwin";
  const { photos, running } = batch;

  const addFrom = (ask: () => Promise<FileInfo[] | null>) => () => {
    ask().then(add, () => undefined);
  };
  // A file manager that cannot be started says why in the footer.
  const toErrorLine = (e: unknown) => setBatch((b) => ({ ...b, error: errorText(e) }));
  const clear = () => {
    requested.current.clear();
    setBatch(clearPhotos);
  };
  const remove = (path: string) => {
    requested.current.delete(path);
    setBatch((b) => removePhoto(b, path));
  };
  const start = () => {
    if (photos.length === 0) return;
    const refusal = startRefusal(settings, mark, wmStyle.kind);
    if (refusal) {
      setBatch((b) => ({ ...b, error: refusal }));
      return;
    }
    const paths = photos.map((p) => p.path);
    setBatch(beginBatch);
    host.processar(paths, settingsForBatch(settings, mark)).catch((e) => setBatch((b) => ({ ...b, running: false, error: errorText(e) })));
  };
  const pickFolder = () => {
    host.escolherPastaSaida().then(
      (dir) => {
        if (dir) updateSettings((s) => ({ ...s, delivery: { ...s.delivery, outputDir: dir } }));
      },
      () => undefined,
    );
  };
  const pickLogo = () => {
    host.escolherLogo().then(
      (logo) => {
        if (logo) setWmStyle((w) => ({ ...w, kind: "logo", logo }));
      },
      () => undefined,
    );
  };
  const firstThumb = photos.find((p) => p.thumb)?.thumb ?? "";
  const compareOpen = compareIndex !== null && compareIndex >= 0 && compareIndex < photos.length;

  return (
    <div className={`app app-bg drop-area${hosted ? "" : " browser"}`}>
      <Header
        darwin={darwin}
        photos={photos}
        running={running}
        onAddFiles={addFrom(host.adicionarArquivos)}
        onAddFolder={addFrom(host.adicionarPasta)}
        onCompare={() => setCompareIndex(0)}
        onClear={clear}
      />
      <div className="body-row">
        <main className="main">
          <div className="main-scroll scroll">
            {photos.length === 0 ? (
              <EmptyState onAddFiles={addFrom(host.adicionarArquivos)} onAddFolder={addFrom(host.adicionarPasta)} />
            ) : (
              <div className="grid">
                {photos.map((p, i) => (
                  <PhotoCard
                    key={p.path}
                    p={p}
                    running={running}
                    onCompare={() => setCompareIndex(i)}
                    onRemove={() => remove(p.path)}
                    onShow={(path) => void host.mostrarArquivo(path).catch(toErrorLine)}
                  />
                ))}
              </div>
            )}
          </div>
          {dragOver && <DropOverlay />}
          <Footer
            batch={batch}
            onStart={start}
            onStop={() => void host.cancelar().catch(() => undefined)}
            onOpenFolder={(dir) => void host.abrirPasta(dir).catch(toErrorLine)}
          />
        </main>
        <aside className="sidebar sidebar-bg scroll">
          <CompressionPanel settings={settings} update={updateSettings} />
          <SizesPanel settings={settings} update={updateSettings} />
          <WatermarkPanel
            settings={settings}
            update={updateSettings}
            wmStyle={wmStyle}
            setStyle={setWmStyle}
            mark={mark}
            thumb={firstThumb}
            onPickLogo={pickLogo}
          />
          <MetadataPanel settings={settings} update={updateSettings} />
          <FileNamesPanel settings={settings} update={updateSettings} example={example} />
          <DeliveryPanel settings={settings} update={updateSettings} onPickFolder={pickFolder} />
        </aside>
      </div>
      {compareOpen && (
        <CompareViewer
          photos={photos}
          index={compareIndex!}
          setIndex={setCompareIndex}
          quality={settings.quality}
          setQuality={(quality) => updateSettings((s) => ({ ...s, quality }))}
          darwin={darwin}
          onClose={() => setCompareIndex(null)}
        />
      )}
    </div>
  );
}
