// Shared controls: switch, segmented control, field, text field, slider,
// button. They hold no state; values come in as props, changes go out.
import { useState, type CSSProperties, type InputHTMLAttributes, type ReactNode } from "react";
import { wholeNumber, type NumberRange } from "../logic/numbers";

export function Switch(props: { checked: boolean; label: string; onChange: (on: boolean) => void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={props.checked}
      aria-label={props.label}
      className={`switch no-drag${props.checked ? " on" : ""}`}
      onClick={(e) => {
        e.stopPropagation();
        props.onChange(!props.checked);
      }}
    >
      <span className="knob" />
    </button>
  );
}

export function Segmented<T extends string>(props: {
  options: ReadonlyArray<{ value: T; label: ReactNode; title?: string }>;
  value: string;
  onChange: (v: T) => void;
  className?: string;
  style?: CSSProperties;
}) {
  return (
    <div className={`segmented no-drag ${props.className ?? ""}`} style={props.style} role="group">
      {props.options.map((o) => (
        <button
          key={o.value}
          type="button"
          title={o.title}
          className={`no-drag${o.value === props.value ? " selected" : ""}`}
          aria-pressed={o.value === props.value}
          onClick={() => props.onChange(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export function Field(props: { label: string; hint?: string; children: ReactNode; className?: string }) {
  return (
    <div className={`field ${props.className ?? ""}`}>
      <div className="field-label">
        <span>{props.label}</span>
        {props.hint !== undefined && <span className="field-hint">{props.hint}</span>}
      </div>
      {props.children}
    </div>
  );
}

export function TextField(props: InputHTMLAttributes<HTMLInputElement> & { onValue?: (v: string) => void }) {
  const { onValue, className, ...rest } = props;
  return (
    <input
      type="text"
      spellCheck={false}
      {...rest}
      className={`text-field ${className ?? ""}`}
      onChange={(e) => onValue?.(e.target.value)}
    />
  );
}

/**
 * A number field over a whole-number setting. While it has the focus it shows
 * what is typed and hands on each change rounded and clamped to `range`; on
 * leaving it shows the setting again. `blankZero` shows 0 as an empty field.
 */
export function NumberField(props: {
  value: number;
  range: NumberRange;
  label: string;
  blankZero?: boolean;
  onChange: (n: number) => void;
}) {
  const [draft, setDraft] = useState<string | null>(null);
  const shown = props.blankZero && !props.value ? "" : String(props.value ?? 0);
  return (
    <input
      type="number"
      className="text-field"
      aria-label={props.label}
      min={props.range.min}
      max={props.range.max}
      step={1}
      value={draft ?? shown}
      onChange={(e) => {
        setDraft(e.target.value);
        props.onChange(wholeNumber(e.target.value, props.range));
      }}
      onBlur={() => setDraft(null)}
    />
  );
}

export function Slider(props: {
  value: number;
  min: number;
  max: number;
  step: number;
  suffix?: string;
  label: string;
  onChange: (v: number) => void;
}) {
  const fill = ((props.value - props.min) / (props.max - props.min)) * 100;
  return (
    <div className="slider">
      <input
        type="range"
        aria-label={props.label}
        min={props.min}
        max={props.max}
        step={props.step}
        value={props.value}
        style={{ "--fill": `${Math.min(100, Math.max(0, fill))}%` } as CSSProperties}
        onChange={(e) => props.onChange(Number(e.target.value))}
      />
      <span className="slider-value">
        {String(props.value)}
        {props.suffix ?? "%"}
      </span>
    </div>
  );
}

export type ButtonVariant = "primary" | "ghost" | "subtle" | "danger";

export function Button(
  props: {
    variant?: ButtonVariant;
    icon?: ReactNode;
    children?: ReactNode;
    className?: string;
  } & Omit<React.ButtonHTMLAttributes<HTMLButtonElement>, "className">,
) {
  const { variant = "ghost", icon, children, className, ...rest } = props;
  return (
    <button type="button" {...rest} className={`btn btn-${variant} no-drag ${className ?? ""}`}>
      {icon}
      {children}
    </button>
  );
}
