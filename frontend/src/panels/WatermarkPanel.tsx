// The watermark panel: text or logo mark, placement grid, size, opacity and
// margin, and a live preview of the mark on the first listed photo.
import { Image as ImageIcon, ImagePlus, Stamp, Upload } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Panel } from "../components/Panel";
import { useElementSize } from "../hooks/useElementSize";
import { Button, Field, Segmented, Slider, Switch, TextField } from "../components/controls";
import { previewLayout } from "../logic/markPreview";
import { FONTS } from "../logic/prefs";
import { watermarkSubtitle } from "../logic/texts";
import type { Settings, Watermark, WmPosition, WmStyle } from "../types";
import type { SettingsUpdate } from "./SettingsPanels";

const POSITIONS: readonly WmPosition[] = ["tl", "tc", "tr", "ml", "mc", "mr", "bl", "bc", "br"];
const SWATCHES = ["#ffffff", "#111111", "#3ddc97", "#e9c46a"];

function useNaturalSize(src: string): { w: number; h: number } | null {
  const [size, setSize] = useState<{ w: number; h: number } | null>(null);
  useEffect(() => {
    setSize(null);
    if (!src) return;
    let live = true;
    const img = new Image();
    img.onload = () => live && setSize({ w: img.naturalWidth, h: img.naturalHeight });
    img.src = src;
    return () => {
      live = false;
    };
  }, [src]);
  return size;
}

function MarkPreview(props: { thumb: string; mark: string; wm: Watermark }) {
  const ref = useRef<HTMLDivElement>(null);
  const box = useElementSize(ref, { w: 0, h: 0 });
  const thumbSize = useNaturalSize(props.thumb);
  const markSize = useNaturalSize(props.mark);
  if (!props.thumb) {
    return (
      <div className="wm-preview empty" ref={ref}>
        <ImageIcon size={22} />
        <span>Adicione fotos para ver a prévia</span>
      </div>
    );
  }
  const L = previewLayout({
    boxW: box.w,
    boxH: box.h,
    thumbAspect: thumbSize ? thumbSize.w / thumbSize.h : null,
    markW: markSize?.w ?? 0,
    markH: markSize?.h ?? 0,
    scale: props.wm.scale,
    margin: props.wm.margin,
    position: props.wm.position,
  });
  return (
    <div className="wm-preview" ref={ref}>
      <div className="wm-frame" style={{ width: L.P, height: L.M }}>
        <img className="wm-photo" alt="" src={props.thumb} />
        {props.mark && markSize && (
          <img
            className="wm-mark"
            alt=""
            src={props.mark}
            style={{ left: L.left, top: L.top, width: L.g, height: L.h, opacity: props.wm.opacity / 100 }}
          />
        )}
      </div>
    </div>
  );
}

export function WatermarkPanel(props: {
  settings: Settings;
  update: SettingsUpdate;
  wmStyle: WmStyle;
  setStyle: (change: (w: WmStyle) => WmStyle) => void;
  mark: string;
  thumb: string;
  onPickLogo: () => void;
}) {
  const wm = props.settings.watermark;
  const st = props.wmStyle;
  const setWm = (change: Partial<Watermark>) => props.update((s) => ({ ...s, watermark: { ...s.watermark, ...change } }));
  const setSt = (change: Partial<WmStyle>) => props.setStyle((w) => ({ ...w, ...change }));
  return (
    <Panel
      id="marca"
      icon={<Stamp size={16} />}
      title="Marca d'água"
      subtitle={watermarkSubtitle(!!wm.enabled, st)}
      defaultOpen={false}
      toggle={{ on: !!wm.enabled, onChange: (enabled) => setWm({ enabled }) }}
    >
      <MarkPreview thumb={props.thumb} mark={props.mark} wm={wm} />
      <Segmented
        options={[
          { value: "texto", label: "Texto" },
          { value: "logo", label: "Logo" },
        ]}
        value={st.kind}
        onChange={(kind) => setSt({ kind })}
      />
      {st.kind !== "logo" ? (
        <>
          <Field label="Texto">
            <TextField placeholder="© Seu Nome Fotografia" value={st.text} onValue={(text) => setSt({ text })} />
          </Field>
          <Field label="Fonte">
            <div className="font-grid">
              {FONTS.map((f) => (
                <button
                  key={f.label}
                  type="button"
                  className={`font-btn${f.label === st.font ? " selected" : ""}`}
                  style={{ fontFamily: f.stack }}
                  onClick={() => setSt({ font: f.label })}
                >
                  {f.label}
                </button>
              ))}
            </div>
          </Field>
          <div className="weight-color-row">
            <Field label="Peso">
              <Segmented
                options={[
                  { value: "300", label: "Leve" },
                  { value: "500", label: "Normal" },
                  { value: "700", label: "Forte" },
                ]}
                value={String(st.weight)}
                onChange={(v) => setSt({ weight: Number(v) })}
              />
            </Field>
            <Field label="Cor">
              <div className="swatches">
                {SWATCHES.map((c) => (
                  <button
                    key={c}
                    type="button"
                    title={c}
                    className={`swatch${c === st.color ? " selected" : ""}`}
                    style={{ background: c }}
                    onClick={() => setSt({ color: c })}
                  />
                ))}
                <label className="swatch rainbow" title="Outra cor">
                  <input type="color" aria-label="Outra cor" value={st.color} onChange={(e) => setSt({ color: e.target.value })} />
                </label>
              </div>
            </Field>
          </div>
          <div className="switch-row">
            <span>Sombra suave (lê melhor em fundo claro)</span>
            <Switch checked={!!st.shadow} label="Sombra suave (lê melhor em fundo claro)" onChange={(shadow) => setSt({ shadow })} />
          </div>
        </>
      ) : (
        <>
          <div className="logo-row">
            <div className="logo-tile">{st.logo ? <img src={st.logo} alt="" /> : <ImagePlus size={18} />}</div>
            <Button icon={<Upload size={14} />} onClick={props.onPickLogo}>
              {st.logo ? "Trocar logo" : "Escolher logo"}
            </Button>
          </div>
          <p className="hint-small">PNG com fundo transparente fica melhor.</p>
        </>
      )}
      <Field label="Posição">
        <div className="pos-grid">
          {POSITIONS.map((p) => (
            <button
              key={p}
              type="button"
              title={p}
              className={`pos-cell${p === wm.position ? " selected" : ""}`}
              onClick={() => setWm({ position: p })}
            >
              <span className="dot" />
            </button>
          ))}
        </div>
      </Field>
      <Field label="Tamanho">
        <Slider label="Tamanho" min={5} max={100} step={1} value={wm.scale} onChange={(scale) => setWm({ scale })} />
      </Field>
      <Field label="Opacidade">
        <Slider label="Opacidade" min={10} max={100} step={1} value={wm.opacity} onChange={(opacity) => setWm({ opacity })} />
      </Field>
      <Field label="Margem">
        <Slider label="Margem" min={0} max={12} step={0.5} value={wm.margin} onChange={(margin) => setWm({ margin })} />
      </Field>
    </Panel>
  );
}
