// The before/after viewer: the source and its compressed version one over
// the other, split by a draggable line (the upper image is clipped, never
// re-encoded), at fit, 100 % or 200 % per device pixel. The comparison, the
// stage's gestures and the keys live in hooks/; the geometry in logic/viewer.
import { ChevronLeft, ChevronRight, Loader2, Maximize, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { fileURL } from "../bridge";
import { useComparison } from "../hooks/useComparison";
import { useElementSize } from "../hooks/useElementSize";
import { useStageGestures } from "../hooks/useStageGestures";
import { useViewerKeys } from "../hooks/useViewerKeys";
import { formatBytes, formatSSIM, savingPercent, savingText, savingTone } from "../logic/format";
import { PRESETS } from "../logic/texts";
import { geometry, imageSize, isHeif, toggledZoom, zoomAbout, type Point, type View, type Zoom } from "../logic/viewer";
import type { PhotoEntry, Preset } from "../types";
import { Segmented } from "./controls";

export function CompareViewer(props: {
  photos: PhotoEntry[];
  index: number;
  setIndex: (i: number) => void;
  quality: Preset;
  setQuality: (q: Preset) => void;
  darwin: boolean;
  onClose: () => void;
}) {
  const photo = props.photos[props.index];
  const { result, loading, error, afterLoaded, setAfterLoaded } = useComparison(photo.path, props.quality);
  const [natural, setNatural] = useState<{ width: number; height: number } | null>(null);
  const [split, setSplit] = useState(0.5);
  const [zoom, setZoom] = useState<Zoom>("fit");
  const [pan, setPan] = useState<Point>({ x: 0, y: 0 });
  const stageRef = useRef<HTMLDivElement>(null);
  const stage = useElementSize(stageRef, { w: 1000, h: 700 });

  // Another photo starts at fit; the split position stays.
  useEffect(() => {
    setNatural(null);
    setZoom("fit");
    setPan({ x: 0, y: 0 });
  }, [photo.path]);

  const r = window.devicePixelRatio || 1;
  const { W, H } = imageSize(natural, result, photo);
  const view: View = { W, H, stageW: stage.w, stageH: stage.h, r, zoom, pan, split };
  const g = geometry(view);

  const setZoomAbout = (z: Zoom, anchor?: Point) => {
    const next = zoomAbout(view, z, anchor);
    setZoom(next.zoom);
    setPan(next.pan);
  };

  const last = props.photos.length - 1;
  const { index, setIndex, onClose } = props;
  const holding = useViewerKeys({
    onClose,
    onPrevious: index > 0 ? () => setIndex(index - 1) : undefined,
    onNext: index < last ? () => setIndex(index + 1) : undefined,
    onToggleZoom: () => setZoomAbout(toggledZoom(zoom)),
  });
  const { pressed, handlers } = useStageGestures(stageRef, { g, W, H, stage, zoom, pan }, { setSplit, setPan, zoomAbout: setZoomAbout });

  const showBefore = !isHeif(photo.path) || !!result?.view;
  const beforeSrc = result?.view ? fileURL(result.view) : fileURL(photo.path);
  const imgStyle = {
    left: g.left,
    top: g.top,
    width: g.drawnW,
    height: g.drawnH,
    imageRendering: g.pixelated ? ("pixelated" as const) : ("auto" as const),
  };
  const clipLeft = g.splitX < 0 ? 0 : Math.max(0, g.splitX - g.left);
  const busy = loading || (!!result && !afterLoaded);
  const cursor = zoom === "fit" ? "zoom-in" : pressed ? "grabbing" : "grab";

  return (
    <div className="viewer" role="dialog" aria-label="Antes e depois">
      <div className="viewer-header drag" style={{ paddingLeft: props.darwin ? 84 : 16 }}>
        <button type="button" className="icon-btn no-drag" title="Fechar (Esc)" onClick={onClose}>
          <X size={18} />
        </button>
        <div className="viewer-nav no-drag">
          <button type="button" className="icon-btn" title="Anterior (←)" disabled={index === 0} onClick={() => setIndex(index - 1)}>
            <ChevronLeft size={18} />
          </button>
          <button type="button" className="icon-btn" title="Próxima (→)" disabled={index >= last} onClick={() => setIndex(index + 1)}>
            <ChevronRight size={18} />
          </button>
        </div>
        <div className="viewer-title">
          <div className="viewer-name">{photo.name}</div>
          <div className="viewer-sub">{`${index + 1} de ${props.photos.length} · ${W}×${H}`}</div>
        </div>
        <div className="grow" />
        <Segmented
          className="viewer-presets"
          style={{ width: 340 }}
          options={PRESETS.map((p) => ({ value: p.value, label: p.title }))}
          value={props.quality}
          onChange={props.setQuality}
        />
      </div>
      <div
        ref={stageRef}
        className="viewer-stage"
        style={{ cursor }}
        {...handlers}
        onDoubleClick={(e) => e.preventDefault()}
        data-zoom={String(zoom)}
        data-split={split.toFixed(4)}
        data-scale={g.s.toFixed(4)}
      >
        {showBefore && (
          <img
            key={beforeSrc}
            className="viewer-img before"
            alt=""
            draggable={false}
            src={beforeSrc}
            style={imgStyle}
            onLoad={(e) => setNatural({ width: e.currentTarget.naturalWidth, height: e.currentTarget.naturalHeight })}
          />
        )}
        {result && (
          <img
            key={result.compressed}
            className="viewer-img after"
            alt=""
            draggable={false}
            src={fileURL(result.compressed)}
            style={{ ...imgStyle, clipPath: `inset(0 0 0 ${clipLeft}px)`, opacity: holding ? 0 : 1 }}
            onLoad={() => setAfterLoaded(true)}
          />
        )}
        {!holding && (
          <div className="split-line" style={{ left: g.splitX }}>
            <span className="split-handle">
              <ChevronLeft size={12} />
              <ChevronRight size={12} />
            </span>
          </div>
        )}
        <div className="corner-pill left">
          <span className="chip-before">Antes</span>
          <span>
            {"Original · "}
            <b>{formatBytes(photo.bytes)}</b>
          </span>
        </div>
        <div className="corner-pill right">
          {busy ? (
            <span className="status">
              <Loader2 size={13} className="spin" />
              {" Otimizando…"}
            </span>
          ) : result ? (
            <span className="status">
              {"Plumeo · "}
              <b>{formatBytes(result.after)}</b>
            </span>
          ) : (
            <span className="status danger">Erro</span>
          )}
          <span className="chip-after">Depois</span>
        </div>
        {!holding && g.splitX - g.left > 90 && (
          <span className="side-pill before" style={{ right: stage.w - g.splitX + 12 }}>
            ← Antes
          </span>
        )}
        {!holding && g.left + g.drawnW - g.splitX > 90 && (
          <span className="side-pill after" style={{ left: g.splitX + 12 }}>
            Depois →
          </span>
        )}
        {holding && <span className="holding-pill">Antes (original)</span>}
        {error && <span className="error-pill">{error}</span>}
      </div>
      <div className="viewer-footer">
        {result ? (
          <div className="viewer-stats">
            <span className={`saving-pill ${savingTone(savingPercent(result.before, result.after))}`}>
              {savingText(savingPercent(result.before, result.after))}
            </span>
            <span>
              {formatBytes(result.before)}
              {" → "}
              <b>{formatBytes(result.after)}</b>
            </span>
            <span className="hint">
              {result.quality > 0
                ? `qualidade JPEG ${result.quality} · SSIM ${formatSSIM(result.ssim)}`
                : "já estava otimizada: mantida sem recomprimir"}
            </span>
          </div>
        ) : (
          <div className="viewer-stats hint">{loading ? "Calculando a melhor compressão para esta foto…" : ""}</div>
        )}
        <div className="grow" />
        <span className="viewer-tip">Arraste a linha · clique para 100% · segure espaço para ver a original</span>
        <div className="segmented zoom-group" role="group">
          <button type="button" title="Ajustar à janela" className={zoom === "fit" ? "selected" : ""} onClick={() => setZoomAbout("fit")}>
            <Maximize size={13} />
          </button>
          <button type="button" title="Zoom 100%" className={zoom === 1 ? "selected" : ""} onClick={() => setZoomAbout(1)}>
            100%
          </button>
          <button type="button" title="Zoom 200%" className={zoom === 2 ? "selected" : ""} onClick={() => setZoomAbout(2)}>
            200%
          </button>
        </div>
      </div>
    </div>
  );
}
