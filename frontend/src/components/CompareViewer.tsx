// The before/after viewer: the source and its compressed version one over
// the other, split by a draggable line (the upper image is clipped, never
// re-encoded), at fit, 100 % or 200 % per device pixel.
import { ChevronLeft, ChevronRight, Loader2, Maximize, X } from "lucide-react";
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { comparar, fileURL } from "../bridge";
import { errorText, formatBytes, formatSSIM, savingPercent, savingText, savingTone } from "../logic/format";
import { PRESETS } from "../logic/texts";
import {
  clampPan,
  geometry,
  gestureKind,
  imageSize,
  isHeif,
  splitAt,
  toggledZoom,
  zoomAbout,
  type Point,
  type View,
  type Zoom,
} from "../logic/viewer";
import type { PhotoEntry, PreviewResult } from "../types";
import { Segmented } from "./controls";

interface Gesture {
  kind: "split" | "pan";
  start: Point;
  startPan: Point;
  moved: boolean;
}

function isInput(t: EventTarget | null): boolean {
  return t instanceof HTMLElement && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.tagName === "SELECT" || t.isContentEditable);
}

export function CompareViewer(props: {
  photos: PhotoEntry[];
  index: number;
  setIndex: (i: number) => void;
  quality: string;
  setQuality: (q: string) => void;
  darwin: boolean;
  onClose: () => void;
}) {
  const photo = props.photos[props.index];
  const [result, setResult] = useState<PreviewResult | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState("");
  const [natural, setNatural] = useState<{ width: number; height: number } | null>(null);
  const [afterLoaded, setAfterLoaded] = useState(false);
  const [split, setSplit] = useState(0.5);
  const [zoom, setZoom] = useState<Zoom>("fit");
  const [pan, setPan] = useState<Point>({ x: 0, y: 0 });
  const [holding, setHolding] = useState(false);
  const [stage, setStage] = useState({ w: 1000, h: 700 });
  const [pressed, setPressed] = useState(false);
  const gesture = useRef<Gesture | null>(null);
  const stageRef = useRef<HTMLDivElement>(null);
  const request = useRef(0);

  // A new comparison for every photo and preset; older answers are dropped.
  useEffect(() => {
    const id = ++request.current;
    setLoading(true);
    setError("");
    setAfterLoaded(false);
    setResult(null);
    comparar(photo.path, props.quality).then(
      (r) => {
        if (request.current !== id) return;
        setResult(r ?? null);
        setLoading(false);
      },
      (e) => {
        if (request.current !== id) return;
        setError(errorText(e));
        setLoading(false);
      },
    );
  }, [photo.path, props.quality]);
  // Closing the viewer makes every outstanding answer stale.
  useEffect(
    () => () => {
      request.current++;
    },
    [],
  );

  useEffect(() => {
    setNatural(null);
    setZoom("fit");
    setPan({ x: 0, y: 0 });
  }, [photo.path]);

  useEffect(() => {
    const el = stageRef.current;
    if (!el) return;
    const measure = () => setStage({ w: el.clientWidth, h: el.clientHeight });
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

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
  useEffect(() => {
    const down = (e: KeyboardEvent) => {
      if (isInput(e.target)) return;
      if (e.key === "Escape") onClose();
      else if (e.key === "ArrowRight") {
        if (index < last) setIndex(index + 1);
      } else if (e.key === "ArrowLeft") {
        if (index > 0) setIndex(index - 1);
      } else if (e.key === " ") {
        e.preventDefault();
        setHolding(true);
      } else if (e.key === "z" || e.key === "Z") {
        setZoomAbout(toggledZoom(zoom));
      }
    };
    const up = (e: KeyboardEvent) => {
      if (e.key === " ") {
        e.preventDefault();
        setHolding(false);
      }
    };
    window.addEventListener("keydown", down);
    window.addEventListener("keyup", up);
    return () => {
      window.removeEventListener("keydown", down);
      window.removeEventListener("keyup", up);
    };
  });

  const local = (e: ReactPointerEvent): Point => {
    const rect = stageRef.current!.getBoundingClientRect();
    return { x: e.clientX - rect.left, y: e.clientY - rect.top };
  };
  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    const p = local(e);
    gesture.current = { kind: gestureKind(p.x, g), start: p, startPan: pan, moved: false };
    setPressed(true);
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const onPointerMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const d = gesture.current;
    if (!d) return;
    const p = local(e);
    const dx = p.x - d.start.x;
    const dy = p.y - d.start.y;
    if (Math.abs(dx) + Math.abs(dy) > 3) d.moved = true;
    if (d.kind === "split") setSplit(splitAt(p.x, g));
    else if (zoom !== "fit" && d.moved) setPan(clampPan({ x: d.startPan.x + dx, y: d.startPan.y + dy }, W, H, g.s, stage.w, stage.h));
  };
  const onPointerUp = (e: ReactPointerEvent<HTMLDivElement>) => {
    const d = gesture.current;
    gesture.current = null;
    setPressed(false);
    if (!d) return;
    if (d.kind === "pan" && !d.moved) {
      if (zoom === "fit") setZoomAbout(1, local(e));
      else setZoomAbout("fit");
    }
  };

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
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={() => {
          gesture.current = null;
          setPressed(false);
        }}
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
