// Shared controls: switch, segmented control, field, text field, slider,
// button. They hold no state; values come in as props, changes go out.
import type { CSSProperties, InputHTMLAttributes, ReactNode } from "react";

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

/** A number field: the typed number, or 0 when it is empty (never clamped). */
export function numberFromInput(text: string): number {
  if (text.trim() === "") return 0;
  const n = Number(text);
  return Number.isFinite(n) ? n : 0;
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
