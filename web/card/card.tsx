// The activity card: a pill at the window's top right saying what Vorn is
// doing, with a Stop button. Inside the shell it follows `activity` and tells
// the backend where Stop lies, so the window takes clicks there only.
import { useEffect, useRef, useState } from "react";
import { cardStop, pause, type Frame } from "../bridge/commands";
import { listen } from "../bridge/events";
import { inShell } from "../bridge/shell";
import { Button, Figure, useAction, useColourScheme } from "../kit";

export interface Activity {
  active: boolean;
  text: string | null;
  esc: boolean;
}

const kStart: Activity = { active: true, text: null, esc: false };

/** An `activity` payload as the card shows it; a payload that is no record is ignored (null). */
export function activityOf(payload: unknown): Activity | null {
  if (payload === null || typeof payload !== "object") return null;
  const { active, text, esc } = payload as Record<string, unknown>;
  return { active: active !== false, text: typeof text === "string" ? text : null, esc: esc === true };
}

function sameBox(a: Frame | null, b: Frame): boolean {
  return a !== null && a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
}

export function Card() {
  useColourScheme();
  const [activity, setActivity] = useState<Activity>(kStart);
  const stop = useAction(() => pause(), "Couldn't stop it. Try again.");
  const pill = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!inShell) return undefined;
    const unlisten = listen("activity", (payload) => {
      const next = activityOf(payload);
      if (next) setActivity(next);
    });
    return () => { unlisten.then((off) => off(), () => {}); };
  }, []);

  // Where Stop lies, in page pixels: at once, then whenever the body or the button changes size.
  useEffect(() => {
    const el = pill.current?.querySelector("button");
    if (!inShell || !el) return undefined;
    let last: Frame | null = null;
    const report = () => {
      const box = el.getBoundingClientRect();
      const at = { x: box.x, y: box.y, width: box.width, height: box.height };
      if (sameBox(last, at)) return;
      last = at;
      cardStop(at).catch(() => {});
    };
    const watcher = new ResizeObserver(report);
    watcher.observe(document.body);
    watcher.observe(el);
    return () => watcher.disconnect();
  }, []);

  const line = stop.failed ?? activity.text ?? "Working";
  return (
    <main aria-label="What Vorn is doing" className="flex justify-end p-[24px]">
      <div ref={pill} className="pill flex items-center gap-[10px] min-w-0 max-w-full rounded-full bg-popover shadow-float ring-1 ring-foreground/10 py-[8px] pl-[12px] pr-[8px]">
        <Figure size={30} pose="type" className="breathe flex-none" />
        <span role={stop.failed ? "alert" : undefined}
          className={`font-medium text-body truncate min-w-0 flex-1${stop.failed ? " tone-text-failed" : ""}`}>
          {line}
        </span>
        <Button size="sm" tone="secondary" className="flex-none" busy={stop.busy}
          label={activity.esc ? <>Stop <kbd className="ml-[2px] px-[6px] rounded-[5px] bg-background/50 font-sans text-meta">esc</kbd></> : "Stop"}
          aria-label="Stop" onClick={() => stop.start()} />
      </div>
    </main>
  );
}
