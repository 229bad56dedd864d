// The item renderer: one display item of the conversation hook as the
// person sees it. Replies and outputs are drawn by the reply renderer (a
// connection card among the outputs by its owner, apps/connection_card);
// folded ask cards by the asks (asks/folded) and the person's files by
// owner_files.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { Brain, ChevronRight, Globe, GraduationCap, MessageSquare, Monitor, Search, ShoppingBag } from "lucide-react";
import { Button, Figure, identifierColour, kAskDot } from "../../kit";
import { FoldedAsk, FoldedComputerAsk } from "../asks/folded";
import type { Item, Moment } from "../conversation/items";
import { stepGlyph, type Glyph, type WorkGroup } from "../conversation/work";
import { OutputView } from "../replies/outputs/outputs";
import { Reply } from "../replies/reply";
import { EndedCallCard, LiveCallCard } from "./call_card";
import { OwnerFiles } from "./owner_files";
import { greeting, kStarters, momentPillWords, pillWords, queuedWords, stepClock } from "./logic";

export interface ItemActions {
  /** A chip or starter: its text into the composer, which takes the focus. */
  fill: (text: string) => void;
  resend: (id: string) => void;
  retry: (ids: string[]) => void;
  editQueued: (id: string) => void;
  hangUp: () => void;
  openTask: (id: string) => void;
  /** The current titles of tasks, by id. */
  titles: Map<string, { title: string; needsYou: boolean }>;
}

const capital = (text: string) => text.slice(0, 1).toUpperCase() + text.slice(1);
const clock = (at: Date) => `${String(at.getHours()).padStart(2, "0")}:${String(at.getMinutes()).padStart(2, "0")}`;

function momentText(moment: Moment, title: string, needsYou: boolean): string {
  switch (moment.kind) {
    case "started": return `Started ${title}`;
    case "sent": return `Sent to ${title}`;
    case "asked": return needsYou ? `${title} needs you` : `${title} asked you`;
    case "update": return `Update from ${title}`;
    case "failed": return `${title} hit a problem`;
    case "stopped": return `Stopped ${title}`;
    default: return title;
  }
}

function Moments({ moments, actions }: { moments: Moment[]; actions: ItemActions }) {
  const [open, setOpen] = useState(false);
  const line = (moment: Moment) => {
    const known = actions.titles.get(moment.task);
    const needs = known?.needsYou === true && moment.kind === "asked";
    return (
      <button key={moment.id} type="button" onClick={() => actions.openTask(moment.task)}
        className="control mx-auto flex items-center gap-[6px] text-meta"
        style={{ color: needs ? kAskDot : moment.kind === "failed" ? "rgb(var(--destructive))" : undefined }}>
        <Figure size={18} colour={identifierColour(moment.task)}
          pose={moment.kind === "started" || moment.kind === "sent" ? "type" : needs ? "raise" : "rest"} />
        {momentText(moment, known?.title ?? moment.title, known?.needsYou === true)}
      </button>
    );
  };
  if (moments.length === 1) return line(moments[0]!);
  return (
    <div className="flex flex-col items-center gap-[4px]">
      <button type="button" aria-expanded={open} onClick={() => setOpen(!open)} className="control chip text-meta">
        {momentPillWords(moments, (task) => actions.titles.get(task)?.needsYou === true)}
      </button>
      {open ? moments.map(line) : null}
    </div>
  );
}

const kGlyphIcons: Record<Glyph, typeof Globe> = {
  computer: Monitor, web: Globe, shop: ShoppingBag, memory: Brain, messages: MessageSquare, search: Search, learning: GraduationCap,
};

function GlyphIcon({ glyph, size }: { glyph: Glyph | null; size: number }) {
  if (glyph === null) return <span aria-hidden="true" className="mx-[3px] h-[6px] w-[6px] flex-none rounded-full bg-foreground/40" />;
  const Icon = kGlyphIcons[glyph];
  return <Icon size={size} aria-hidden="true" className="flex-none tone-text-quiet" />;
}

/** The row of a computer ask among a group's work. */
export const kAskedRow = "Asked you on its computer";

const lowerFirst = (text: string) => text.slice(0, 1).toLowerCase() + text.slice(1);

/** How long a group that folds on screen keeps its rows, and how long the pill's rows take to open or close. */
export const kLingerMs = 1000;
export const kFoldMs = 200;

function prefersReducedMotion(): boolean {
  return typeof window !== "undefined" && typeof window.matchMedia === "function"
    && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

/** The rows under a pill: they grow open and shrink closed over kFoldMs, at once when motion is reduced. */
function FoldRows({ open, children }: { open: boolean; children: ReactNode }) {
  const [phase, setPhase] = useState<"opening" | "open" | "closing" | "closed">(open ? "open" : "closed");
  if (open && (phase === "closing" || phase === "closed")) setPhase(prefersReducedMotion() ? "open" : "opening");
  if (!open && (phase === "opening" || phase === "open")) setPhase(prefersReducedMotion() ? "closed" : "closing");
  useEffect(() => {
    if (phase !== "opening" && phase !== "closing") return undefined;
    const done = setTimeout(() => setPhase(phase === "opening" ? "open" : "closed"), kFoldMs);
    return () => clearTimeout(done);
  }, [phase]);
  if (phase === "closed") return null;
  return (
    <div data-fold={phase} inert={phase === "closing"}
      className={`fold-rows${phase === "opening" ? " fold-opening" : phase === "closing" ? " fold-closing" : ""}`}>
      <div className="flex flex-col gap-[6px]">{children}</div>
    </div>
  );
}

function WorkGroupView({ group, moments, actions }: { group: WorkGroup; moments: Moment[]; actions: ItemActions }) {
  // A group that folds while on screen keeps its rows a moment before the pill replaces them.
  const [heldState, setHeldState] = useState(group.state);
  const [lingering, setLingering] = useState(false);
  if (heldState !== group.state) {
    setHeldState(group.state);
    setLingering(heldState !== "folded" && group.state === "folded");
  }
  useEffect(() => {
    if (!lingering) return undefined;
    const over = setTimeout(() => setLingering(false), kLingerMs);
    return () => clearTimeout(over);
  }, [lingering]);
  const live = group.state !== "folded" || lingering;
  const [open, setOpen] = useState(false);
  const [calls, setCalls] = useState<string | null>(null);
  const rows = (
    <ol className="m-0 flex list-none flex-col gap-[4px] p-0">
      {group.items.map((item) => {
        if (item.kind === "update") return <li key={`u-${item.id}`} data-row="update" className="text-label"><Reply text={item.text} /></li>;
        if (item.kind === "ask") {
          return (
            <li key={`a-${item.id}`} data-row="ask" className="flex items-center gap-[8px] text-label">
              <GlyphIcon glyph="computer" size={14} />
              <span className="flex-1">{kAskedRow}</span>
            </li>
          );
        }
        const step = item.step;
        const line = (
          <>
            <GlyphIcon glyph={stepGlyph(step.pose)} size={14} />
            <span className="flex-1">{capital(step.text)}</span>
            <span className="text-meta tone-text-quiet">{stepClock(step.at.getTime() - group.startedAt)}</span>
          </>
        );
        return (
          <li key={step.id} data-row="step" className="flex flex-col">
            {step.calls.length > 0 ? (
              <button type="button" aria-expanded={calls === step.id} onClick={() => setCalls(calls === step.id ? null : step.id)}
                className="control flex items-center gap-[8px] text-left text-label">{line}</button>
            ) : <div className="flex items-center gap-[8px] text-label">{line}</div>}
            {calls === step.id ? step.calls.map((call, i) => (
              <div key={i} data-call={call.name} className="mt-[4px] flex max-h-[224px] flex-col gap-[4px] overflow-auto rounded-[8px] bg-raised p-[8px] font-mono text-meta">
                <span className="flex flex-wrap items-center gap-[6px]">
                  <span className="chip text-meta">{call.name}</span>
                  {call.facts.map((fact) => <span key={fact} className="tone-text-quiet">{fact}</span>)}
                </span>
                {call.error !== null ? <span className="tone-text-failed">error: {call.error}</span> : null}
                <pre className="m-0 whitespace-pre-wrap">{call.inputText}</pre>
                <pre className="m-0 whitespace-pre-wrap tone-text-quiet">{call.result}</pre>
              </div>
            )) : null}
          </li>
        );
      })}
    </ol>
  );
  if (live) {
    return (
      <div className="flex flex-col gap-[6px]">
        <div data-group-state={lingering ? "folding" : group.state}>{rows}</div>
        {moments.length > 0 ? <Moments moments={moments} actions={actions} /> : null}
      </div>
    );
  }
  // The pill: the first kinds of work as icons (two when tasks joined, then their figures up to three marks, "+{n}" for the rest).
  const tasks = [...new Set(moments.map((m) => m.task))];
  const glyphs = group.kinds.slice(0, tasks.length > 0 ? 2 : 3);
  const figures = tasks.slice(0, Math.max(0, 3 - glyphs.length));
  const left = tasks.length - figures.length;
  const needsYou = (task: string) => actions.titles.get(task)?.needsYou === true;
  const words = pillWords(group) + (moments.length > 0 ? `, ${lowerFirst(momentPillWords(moments, needsYou))}` : "");
  return (
    <div data-group-state="folded" className="flex flex-col gap-[6px]">
      <button type="button" aria-expanded={open} onClick={() => setOpen(!open)}
        className="control chip self-start text-meta">
        <ChevronRight size={12} aria-hidden="true" style={{ transform: open ? "rotate(90deg)" : undefined }} />
        {glyphs.length > 0 || figures.length > 0 ? (
          <span data-marks="" aria-hidden="true" className="flex items-center gap-[3px]">
            {glyphs.map((glyph) => <GlyphIcon key={glyph} glyph={glyph} size={12} />)}
            {figures.map((task) => <Figure key={task} size={14} pose="rest" colour={identifierColour(task)} />)}
            {left > 0 ? <span className="tone-text-quiet">+{left}</span> : null}
          </span>
        ) : null}
        {words}
      </button>
      <FoldRows open={open}>
        {rows}
        {moments.length > 0 ? <Moments moments={moments} actions={actions} /> : null}
      </FoldRows>
    </div>
  );
}

function Starters({ count, fill }: { count: number; fill: (text: string) => void }) {
  return (
    <>
      {kStarters.slice(0, count).map((s) => (
        <button key={s.label} type="button" className="control chip text-label" onClick={() => fill(s.text)}>{s.label}</button>
      ))}
    </>
  );
}

export function ItemView({ item, actions }: { item: Item; actions: ItemActions }) {
  switch (item.type) {
    case "day": return <p className="m-0 text-center text-meta tone-text-quiet">{item.label}</p>;
    case "sheet": return <p className="m-0 text-center text-meta tone-text-quiet">{item.label}</p>;
    case "fresh": return <Fresh fill={actions.fill} />;
    case "new": return (
      <div className="flex items-center gap-[8px] text-meta" style={{ color: "rgb(var(--primary-text))" }}>
        <span className="h-px flex-1 bg-current opacity-40" />{item.count} new<span className="h-px flex-1 bg-current opacity-40" />
      </div>
    );
    case "owner": {
      const files = item.message.files ?? [];
      return (
        <div className="flex flex-col items-end gap-[6px]">
          {files.length > 0 ? <OwnerFiles files={files} /> : null}
          {item.message.text !== "" ? (
            <div className="max-w-[85%] whitespace-pre-wrap rounded-[20px] bg-raised px-[14px] py-[10px] text-body">{item.message.text}</div>
          ) : null}
          {item.failed ? (
            <button type="button" className="control text-meta tone-text-failed" onClick={() => actions.resend(item.message.id)}>
              Didn't send. Click to try again.
            </button>
          ) : null}
        </div>
      );
    }
    case "steps": return <WorkGroupView group={item.group} moments={item.moments ?? []} actions={actions} />;
    case "reply": return <Reply text={item.text} streaming={item.streaming} />;
    case "view": return <Reply text={item.message.text} />;
    case "output": return <OutputView output={item.output} text={item.message?.text} />;
    case "pending": return (
      <div role="status" aria-label="Getting this ready" className="panel pad-16 h-[80px] animate-pulse" />
    );
    case "call": {
      const output = item.output as { call?: unknown; phase?: unknown; startedAt?: unknown; from?: unknown; title?: unknown; seconds?: unknown; summary?: unknown };
      const started = new Date(typeof output.startedAt === "number" || typeof output.startedAt === "string" ? output.startedAt : item.message.recordedAt);
      const at = Number.isNaN(started.getTime()) ? item.message.recordedAt : started;
      if (output.phase !== "ended") {
        return <p className="m-0 text-center text-meta tone-text-quiet">
          {output.from === "owner" ? `Picked up your call at ${clock(at)}` : `Called you at ${clock(at)}`}</p>;
      }
      return <EndedCallCard call={String(output.call)} title={typeof output.title === "string" && output.title !== "" ? output.title : "Call"}
        startedAt={at} seconds={typeof output.seconds === "number" ? output.seconds : 0}
        summary={typeof output.summary === "string" && output.summary !== "" ? output.summary : null} />;
    }
    case "liveCall": {
      const started = new Date(item.call.startedAt);
      return <LiveCallCard startedAt={Number.isNaN(started.getTime()) ? new Date() : started} lines={item.call.lines}
        caption={item.call.caption} onHangUp={actions.hangUp} />;
    }
    case "ask": return <FoldedAsk ask={item.output.ask} resolution={item.resolution} />;
    case "computer": return item.message ? <FoldedComputerAsk ask={item.ask} resolution={(item as { resolution?: unknown }).resolution} /> : null;
    case "queued": {
      const words = queuedWords(item.text, item.files);
      return (
        <div className="flex flex-col items-end gap-[4px] opacity-70">
          <div className="max-w-[85%] whitespace-pre-wrap rounded-[20px] border border-dashed border-foreground/30 px-[14px] py-[10px] text-body">{words.body}</div>
          <div className="flex items-center gap-[8px] text-meta tone-text-quiet">
            <span>{words.under}</span>
            {item.editable ? <button type="button" className="control text-meta underline" onClick={() => actions.editQueued(item.id)}>Edit</button> : null}
          </div>
        </div>
      );
    }
    case "task": return <Moments moments={item.moments} actions={actions} />;
    case "chips": return (
      <div className="flex flex-wrap gap-[6px]">
        {item.chips.map((chip) => (
          <button key={chip} type="button" className="control chip text-label" onClick={() => actions.fill(chip)}>{chip}</button>
        ))}
      </div>
    );
    case "failed": return (
      <div role="alert" className="flex items-center gap-[10px]">
        <span className="text-label tone-text-failed">That didn't work.</span>
        <Button size="sm" tone="secondary" label="Try again" onClick={() => actions.retry(item.ids)} />
      </div>
    );
    case "working": return (
      <div role="status" className="flex items-center gap-[8px]">
        <Figure size={28} pose="type" />
        <span className="text-label tone-text-quiet">Working on it</span>
      </div>
    );
  }
}

function Fresh({ fill }: { fill: (text: string) => void }) {
  const [now] = useState(() => new Date());
  return (
    <div className="flex flex-col items-center justify-center gap-[12px]" style={{ minHeight: "calc(var(--chat-room, 400px) - 36px)" }}>
      <Figure size={72} pose="wave" />
      <p className="m-0 text-title">{greeting(now)}</p>
      <p className="m-0 text-meta tone-text-quiet">Try one of these</p>
      <div className="flex flex-wrap justify-center gap-[6px]"><Starters count={4} fill={fill} /></div>
    </div>
  );
}

/** Tells when an item becomes at least half visible inside the list. */
export function useHalfVisible(onVisible: (visible: boolean) => void) {
  const ref = useRef<HTMLLIElement>(null);
  const callback = useRef(onVisible);
  callback.current = onVisible;
  useEffect(() => {
    const node = ref.current;
    if (!node || typeof IntersectionObserver === "undefined") return undefined;
    const watcher = new IntersectionObserver((entries) => {
      for (const entry of entries) callback.current(entry.intersectionRatio >= 0.5);
    }, { threshold: [0, 0.5, 1] });
    watcher.observe(node);
    return () => watcher.disconnect();
  }, []);
  return ref;
}

