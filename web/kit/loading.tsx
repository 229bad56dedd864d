// What the screens show while data is missing or could not be had.
import { useState } from "react";
import { Button, Spinner } from "./controls";
import { Figure } from "./figure";

function classes(...names: (string | false | undefined)[]): string {
  return names.filter(Boolean).join(" ");
}

export function Placeholder({ className }: { className?: string }) {
  return <div aria-hidden="true" data-placeholder="" className={classes("placeholder", className)} />;
}

export function PlaceholderLines({ lines = 3 }: { lines?: number }) {
  return (
    <div aria-hidden="true" className="flex flex-col gap-[10px]">
      {Array.from({ length: lines }, (_, i) => (
        <Placeholder key={i} className={classes("h-[14px]", lines > 1 && i === lines - 1 ? "w-[60%]" : "w-full")} />
      ))}
    </div>
  );
}

export function SpinnerStatus({ label }: { label: string }) {
  return (
    <div role="status" aria-label={label} className="later flex items-center justify-center tone-text-quiet">
      <Spinner size={22} />
    </div>
  );
}

export function Splash() {
  return (
    <div role="status" aria-label="Opening Vorn"
      className="drag-region fixed inset-0 flex items-center justify-center bg-background">
      <div className="later"><Figure size={64} pose="rest" className="breathe" /></div>
    </div>
  );
}

export function UnreachablePage({ onRetry }: { onRetry: () => void }) {
  return (
    <div role="alert" className="drag-region fixed inset-0 flex flex-col items-center justify-center gap-[16px] px-[32px] bg-background">
      <Figure size={64} pose="rest" />
      <p className="m-0 text-label tone-text-quiet text-center">Couldn't reach Vorn.</p>
      <Button size="sm" tone="secondary" label="Try again" onClick={onRetry} />
    </div>
  );
}

export function LoadFailedRow({ what, onRetry, stacked = false }: { what: string; onRetry: () => void; stacked?: boolean }) {
  return (
    <div role="alert" className={classes("flex items-center", stacked ? "flex-col gap-[8px]" : "gap-[12px]")}>
      <span className="caption tone-text-quiet">Couldn't load {what}.</span>
      <Button size="sm" tone="secondary" label="Try again" onClick={onRetry} />
    </div>
  );
}

export function UnreachablePanel({ onRetry, compact = false }: { onRetry: () => Promise<unknown>; compact?: boolean }) {
  const [busy, setBusy] = useState(false);
  const retry = () => {
    if (busy) return;
    setBusy(true);
    onRetry().catch(() => {}).finally(() => setBusy(false));
  };
  return (
    <div role="alert" className={classes("empty-state", compact && "compact")}>
      <Figure size={compact ? 44 : 72} pose="look" />
      <p className="empty-title m-0">Couldn't reach Vorn.</p>
      {compact ? null : <p className="m-0 caption tone-text-quiet">Check your connection, then try again.</p>}
      <Button size="sm" tone="secondary" label="Try again" busy={busy} onClick={retry} />
    </div>
  );
}
