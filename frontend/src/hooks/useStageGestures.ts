// Pointer gestures on the viewer's stage: pressing near the split line drags
// it, elsewhere pans a zoomed image; a press that never moved is a click
// that zooms to 100 % about the pointer at fit and back to fit otherwise.
import { useRef, useState, type PointerEvent as ReactPointerEvent, type RefObject } from "react";
import { clampPan, gestureKind, splitAt, type Geometry, type Point, type Zoom } from "../logic/viewer";

interface Gesture {
  kind: "split" | "pan";
  start: Point;
  startPan: Point;
  moved: boolean;
}

export interface StageView {
  g: Geometry;
  W: number;
  H: number;
  stage: { w: number; h: number };
  zoom: Zoom;
  pan: Point;
}

export interface StageActions {
  setSplit: (split: number) => void;
  setPan: (pan: Point) => void;
  zoomAbout: (zoom: Zoom, anchor?: Point) => void;
}

export function useStageGestures(stageRef: RefObject<HTMLDivElement | null>, view: StageView, act: StageActions) {
  const gesture = useRef<Gesture | null>(null);
  const [pressed, setPressed] = useState(false);
  const { g, W, H, stage, zoom, pan } = view;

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
    if (d.kind === "split") act.setSplit(splitAt(p.x, g));
    else if (zoom !== "fit" && d.moved) act.setPan(clampPan({ x: d.startPan.x + dx, y: d.startPan.y + dy }, W, H, g.s, stage.w, stage.h));
  };
  const onPointerUp = (e: ReactPointerEvent<HTMLDivElement>) => {
    const d = gesture.current;
    gesture.current = null;
    setPressed(false);
    if (!d) return;
    if (d.kind === "pan" && !d.moved) {
      if (zoom === "fit") act.zoomAbout(1, local(e));
      else act.zoomAbout("fit");
    }
  };
  const onPointerCancel = () => {
    gesture.current = null;
    setPressed(false);
  };
  return { pressed, handlers: { onPointerDown, onPointerMove, onPointerUp, onPointerCancel } };
}
