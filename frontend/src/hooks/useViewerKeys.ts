// The viewer's keys, ignored when they come from an input element: Escape
// closes, the arrows walk the list within its ends, "z" toggles fit and
// 100 %, and the space bar is held to show the source alone (`holding`).
import { useEffect, useState } from "react";

export interface ViewerKeys {
  onClose: () => void;
  onPrevious?: () => void; // absent on the first photo
  onNext?: () => void; // absent on the last photo
  onToggleZoom: () => void;
}

function isInput(t: EventTarget | null): boolean {
  return t instanceof HTMLElement && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.tagName === "SELECT" || t.isContentEditable);
}

export function useViewerKeys(keys: ViewerKeys): boolean {
  const [holding, setHolding] = useState(false);
  // Made again on every render, so the handlers never act on stale values.
  useEffect(() => {
    const down = (e: KeyboardEvent) => {
      if (isInput(e.target)) return;
      if (e.key === "Escape") keys.onClose();
      else if (e.key === "ArrowRight") keys.onNext?.();
      else if (e.key === "ArrowLeft") keys.onPrevious?.();
      else if (e.key === " ") {
        e.preventDefault();
        setHolding(true);
      } else if (e.key === "z" || e.key === "Z") keys.onToggleZoom();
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
  return holding;
}
