// Shown over the grid while files are dragged over the window.
import { Images } from "lucide-react";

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
