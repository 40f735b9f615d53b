// A settings panel: a header button (icon chip, title, subtitle, chevron), an
// optional switch at its right, and a body that opens and closes locally.
import { ChevronDown } from "lucide-react";
import { useState, type ReactNode } from "react";
import { Switch } from "./controls";

export function Panel(props: {
  icon: ReactNode;
  title: string;
  subtitle?: string;
  defaultOpen?: boolean;
  toggle?: { on: boolean; onChange: (on: boolean) => void };
  children: ReactNode;
  id?: string;
}) {
  const [open, setOpen] = useState(props.defaultOpen ?? true);
  const active = !props.toggle || props.toggle.on;
  return (
    <section className="panel" data-panel={props.id} data-open={open}>
      <div className="panel-head">
        <button type="button" className="panel-toggle" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
          <span className={`panel-chip${active ? " active" : ""}`}>{props.icon}</span>
          <span className="panel-titles">
            <span className="panel-title">{props.title}</span>
            {props.subtitle !== undefined && <span className="panel-subtitle">{props.subtitle}</span>}
          </span>
          <ChevronDown size={16} className={`panel-chevron${open ? "" : " closed"}`} />
        </button>
        {props.toggle && <Switch checked={props.toggle.on} label={props.title} onChange={props.toggle.onChange} />}
      </div>
      {open && (
        // The dimming sits inside the animated body, so that pop's opacity
        // never overrides it.
        <div className="panel-body pop">
          <div className={`panel-items${active ? "" : " dimmed"}`}>{props.children}</div>
        </div>
      )}
    </section>
  );
}
