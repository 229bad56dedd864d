// Vorn's senses outside any task: the header's senses button with its
// popover, and the side panel's "Senses" rows.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { Ear, Eye, Volume2 } from "lucide-react";
import { Button, Switch } from "../../kit";
import type { HeardPresence } from "../live/presences";
import type { PageFrame } from "../live/schema";
import {
  earliestEnd, kSenseOrder, minutesSeconds, presenceText, senseKinds, sensesLabel, sensesName, senseTitle, toggleLabel, type SenseKind,
} from "./senses";

type Device = { id: string; name?: string; kind?: string };
type Send = (frame: PageFrame) => boolean;

const kIcons: Record<SenseKind, typeof Ear> = { hear: Ear, see: Eye, speak: Volume2 };

/** Now, moved every second while `on`. Turned on, or given a new `end`, it is read again before the screen
 * shows it: a countdown from a report heard after the last tick would start up to a second too long. */
function useSecondClock(on: boolean, end: number | null): number {
  const [now, setNow] = useState(() => Date.now());
  useLayoutEffect(() => {
    if (!on) return undefined;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1_000);
    return () => clearInterval(timer);
  }, [on, end]);
  return now;
}

export function SensesButton({ presences, devices, send }: { presences: readonly HeardPresence[]; devices: readonly Device[]; send: Send }) {
  const own = presences.filter((p) => p.task === null);
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const end = earliestEnd(own);
  const now = useSecondClock(open && end !== null, end);
  useEffect(() => {
    if (!open) return undefined;
    const away = (event: PointerEvent) => { if (!box.current?.contains(event.target as Node)) setOpen(false); };
    const key = (event: KeyboardEvent) => { if (event.key === "Escape") setOpen(false); };
    document.addEventListener("pointerdown", away);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("pointerdown", away);
      document.removeEventListener("keydown", key);
    };
  }, [open]);
  useEffect(() => { if (own.length === 0) setOpen(false); }, [own.length]);
  if (own.length === 0) return null;
  const kinds = senseKinds(own);
  return (
    <div ref={box} className="relative">
      <button type="button" aria-label={sensesLabel(own)} aria-expanded={open} onClick={() => setOpen(!open)}
        className="control chip flex items-center gap-[4px]">
        {kinds.map((kind) => {
          const Icon = kIcons[kind];
          const shut = own.filter((p) => p.kind === kind).every((p) => p.shut);
          return <Icon key={kind} size={14} aria-hidden="true" className={shut ? "opacity-40" : undefined} />;
        })}
      </button>
      {open ? (
        <div role="dialog" aria-label="Vorn is with you"
          className="panel shadow-float absolute right-0 top-[40px] z-30 flex w-[280px] flex-col gap-[10px] pad-16">
          <h3 className="m-0 text-label font-semibold">Vorn is with you</h3>
          {end !== null ? (
            <p className="m-0 text-meta tone-text-quiet">Ends by itself in {minutesSeconds(end - now)} if Vorn isn't needed</p>
          ) : null}
          {kSenseOrder.filter((kind) => kinds.includes(kind)).map((kind) => {
            const mine = own.filter((p) => p.kind === kind);
            const on = mine.some((p) => !p.shut);
            return (
              <div key={kind} className="flex items-center justify-between gap-[10px]">
                <span className="flex flex-col">
                  <span className="text-label">{senseTitle(kind)}</span>
                  <span className="text-meta tone-text-quiet">{presenceText(mine[0]!, devices)}</span>
                </span>
                <Switch on={on} label={senseTitle(kind)}
                  onChange={(next) => { for (const p of mine) send({ type: "shut", presence: p.presence, kind: p.kind, shut: !next }); }} />
              </div>
            );
          })}
          <Button size="sm" tone="secondary" label="End" onClick={() => {
            for (const p of own) send({ type: "leave", presence: p.presence });
            setOpen(false);
          }} />
        </div>
      ) : null}
    </div>
  );
}

/** A task's senses as small icons, named "Hearing and Seeing". */
export function SenseIcons({ kinds }: { kinds: readonly SenseKind[] }) {
  if (kinds.length === 0) return null;
  return (
    <span data-senses={sensesName(kinds)} title={sensesName(kinds)} className="flex flex-none items-center gap-[3px] tone-text-quiet">
      {kinds.map((kind) => { const Icon = kIcons[kind]; return <Icon key={kind} size={13} aria-hidden="true" />; })}
    </span>
  );
}

export function SensesRows({ presences, devices, send }: { presences: readonly HeardPresence[]; devices: readonly Device[]; send: Send }) {
  const own = [...presences.filter((p) => p.task === null)]
    .sort((a, b) => kSenseOrder.indexOf(a.kind) - kSenseOrder.indexOf(b.kind));
  const now = useSecondClock(own.some((p) => p.endsAt !== null), earliestEnd(own));
  if (own.length === 0) return <p className="m-0 text-meta tone-text-quiet">Not hearing, seeing or speaking</p>;
  return (
    <ul className="m-0 flex list-none flex-col gap-[6px] p-0">
      {own.map((p) => (
        <li key={p.presence} className="flex items-center gap-[8px] text-label">
          <span className="min-w-0 flex-1">{presenceText(p, devices)}</span>
          {p.endsAt !== null ? <span className="text-meta tone-text-quiet">{minutesSeconds(p.endsAt - now)} left</span> : null}
          {p.on !== "call" ? (
            <button type="button" className="control text-meta underline"
              onClick={() => send({ type: "shut", presence: p.presence, kind: p.kind, shut: !p.shut })}>{toggleLabel(p)}</button>
          ) : null}
          <button type="button" className="control text-meta underline" onClick={() => send({ type: "leave", presence: p.presence })}>Stop</button>
        </li>
      ))}
    </ul>
  );
}
