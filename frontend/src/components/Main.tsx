// The header bar, the photo grid with its cards, the empty state, the drop
// overlay and the footer bar. Pure views: state and actions come as props.
import {
  AlertCircle,
  Ban,
  CheckCircle2,
  Columns2,
  Feather,
  FolderPlus,
  FolderSearch,
  ImageOff,
  ImagePlus,
  Images,
  Loader2,
  Square,
  Trash2,
  X,
  Zap,
} from "lucide-react";
import { Button } from "./controls";
import { formatBytes, photoCount, savingPercent, savingText, savingTone } from "../logic/format";
import { progressWidth, runningSaving, type BatchState } from "../logic/batch";
import type { PhotoEntry } from "../types";

export function BrandTile(props: { size: number }) {
  return (
    <span className="brand-tile" style={{ width: props.size, height: props.size, borderRadius: props.size * 0.28 }}>
      <Feather size={props.size * 0.58} strokeWidth={2.2} />
    </span>
  );
}

export function Header(props: {
  darwin: boolean;
  photos: PhotoEntry[];
  running: boolean;
  onAddFiles: () => void;
  onAddFolder: () => void;
  onCompare: () => void;
  onClear: () => void;
}) {
  const n = props.photos.length;
  const total = props.photos.reduce((sum, p) => sum + (p.bytes || 0), 0);
  return (
    <header className="header drag" style={{ paddingLeft: props.darwin ? 84 : 16 }}>
      <div className="brand">
        <BrandTile size={22} />
        <span className="brand-name">Plumeo</span>
      </div>
      {n > 0 && <span className="count-pill">{`${photoCount(n)} · ${formatBytes(total)}`}</span>}
      <div className="grow" />
      <Button className="h28" icon={<ImagePlus size={15} />} disabled={props.running} onClick={props.onAddFiles}>
        {" Fotos"}
      </Button>
      <Button className="h28" icon={<FolderPlus size={15} />} disabled={props.running} onClick={props.onAddFolder}>
        {" Pasta"}
      </Button>
      {n > 0 && (
        <Button className="h28" icon={<Columns2 size={15} />} title="Comparar antes e depois" onClick={props.onCompare}>
          {" Antes e depois"}
        </Button>
      )}
      {n > 0 && (
        <Button
          variant="subtle"
          className="h28 icon-only"
          icon={<Trash2 size={15} />}
          title="Limpar a lista"
          aria-label="Limpar a lista"
          disabled={props.running}
          onClick={props.onClear}
        />
      )}
    </header>
  );
}

export function EmptyState(props: { onAddFiles: () => void; onAddFolder: () => void }) {
  return (
    <div className="empty-wrap">
      <div className="empty-card pop">
        <div className="empty-brand">
          <span className="empty-glow" />
          <BrandTile size={72} />
        </div>
        <h1 className="empty-title">Arraste suas fotos para cá</h1>
        <p className="empty-text">
          Fotos ou pastas inteiras, em JPEG, PNG ou HEIC (do iPhone). O Plumeo deixa cada uma mais leve sem diferença visível e salva
          numa pasta nova.
        </p>
        <div className="empty-buttons">
          <Button variant="primary" icon={<ImagePlus size={15} />} onClick={props.onAddFiles}>
            {" Escolher fotos"}
          </Button>
          <Button icon={<FolderPlus size={15} />} onClick={props.onAddFolder}>
            {" Escolher pasta"}
          </Button>
        </div>
      </div>
    </div>
  );
}

function CardCaption(props: { p: PhotoEntry }) {
  const p = props.p;
  let line;
  if (p.status === "erro") {
    line = (
      <div className="card-line danger" title={p.message}>
        {p.message}
      </div>
    );
  } else if (p.status === "ok" && p.after !== undefined) {
    const extra = (p.outputs?.length ?? 0) - 1;
    line = (
      <div className="card-line">
        <s className="hint">{formatBytes(p.bytes)}</s>
        {"→"}
        <b className={p.after > p.bytes ? "growth" : "accent"}>{formatBytes(p.after)}</b>
        {extra > 0 && <span className="hint">{`+${extra}`}</span>}
      </div>
    );
  } else {
    const dims = p.width && p.height ? `${p.width}×${p.height} · ` : "";
    line = <div className="card-line hint">{`${dims}${formatBytes(p.bytes)}`}</div>;
  }
  return (
    <div className="card-caption">
      <div className="card-name" title={p.path}>
        {p.name}
      </div>
      {line}
    </div>
  );
}

export function PhotoCard(props: {
  p: PhotoEntry;
  running: boolean;
  onCompare: () => void;
  onRemove: () => void;
  onShow: (path: string) => void;
}) {
  const p = props.p;
  const busy = p.status === "processando";
  const saving = savingPercent(p.bytes, p.after ?? p.bytes);
  const ring = busy ? " busy" : p.status === "erro" ? " failed" : "";
  return (
    <div className={`card pop${ring}`} data-path={p.path} data-status={p.status}>
      <button type="button" className="card-image" title="Comparar antes e depois" onClick={props.onCompare}>
        {p.thumb ? (
          <img src={p.thumb} alt="" className={busy ? "busy" : ""} />
        ) : p.thumb === "" ? (
          <span className="thumb-missing" title="Sem miniatura">
            <ImageOff size={28} />
          </span>
        ) : (
          <span className="shimmer" />
        )}
        {busy && (
          <span className="busy-pill">
            <Loader2 size={13} className="spin" />
            {" Otimizando"}
          </span>
        )}
        {!busy && (
          <span className="hover-compare">
            <Columns2 size={12} />
            {" Antes e depois"}
          </span>
        )}
      </button>
      {p.status === "ok" && (
        <span className={`badge ${saving < 0 ? "badge-growth" : "badge-ok"}`}>
          <CheckCircle2 size={12} />
          {` ${p.after !== undefined && saving !== 0 ? savingText(saving) : "ok"}`}
        </span>
      )}
      {p.status === "erro" && (
        <span className="badge badge-error">
          <AlertCircle size={12} />
          {" Erro"}
        </span>
      )}
      {(p.notProcessed || p.status === "cancelado") && (
        <span className="badge badge-stopped">
          <Ban size={12} />
          {p.notProcessed ? " Não processada" : " Interrompida"}
        </span>
      )}
      <div className="card-actions">
        {p.status === "ok" && p.outputs && p.outputs.length > 0 && (
          <button type="button" className="round-btn" title="Mostrar o arquivo pronto" onClick={() => props.onShow(p.outputs![0].path)}>
            <FolderSearch size={14} />
          </button>
        )}
        {!props.running && (
          <button type="button" className="round-btn" title="Tirar da lista" onClick={props.onRemove}>
            <X size={14} />
          </button>
        )}
      </div>
      <CardCaption p={p} />
    </div>
  );
}

export function DropOverlay() {
  return (
    <div className="drop-overlay">
      <div className="drop-content pop">
        <Images size={44} />
        <span>Solte para adicionar</span>
      </div>
    </div>
  );
}

export function Footer(props: {
  batch: BatchState;
  onStart: () => void;
  onStop: () => void;
  onOpenFolder: (dir: string) => void;
}) {
  const { photos, running, done, total, summary, error } = props.batch;
  let left;
  if (error) {
    left = <div className="footer-error">{error}</div>;
  } else if (running) {
    const sofar = runningSaving(photos);
    left = (
      <div className="progress">
        <div className="progress-line">
          <span>{`Otimizando ${done} de ${total}`}</span>
          {sofar !== null && <span className={sofar < 0 ? "growth" : "accent"}>{`${savingText(sofar)} até agora`}</span>}
        </div>
        <div className="progress-bar">
          <div className="progress-fill" style={{ width: `${progressWidth(done, total)}%` }} />
        </div>
      </div>
    );
  } else if (summary) {
    const saving = savingPercent(summary.before, summary.after);
    left = (
      <div className="summary">
        <span className={`saving-pill ${savingTone(saving)}`}>{savingText(saving)}</span>
        <span className="summary-text">
          {summary.canceled ? "Parado. " : ""}
          {formatBytes(summary.before)}
          {" → "}
          <b>{formatBytes(summary.after)}</b>
          {` em ${Math.round(summary.seconds)}s`}
          {summary.errors > 0 && (
            <>
              {" · "}
              <span className="danger">{`${summary.errors} com erro`}</span>
            </>
          )}
        </span>
        <button type="button" className="text-btn accent" onClick={() => props.onOpenFolder(summary.outputDir)}>
          Abrir pasta
        </button>
      </div>
    );
  } else if (photos.length > 0) {
    left = <div className="footer-text">Pronto para otimizar. As originais não são alteradas.</div>;
  } else {
    left = <div className="footer-text">Adicione fotos para começar.</div>;
  }
  return (
    <footer className="footer">
      <div className="footer-left">{left}</div>
      {running ? (
        <Button variant="danger" className="h40" icon={<Square size={13} fill="currentColor" />} onClick={props.onStop}>
          {" Parar"}
        </Button>
      ) : (
        <Button
          variant="primary"
          className="h40 start-btn"
          icon={<Zap size={15} fill="currentColor" />}
          disabled={photos.length === 0}
          onClick={props.onStart}
        >
          {` Otimizar ${photos.length > 0 ? photoCount(photos.length) : ""}`.trimEnd()}
        </Button>
      )}
    </footer>
  );
}
