// One photo of the grid: its thumbnail (or a placeholder), status badges,
// hover actions and caption. A pure view: state and actions come as props.
import { AlertCircle, Ban, CheckCircle2, Columns2, FolderSearch, ImageOff, Loader2, X } from "lucide-react";
import { formatBytes, savingPercent, savingText } from "../logic/format";
import type { PhotoEntry } from "../types";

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
