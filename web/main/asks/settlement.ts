// What the page says about an ask settled elsewhere (the heard ask's line) and
// the folded lines of answered asks in the conversation.
import type { Resolution } from "./answers";

export interface Heard {
  id: string;
  status: string;
  line?: string;
  surface?: string;
  [key: string]: unknown;
}

const withLine = (text: string, line: string | undefined) => (line && line.trim() !== "" ? `${text} ${line}` : text);

/** Where an ask was answered, by the surface. */
export function surfaceWords(surface: string | undefined): string {
  switch (surface) {
    case "mac": return "Answered on your Mac";
    case "phone": case "ios": case "android": return "Answered on your phone";
    case "web": return "Answered on the web";
    case "whatsapp": return "Answered on WhatsApp";
    default: return "Answered somewhere else";
  }
}

/** The settlement line of a heard ask (null for an open one). */
export function settlementLine(heard: Pick<Heard, "status" | "line" | "surface">): string | null {
  switch (heard.status) {
    case "open": return null;
    case "retracted": case "withdrawn": return withLine("Vorn withdrew this.", heard.line);
    case "expired": return withLine("This ran out of time.", heard.line);
    case "superseded": return withLine("Vorn asked again.", heard.line);
    case "gone": return "This doesn't need you any more";
    default: return surfaceWords(heard.surface);
  }
}

export type FoldTone = "done" | "declined" | "failed";

export interface Folded {
  tone: FoldTone;
  text: string;
  struck: boolean;
}

interface ActionFacts {
  kind: "action";
  title: string;
  summary?: string;
  done?: string;
  auto?: { status: string; error?: string };
}

interface QuestionFacts {
  kind: "question";
  title: string;
}

const resultLabel = (r: Resolution): string | undefined => {
  const result = r.result as { label?: unknown; answer?: unknown } | undefined;
  if (result && typeof result.label === "string" && result.label !== "") return result.label;
  const answer = result?.answer as { reply?: unknown } | undefined;
  return typeof answer?.reply === "string" ? answer.reply : undefined;
};

const leftOf = (r: Resolution): Heard | null => {
  const result = r.result as { left?: unknown } | undefined;
  return result && typeof result.left === "object" && result.left !== null ? (result.left as Heard) : null;
};

/** The folded line of a question or action with a resolution (or an action done on its own). */
export function foldedLine(ask: ActionFacts | QuestionFacts, resolution: Resolution | null): Folded | null {
  if (ask.kind === "action" && ask.auto) {
    const failed = ask.auto.status === "failed";
    return failed ? { tone: "failed", text: `Couldn't do it on Auto: ${ask.auto.error ?? "it didn't work"}`, struck: false }
      : { tone: "done", text: `Done on Auto: ${ask.done ?? ask.summary ?? ask.title}`, struck: false };
  }
  if (!resolution) return null;
  const left = leftOf(resolution);
  if (left) {
    switch (left.status) {
      case "retracted": case "withdrawn": return { tone: "declined", text: `Withdrawn: ${ask.title}`, struck: true };
      case "expired": return { tone: "declined", text: `Ran out of time: ${ask.title}`, struck: true };
      case "superseded": return { tone: "declined", text: `Asked again: ${ask.title}`, struck: true };
      default: return { tone: "done", text: settlementLine(left) ?? "Answered", struck: false };
    }
  }
  const label = resultLabel(resolution);
  switch (resolution.status) {
    case "failed": return { tone: "failed", text: resolution.error ? `Didn't work: ${resolution.error}` : "Didn't work. Try again.", struck: false };
    case "declined": return { tone: "declined", text: label && label.toLowerCase() !== "no" ? `You said ${label}` : "Skipped", struck: false };
    case "superseded": return { tone: "declined", text: "No longer needed", struck: false };
    default: break;
  }
  if (ask.kind === "action") {
    const text = resolution.summary ?? ask.done;
    if (text) return { tone: "done", text, struck: false };
  }
  return { tone: "done", text: label ? `You said ${label}` : "Answered", struck: false };
}

/** The folded line of a computer ask with a resolution. */
export function foldedComputerLine(resolution: Resolution, buttonLabel?: string): Folded {
  const result = (resolution.result ?? {}) as { action?: string };
  switch (resolution.status) {
    case "superseded": return { tone: "declined", text: "No longer needed", struck: false };
    case "failed": return { tone: "failed", text: `Didn't work: ${resolution.error ?? "it didn't go through"}`, struck: false };
    case "declined": return { tone: "declined", text: "Skipped.", struck: false };
    default: break;
  }
  switch (result.action) {
    case "submit": return { tone: "done", text: "Sent. Vorn is carrying on.", struck: false };
    case "decline": return { tone: "declined", text: "Skipped.", struck: false };
    case "done": return { tone: "done", text: "Vorn is carrying on.", struck: false };
    case "press": return { tone: "done", text: `${buttonLabel ?? "Pressed"}. Vorn is carrying on.`, struck: false };
    default: return { tone: "done", text: "Answered", struck: false };
  }
}
