// The footer bar: the error line, the progress, the summary or a hint at the
// left, and the start or stop button at the right.
import { Square, Zap } from "lucide-react";
import { Button } from "./controls";
import { formatBytes, photoCount, savingPercent, savingText, savingTone } from "../logic/format";
import { progressWidth, runningSaving, type BatchState } from "../logic/batch";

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
