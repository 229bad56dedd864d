// Answering an ask: the values sent to `vorn.asks.answer`, the resolution
// expected while the answer is in flight, and what the service's reply makes
// of it (the resolution kept, or the ask back in the list with a notice).
import type { FormField } from "./records";

export type ComputerAction = "submit" | "decline" | "done" | "press";
export type ComputerButton = "primary" | "secondary" | "skip";

export type AnswerValue =
  | { yes: boolean; secret?: string; sealed?: unknown; item?: string }
  | { chose: string[] }
  | { fields: Record<string, string> }
  | { reply: string }
  | { yes: boolean; computer: { action: ComputerAction; button?: ComputerButton; values?: Record<string, string> } };

/** What the person did, as the cards report it. */
export type Answer =
  | { kind: "no" }
  | { kind: "do"; secret?: string; sealed?: unknown; item?: string }
  | { kind: "chose"; values: string[]; labels: string[] }
  | { kind: "fields"; values: Record<string, string | string[]> }
  | { kind: "reply"; text: string }
  | { kind: "computer"; action: ComputerAction; button?: ComputerButton; label?: string; values?: Record<string, string | string[]> };

const joined = (values: Record<string, string | string[]>) =>
  Object.fromEntries(Object.entries(values).map(([name, value]) => [name, Array.isArray(value) ? value.join(", ") : value]));

/** The value sent for an answer. */
export function answerValue(answer: Answer): AnswerValue {
  switch (answer.kind) {
    case "no": return { yes: false };
    case "do": {
      const value: { yes: boolean; secret?: string; sealed?: unknown; item?: string } = { yes: true };
      if (answer.secret !== undefined) value.secret = answer.secret;
      if (answer.sealed !== undefined) {
        value.sealed = answer.sealed;
        if (answer.item !== undefined) value.item = answer.item;
      }
      return value;
    }
    case "chose": return { chose: [...answer.values] };
    case "fields": return { fields: joined(answer.values) };
    case "reply": return { reply: answer.text };
    case "computer": {
      const computer: { action: ComputerAction; button?: ComputerButton; values?: Record<string, string> } = { action: answer.action };
      if (answer.action === "press" && answer.button) computer.button = answer.button;
      if (answer.action === "submit") computer.values = joined(answer.values ?? {});
      return { yes: answer.action !== "decline", computer };
    }
  }
}

export type ResolutionStatus = "done" | "declined" | "running" | "failed" | "superseded";

export interface Resolution {
  status: ResolutionStatus;
  summary?: string;
  error?: string;
  result?: { answer?: unknown; label?: string; action?: ComputerAction; button?: ComputerButton } | { left: unknown };
}

/** The resolution kept for an ask while its answer is in flight. */
export function expectedResolution(answer: Answer): Resolution {
  switch (answer.kind) {
    case "no": return { status: "declined", result: { answer: answerValue(answer) } };
    case "chose": return { status: "done", result: { answer: answerValue(answer), label: answer.labels.join(", ") } };
    case "computer":
      return answer.action === "decline"
        ? { status: "declined", result: { action: "decline" } }
        : { status: "done", result: { action: answer.action, ...(answer.button ? { button: answer.button } : {}),
          ...(answer.label ? { label: answer.label } : {}) } };
    default: return { status: "done", result: { answer: answerValue(answer) } };
  }
}

/** A reply status in the resolutions' words (unknown ones as they are). */
export function mappedStatus(status: string): string {
  switch (status) {
    case "resolved": return "done";
    case "answering": return "running";
    case "retracted": case "expired": return "superseded";
    default: return status;
  }
}

export interface AnswerReply {
  status?: unknown;
  recorded?: unknown;
  error?: unknown;
}

/** What an answer came to: the resolution to keep (null: none, the ask is back), and the notice to show. */
export interface AnswerOutcome {
  resolution: Resolution | null;
  notice: string | null;
}

/** The outcome of a reply from the service. */
export function answerOutcome(expected: Resolution, reply: AnswerReply | null | undefined, title: string): AnswerOutcome {
  const raw = typeof reply?.status === "string" ? reply.status : "";
  const status = mappedStatus(raw);
  const error = typeof reply?.error === "string" && reply.error.trim() !== "" ? reply.error : undefined;
  if (reply?.recorded === true && (status === "done" || status === "declined" || status === "running")) {
    if (status === "running") return { resolution: expected, notice: null };
    return { resolution: { ...expected, status, ...(error ? { error } : {}) }, notice: null };
  }
  const notice = status === "open" ? error ?? `Your answer to "${title}" didn't go through. It's waiting for you again.` : null;
  return { resolution: null, notice };
}

/** The outcome when the request itself failed. */
export function failedOutcome(title: string): AnswerOutcome {
  return { resolution: null, notice: `Couldn't reach Vorn with your answer to "${title}". It's waiting for you again.` };
}

/** The defaults of a form's fields: a multiple select as a list, a checkbox as "true" or "false", else text. */
export function fieldDefaults(fields: readonly FormField[]): Record<string, string | string[]> {
  const values: Record<string, string | string[]> = {};
  for (const f of fields) {
    if (f.element === "select" && f.multiple) values[f.name] = Array.isArray(f.value) ? [...f.value] : f.value ? [f.value] : [];
    else if (f.type === "checkbox") values[f.name] = f.value === "true" || (Array.isArray(f.value) && f.value[0] === "true") ? "true" : "false";
    else values[f.name] = Array.isArray(f.value) ? f.value.join(", ") : f.value ?? "";
  }
  return values;
}
