// Compression, sizes, metadata, file-name and delivery panels. Each control
// edits one member through the shell's settings updater.
import { Archive, Check, FileText, Folder, Gauge, Plus, Scaling, Tag, Trash2 } from "lucide-react";
import { Panel } from "../components/Panel";
import { Button, Field, NumberField, Segmented, Switch, TextField } from "../components/controls";
import { LONG_EDGE, RENAME_DIGITS, RENAME_START } from "../logic/numbers";
import {
  METADATA_TEXTS,
  PRESETS,
  TOKENS,
  appendToken,
  compressionSubtitle,
  copyrightPlaceholder,
  deliverySubtitle,
  metadataSubtitle,
  renameSubtitle,
  sizesSubtitle,
} from "../logic/texts";
import type { Settings, Size } from "../types";

export type SettingsUpdate = (change: (s: Settings) => Settings) => void;

export function CompressionPanel(props: { settings: Settings; update: SettingsUpdate }) {
  const q = props.settings.quality;
  return (
    <Panel id="compressao" icon={<Gauge size={16} />} title="Compressão" subtitle={compressionSubtitle(q)}>
      <div className="preset-list">
        {PRESETS.map((p) => (
          <button
            key={p.value}
            type="button"
            className={`preset-row${p.value === q ? " selected" : ""}`}
            aria-pressed={p.value === q}
            onClick={() => props.update((s) => ({ ...s, quality: p.value }))}
          >
            <span className="preset-marker">{p.value === q && <Check size={11} strokeWidth={3} />}</span>
            <span className="preset-text">
              <span className="preset-title">
                {p.title}
                {p.value === "alta" && <span className="pill-recommended">recomendado</span>}
              </span>
              <span className="preset-desc">{p.description}</span>
            </span>
          </button>
        ))}
      </div>
    </Panel>
  );
}

export function SizesPanel(props: { settings: Settings; update: SettingsUpdate }) {
  const sizes = props.settings.sizes;
  const edit = (i: number, change: Partial<Size>) =>
    props.update((s) => ({ ...s, sizes: s.sizes.map((z, j) => (j === i ? { ...z, ...change } : z)) }));
  return (
    <Panel id="tamanhos" icon={<Scaling size={16} />} title="Tamanhos" subtitle={sizesSubtitle(sizes)}>
      <div className="size-list">
        {sizes.map((z, i) => (
          <div key={i} className={`size-box${z.enabled ? "" : " disabled"}`} data-size={i}>
            <div className="size-line">
              <Switch checked={z.enabled} label={z.name} onChange={(on) => edit(i, { enabled: on })} />
              <TextField className="size-name" aria-label="Nome do tamanho" value={z.name} onValue={(v) => edit(i, { name: v })} />
              {i > 0 && (
                <button
                  type="button"
                  className="icon-btn remove-size"
                  title="Remover tamanho"
                  onClick={() => props.update((s) => ({ ...s, sizes: s.sizes.filter((_, j) => j !== i) }))}
                >
                  <Trash2 size={14} />
                </button>
              )}
            </div>
            <div className="two-cols">
              <Field label="Lado maior">
                {i === 0 && !z.longEdge ? (
                  <div className="readonly-box">Tamanho original</div>
                ) : (
                  <div className="unit-field">
                    <NumberField
                      label="Lado maior"
                      range={LONG_EDGE}
                      blankZero
                      value={z.longEdge}
                      onChange={(longEdge) => edit(i, { longEdge })}
                    />
                    <span className="unit">px</span>
                  </div>
                )}
              </Field>
              <Field label="Subpasta">
                <TextField aria-label="Subpasta" placeholder="(na raiz)" value={z.folder} onValue={(v) => edit(i, { folder: v })} />
              </Field>
            </div>
          </div>
        ))}
        <Button
          variant="subtle"
          className="full add-size"
          icon={<Plus size={14} />}
          onClick={() =>
            props.update((s) => ({
              ...s,
              sizes: [...s.sizes, { enabled: true, name: "Novo", longEdge: 1600, folder: "Novo", suffix: "" }],
            }))
          }
        >
          {" Adicionar tamanho"}
        </Button>
      </div>
    </Panel>
  );
}

export function MetadataPanel(props: { settings: Settings; update: SettingsUpdate }) {
  const m = props.settings.metadata;
  const set = (change: Partial<Settings["metadata"]>) => props.update((s) => ({ ...s, metadata: { ...s.metadata, ...change } }));
  return (
    <Panel id="metadados" icon={<Tag size={16} />} title="Metadados" subtitle={metadataSubtitle(m.mode)} defaultOpen={false}>
      <Segmented
        options={[
          { value: "remover", label: "Remover" },
          { value: "semGPS", label: "Sem GPS" },
          { value: "manter", label: "Manter" },
        ]}
        value={m.mode}
        onChange={(mode) => set({ mode })}
      />
      <p className="explain">{METADATA_TEXTS[m.mode] ?? METADATA_TEXTS.remover}</p>
      <Field label="Autor" hint="opcional">
        <TextField placeholder="Seu nome" value={m.artist ?? ""} onValue={(artist) => set({ artist })} />
      </Field>
      <Field label="Copyright" hint="opcional">
        <TextField
          placeholder={copyrightPlaceholder(new Date().getFullYear())}
          value={m.copyright ?? ""}
          onValue={(copyright) => set({ copyright })}
        />
      </Field>
    </Panel>
  );
}

export function FileNamesPanel(props: { settings: Settings; update: SettingsUpdate; example: string }) {
  const r = props.settings.rename;
  const set = (change: Partial<Settings["rename"]>) => props.update((s) => ({ ...s, rename: { ...s.rename, ...change } }));
  return (
    <Panel
      id="nomes"
      icon={<FileText size={16} />}
      title="Nome dos arquivos"
      subtitle={renameSubtitle(r, props.example)}
      defaultOpen={false}
      toggle={{ on: !!r.enabled, onChange: (enabled) => set({ enabled }) }}
    >
      <Field label="Padrão">
        <TextField className="mono" aria-label="Padrão" value={r.pattern ?? ""} onValue={(pattern) => set({ pattern })} />
      </Field>
      <div className="chips">
        {TOKENS.map((t) => (
          <button
            key={t.token}
            type="button"
            className="chip"
            title={t.label}
            onClick={() => props.update((s) => ({ ...s, rename: { ...s.rename, pattern: appendToken(s.rename.pattern ?? "", t.token) } }))}
          >
            {`+ ${t.label}`}
          </button>
        ))}
      </div>
      <Field label="Texto" hint="usado em {texto}">
        <TextField placeholder="ex.: casamento-ana-leo" value={r.text ?? ""} onValue={(text) => set({ text })} />
      </Field>
      <div className="two-cols">
        <Field label="Começar em">
          <NumberField label="Começar em" range={RENAME_START} value={r.start} onChange={(start) => set({ start })} />
        </Field>
        <Field label="Dígitos">
          <NumberField label="Dígitos" range={RENAME_DIGITS} value={r.digits} onChange={(digits) => set({ digits })} />
        </Field>
      </div>
      <div className="example-box">
        <div className="example-caption">Exemplo</div>
        <div className="example-name" data-testid="example-name">
          {props.example}
        </div>
      </div>
    </Panel>
  );
}

export function DeliveryPanel(props: { settings: Settings; update: SettingsUpdate; onPickFolder: () => void }) {
  const d = props.settings.delivery;
  const set = (change: Partial<Settings["delivery"]>) => props.update((s) => ({ ...s, delivery: { ...s.delivery, ...change } }));
  return (
    <Panel id="entrega" icon={<Archive size={16} />} title="Entrega" subtitle={deliverySubtitle(d)} defaultOpen={false}>
      <Field label="Salvar em">
        <button type="button" className="folder-btn" onClick={props.onPickFolder}>
          <Folder size={15} />
          {d.outputDir ? (
            <span className="folder-text">{d.outputDir}</span>
          ) : (
            <span className="folder-text placeholder">Pasta "Plumeo" ao lado das fotos</span>
          )}
          <span className="folder-choose">Escolher</span>
        </button>
        {d.outputDir && (
          <button type="button" className="text-btn" onClick={() => set({ outputDir: "" })}>
            Usar a pasta ao lado das fotos
          </button>
        )}
      </Field>
      <div className="switch-row">
        <span>Gerar também um ZIP</span>
        <Switch checked={!!d.zip} label="Gerar também um ZIP" onChange={(zip) => set({ zip })} />
      </div>
      {d.zip && (
        <Field label="Nome do ZIP">
          <TextField placeholder="ex.: Ana e Leo - fotos" value={d.zipName ?? ""} onValue={(zipName) => set({ zipName })} />
        </Field>
      )}
      <div className="switch-row">
        <span>Abrir a pasta ao terminar</span>
        <Switch checked={!!d.openFolder} label="Abrir a pasta ao terminar" onChange={(openFolder) => set({ openFolder })} />
      </div>
    </Panel>
  );
}
