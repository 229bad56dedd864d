// An answered ask in the conversation, folded to one line that opens to show
// its title. A question without a resolution is not folded: it is a card in
// the stack, so nothing shows here.
import { useState } from "react";
import { AlertCircle, Check, MinusCircle } from "lucide-react";
import type { Resolution } from "./answers";
import { foldedComputerLine, foldedLine, type Folded } from "./settlement";

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown) => (typeof v === "string" ? v : undefined);

function readResolution(raw: unknown): Resolution | null {
  if (!isRec(raw) || typeof raw.status !== "string") return null;
  return raw as unknown as Resolution;
}

function Line({ folded, title }: { folded: Folded; title: string }) {
  const [open, setOpen] = useState(false);
  const icon = folded.tone === "failed" ? <AlertCircle size={14} aria-hidden="true" />
    : folded.tone === "declined" ? <MinusCircle size={14} aria-hidden="true" /> : <Check size={14} aria-hidden="true" />;
  return (
    <div data-folded-ask className="flex flex-col gap-[2px]">
      <button type="button" aria-expanded={open} onClick={() => setOpen((o) => !o)}
        className={`control flex items-center gap-[6px] self-start border-0 bg-transparent p-0 text-meta ${folded.tone === "failed" ? "tone-text-failed" : "tone-text-quiet"}`}>
        {icon}<span className={folded.struck ? "line-through" : undefined}>{folded.text}</span>
      </button>
      {open && title ? <p className="m-0 pl-[20px] text-meta">{title}</p> : null}
    </div>
  );
}

/** A question or action from an ask message's output, with its resolution. */
export function FoldedAsk({ ask, resolution }: { ask: unknown; resolution: unknown }) {
  if (!isRec(ask)) return null;
  const card = isRec(ask.card) ? ask.card : {};
  const title = text(ask.text) ?? text(card.title) ?? "";
  const facts = ask.kind === "action"
    ? { kind: "action" as const, title, done: text(card.done), summary: undefined,
      auto: isRec(ask.auto) && typeof ask.auto.status === "string" ? { status: ask.auto.status, error: text(ask.auto.error) } : undefined }
    : { kind: "question" as const, title };
  const folded = foldedLine(facts, readResolution(resolution));
  return folded ? <Line folded={folded} title={title} /> : null;
}

/** A computer ask's line once it was answered. */
export function FoldedComputerAsk({ ask, resolution }: { ask: unknown; resolution: unknown }) {
  const r = readResolution(resolution);
  const rec = isRec(ask) ? ask : {};
  const title = text(rec.title) ?? "";
  const buttons = isRec(rec.buttons) ? rec.buttons : {};
  const result = (r?.result ?? {}) as { button?: string };
  const defaults: Record<string, string> = { primary: "I approved it", secondary: "Didn't get it", skip: "Another way" };
  const label = result.button ? text(buttons[result.button]) ?? defaults[result.button] : undefined;
  return <Line folded={r ? foldedComputerLine(r, label) : { tone: "done", text: "Answered", struck: false }} title={title} />;
}
