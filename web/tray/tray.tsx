// The tray window's card: whether Vorn can use this computer, what it does
// now, pause and resume, a ready update, and the ways to open Vorn, check
// for updates and quit. Always in the dark scheme.
import { useEffect, useState, type ReactNode } from "react";
import { Download, Pause, Play } from "lucide-react";
import { checkUpdate, installUpdate, pause, quit, resume, showSettings, status as readStatus,
  type AppStatus } from "../bridge/commands";
import { listen } from "../bridge/events";
import { Button, ErrorLine, Figure, Placeholder, useAction, useColourScheme } from "../kit";
import { statusLine, statusReader, working, type Reading, type StatusReader } from "./status";

const kPollMs = 1_000;

function FooterButton({ label, onClick, disabled }: { label: string; onClick: () => void; disabled?: boolean }) {
  return (
    <button type="button" disabled={disabled} onClick={onClick}
      className="control tray-link h-[28px] px-[10px] rounded-full whitespace-nowrap text-meta tone-text-quiet hover:bg-card hover:text-foreground disabled:opacity-50">
      {label}
    </button>
  );
}

function Frame({ children, busy }: { children: ReactNode; busy?: boolean }) {
  return (
    <main aria-busy={busy || undefined}
      className="m-[6px] p-[10px] flex flex-col gap-[10px] rounded-card bg-background shadow-float rise">
      {children}
    </main>
  );
}

function Waiting() {
  return (
    <div className="later">
      <Frame busy>
        <div className="flex items-center gap-[10px]">
          <div aria-hidden="true" data-placeholder="" className="placeholder flex-none"
            style={{ width: 38, height: 38, borderRadius: "50%" }} />
          <div className="flex flex-col gap-[6px]">
            <Placeholder className="h-[14px] w-[48px]" />
            <Placeholder className="h-[10px] w-[160px]" />
          </div>
        </div>
        <div aria-hidden="true" data-placeholder="" className="placeholder w-full"
          style={{ height: 44, borderRadius: 9999 }} />
        <div className="h-[28px]" />
      </Frame>
    </div>
  );
}

function Unreachable({ onRetry }: { onRetry: () => void }) {
  return (
    <div role="alert">
      <Frame>
        <div className="flex items-center gap-[10px]">
          <Figure size={38} pose="rest" />
          <p className="m-0 caption tone-text-quiet">Couldn't reach Vorn on this computer.</p>
        </div>
        <Button tone="secondary" label="Try again" className="w-full" onClick={onRetry} />
        <div className="flex items-center">
          <FooterButton label="Quit Vorn" onClick={() => { quit().catch(() => {}); }} />
        </div>
      </Frame>
    </div>
  );
}

function Card({ status, reader }: { status: AppStatus; reader: StatusReader }) {
  const [newest, setNewest] = useState(false);
  const toggle = useAction(async () => {
    try {
      await (status.paused ? resume() : pause());
    } finally {
      reader.read();
    }
  }, "That didn't go through. Try again.");
  const update = useAction(() => installUpdate(), "Couldn't relaunch to update. Try again.");
  const check = useAction(async () => {
    setNewest((await checkUpdate()) === null);
  }, "Couldn't check for updates. Try again.");

  const noun = status.noun;
  const busy = working(status);
  const ready = status.update ? status.update : null;
  return (
    <Frame>
      <div className="flex items-center gap-[10px] min-w-0">
        <Figure size={38} pose={busy ? "type" : status.paused ? "sleep" : "rest"} className={busy ? "breathe" : undefined} />
        <div className="flex flex-col min-w-0">
          <span className="font-semibold text-body">Vorn</span>
          <span className="text-meta tone-text-quiet truncate" data-testid="status-line">{statusLine(status)}</span>
        </div>
      </div>
      {busy ? (
        <div className="rounded-small bg-card px-[10px] py-[8px] flex flex-col min-w-0">
          <span className="text-meta tone-text-quiet">Using this {noun} now</span>
          <span className="caption truncate">{status.doing}</span>
        </div>
      ) : null}
      {status.paused ? (
        <Button tone="primary" className="w-full" busy={toggle.busy} label="Resume Vorn"
          icon={<Play size={14} strokeWidth={2.6} aria-hidden="true" />} onClick={() => toggle.start()} />
      ) : (
        <Button tone="secondary" className="w-full" busy={toggle.busy} label={`Pause Vorn on this ${noun}`}
          icon={<Pause size={14} strokeWidth={2.6} aria-hidden="true" />} onClick={() => toggle.start()} />
      )}
      <ErrorLine text={toggle.failed} />
      {ready !== null ? (
        <div className="rounded-small bg-card pl-[10px] pr-[6px] py-[6px] flex items-center gap-[6px]">
          <Download size={14} strokeWidth={2.4} aria-hidden="true" className="text-primary-text flex-none" />
          <span className="caption flex-1 truncate">Version {ready} is ready</span>
          <Button size="sm" tone="primary" className="px-[12px]! flex-none" label="Relaunch" busy={update.busy} onClick={() => update.start()} />
        </div>
      ) : null}
      <ErrorLine text={ready !== null ? update.failed : check.failed} />
      {newest && ready === null ? (
        <p className="m-0 text-meta tone-text-quiet">This is the newest version of Vorn.</p>
      ) : null}
      <div className="flex items-center gap-[2px]">
        <FooterButton label="Open Vorn" onClick={() => { showSettings().catch(() => {}); }} />
        {ready === null ? (
          <FooterButton label={check.busy ? "Checking…" : "Check for updates"} disabled={check.busy}
            onClick={() => check.start()} />
        ) : null}
        <FooterButton label="Quit Vorn" onClick={() => { quit().catch(() => {}); }} />
      </div>
    </Frame>
  );
}

export function Tray() {
  useColourScheme("dark");
  const [reading, setReading] = useState<Reading>({ status: null, failed: false });
  const [reader, setReader] = useState<StatusReader | null>(null);
  useEffect(() => {
    const current = statusReader(readStatus, setReading);
    setReader(current);
    current.read();
    const timer = setInterval(() => current.read(), kPollMs);
    const unlisten = listen("changed", () => current.read());
    let stopped = false;
    const stop = () => {
      if (stopped) return;
      stopped = true;
      current.stop();
      clearInterval(timer);
      unlisten.then((off) => off(), () => {});
      window.removeEventListener("pagehide", stop);
    };
    window.addEventListener("pagehide", stop);
    return stop;
  }, []);

  if (reading.status && reader) return <Card status={reading.status} reader={reader} />;
  if (reading.failed && reader) return <Unreachable onRetry={() => reader.read()} />;
  return <Waiting />;
}
