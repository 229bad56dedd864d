// Rows and cards of the settings screens.
import type { ReactNode } from "react";
import { Check, Plus, X } from "lucide-react";
import { ErrorLine, Switch } from "./controls";

export function SettingsGroup({ title, quiet = false, children }: { title: ReactNode; quiet?: boolean; children?: ReactNode }) {
  return (
    <div className="flex flex-col gap-[6px]">
      <p className="m-0 pl-[4px] caption tone-text-quiet">{title}</p>
      <div className="settings-card panel" style={{ opacity: quiet ? 0.55 : 1 }}>{children}</div>
    </div>
  );
}

export function SettingsRow({ icon, title, hint, failed, children }: {
  icon?: ReactNode; title: ReactNode; hint?: ReactNode; failed?: string | null; children?: ReactNode;
}) {
  return (
    <div className="settings-row row px-[16px] py-[12px]">
      {icon ? <span aria-hidden="true" className="tone-text-quiet flex w-[20px]">{icon}</span> : null}
      <div className="flex min-w-0 flex-1 flex-col">
        <span className="text-label">{title}</span>
        {hint ? <span className="text-meta tone-text-quiet">{hint}</span> : null}
        <ErrorLine text={failed} />
      </div>
      {children}
    </div>
  );
}

export function SettingsToggleCard({ icon, title, line, on, onChange, busy = false, failed, label }: {
  icon: ReactNode; title: string; line?: ReactNode; on: boolean; onChange: (on: boolean) => void;
  busy?: boolean; failed?: string | null; label?: string;
}) {
  return (
    <div className="panel pad-16 flex flex-col gap-[6px]">
      <div className="row">
        <span aria-hidden="true" className={on ? "tile lg on" : "tile lg tone-text-quiet"}>{icon}</span>
        <div className="flex min-w-0 flex-1 flex-col">
          <span className="font-medium text-body">{title}</span>
          {line ? <span className="text-meta tone-text-quiet">{line}</span> : null}
        </div>
        <Switch on={on} onChange={onChange} label={label ?? title} disabled={busy} />
      </div>
      {failed ? <div className="pl-[58px]"><ErrorLine text={failed} /></div> : null}
    </div>
  );
}

export function AllowedMark({ label = "Allowed" }: { label?: string }) {
  return (
    <span className="inline-flex items-center gap-[4px] text-meta tone-text-quiet">
      <Check size={14} strokeWidth={2.5} aria-hidden="true" />{label}
    </span>
  );
}

export interface RemovableItem { key: string; name: string; detail?: string }

export function RemovableList({ items, onRemove, add, onAdd, busy = false }: {
  items: RemovableItem[]; onRemove: (key: string) => void; add: string; onAdd: () => void; busy?: boolean;
}) {
  return (
    <div className="flex flex-col gap-[8px] pl-[44px]">
      {items.map((item) => (
        <div key={item.key} className="row">
          <div className="flex min-w-0 flex-1 flex-col">
            <span className="text-label">{item.name}</span>
            {item.detail ? <span className="truncate text-meta tone-text-quiet">{item.detail}</span> : null}
          </div>
          <button type="button" className="control icon-button control-tone" style={{ width: 32, height: 32 }}
            aria-label={`Stop Vorn using ${item.name}`} disabled={busy} onClick={() => onRemove(item.key)}>
            <X size={14} aria-hidden="true" />
          </button>
        </div>
      ))}
      <button type="button" className="control button tone-secondary sm self-start" disabled={busy} onClick={onAdd}>
        <Plus size={14} aria-hidden="true" /><span>{add}</span>
      </button>
    </div>
  );
}
