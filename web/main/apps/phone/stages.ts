// The phone sign-in's stages without a page: where an answer leads, the
// texts of each stage, the link poll that never overlaps itself, and where
// Back goes.
import type { Route } from "../../router";

export type PhoneStage = "start" | "link" | "phone" | "code" | "password";

export type PhoneAnswer =
  | { next: "connected"; connected: { email: string; account: string; added: boolean } }
  | { next: "link"; pending: string; link: string; qr: string }
  | { next: "code"; pending: string; sent: string }
  | { next: "password"; pending: string; hint?: string }
  | { next: "failed"; why: string };

export interface PhoneState {
  stage: PhoneStage;
  pending?: string;
  link?: string;
  qr?: string;
  sent?: string;
  hint?: string;
  field: string;
  error: string | null;
  notice: string | null;
}

export const kPhoneFailure = "That didn't go through. Try again.";
export const kLinkEveryMs = 2_000;

export function firstPhoneState(by: string | undefined): PhoneState {
  return { stage: by === "number" ? "phone" : "start", field: "", error: null, notice: null };
}

const text = (value: unknown, most = 100_000): value is string => typeof value === "string" && value.length <= most;

/** An answer of the service read strictly; anything else is null. */
export function readPhoneAnswer(value: unknown): PhoneAnswer | null {
  if (value === null || typeof value !== "object") return null;
  const a = value as Record<string, unknown>;
  switch (a.next) {
    case "connected": {
      const c = a.connected as Record<string, unknown> | null | undefined;
      if (!c || typeof c !== "object" || !text(c.email, 500) || !text(c.account, 200) || typeof c.added !== "boolean") return null;
      return { next: "connected", connected: { email: c.email, account: c.account, added: c.added } };
    }
    case "link":
      return text(a.pending, 2_000) && text(a.link, 4_000) && text(a.qr, 200_000)
        ? { next: "link", pending: a.pending, link: a.link, qr: a.qr } : null;
    case "code":
      return text(a.pending, 2_000) && text(a.sent, 500) ? { next: "code", pending: a.pending, sent: a.sent } : null;
    case "password":
      if (!text(a.pending, 2_000) || (a.hint !== undefined && a.hint !== null && !text(a.hint, 500))) return null;
      return { next: "password", pending: a.pending, ...(typeof a.hint === "string" && a.hint !== "" ? { hint: a.hint } : {}) };
    case "failed":
      return text(a.why, 2_000) ? { next: "failed", why: a.why } : null;
    default:
      return null;
  }
}

export interface Finished { account: string }

/** Where an answer leads from a state: the next state, or the sign-in finished. */
export function phoneStep(state: PhoneState, answer: PhoneAnswer, routeAccount: string | undefined, title: string):
  { state: PhoneState; finished?: Finished } {
  const move = (stage: PhoneStage, extra: Partial<PhoneState>): PhoneState => ({
    ...state, stage, field: stage === state.stage ? state.field : "", error: null, notice: null, ...extra,
  });
  switch (answer.next) {
    case "connected": {
      if (routeAccount === undefined && !answer.connected.added) {
        const byCode = state.stage === "link" || state.stage === "start";
        const email = answer.connected.email;
        return { state: move(byCode ? "start" : "phone", {
          notice: byCode
            ? `${email} is already connected, so nothing was added. To add another, switch to it in ${title} first, then show the code again.`
            : `${email} is already connected, so nothing was added. To add another, give its number.`,
        }) };
      }
      return { state, finished: { account: answer.connected.account } };
    }
    case "link": return { state: move("link", { pending: answer.pending, link: answer.link, qr: answer.qr }) };
    case "code": return { state: move("code", { pending: answer.pending, sent: answer.sent }) };
    case "password": return { state: move("password", { pending: answer.pending, hint: answer.hint }) };
    case "failed":
      return { state: { ...state, stage: state.stage === "link" ? "start" : state.stage, error: answer.why, notice: null } };
  }
}

/** "Use another": back to the phone number, field and error cleared. */
export const useAnother = (state: PhoneState): PhoneState => ({ ...state, stage: "phone", field: "", error: null, notice: null });

export function stageLine(state: PhoneState, title: string): string {
  switch (state.stage) {
    case "start": return `Sign in by scanning a code with ${title} on your phone. No code to type.`;
    case "link": return `In ${title} on your phone, go to Settings, Devices, Link Desktop Device, and scan this.`;
    case "phone": return `Sign in to your ${title} account, as ${title}'s own apps do.`;
    case "code": return `${title} sent a code to ${state.sent ?? ""}. Enter it here.`;
    case "password": return state.hint ? `Your account has a two-step password. Its hint: ${state.hint}`
      : "Your account has a two-step password.";
  }
}

/** The service's message for a BAD_REQUEST failure, else the fixed sentence. */
export function failureText(error: unknown, fixed = kPhoneFailure): string {
  if (error === null || typeof error !== "object") return fixed;
  const e = error as { data?: { code?: unknown } | null; message?: unknown };
  if (e.data?.code === "BAD_REQUEST" && typeof e.message === "string" && e.message.trim() !== "" && e.message.length <= 500) {
    return e.message;
  }
  return fixed;
}

export interface Timers {
  set: (run: () => void, ms: number) => unknown;
  clear: (handle: unknown) => void;
}

export const kRealTimers: Timers = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/**
 * Asks `call` every 2 s, each reading only after the previous one ended;
 * failures are ignored. `stop` ends it; an answer arriving after stop is dropped.
 */
export function startLinkPoll(call: () => Promise<unknown>, onAnswer: (answer: unknown) => void,
  timers: Timers = kRealTimers, every = kLinkEveryMs): () => void {
  let stopped = false;
  let handle: unknown = null;
  const next = () => {
    if (stopped) return;
    handle = timers.set(() => {
      handle = null;
      let running: Promise<unknown>;
      try {
        running = Promise.resolve(call());
      } catch (error) {
        running = Promise.reject(error);
      }
      running.then((answer) => { if (!stopped) onAnswer(answer); }, () => {}).finally(next);
    }, every);
  };
  next();
  return () => {
    stopped = true;
    if (handle !== null) timers.clear(handle);
  };
}

/** Where Back goes from the phone sign-in. */
export function phoneBack(route: Extract<Route, { name: "app-sign-in" }>): Route {
  if (route.by === "number") {
    const back = route.back;
    if (back.name === "app" && back.id.split("/")[0] === route.org) return back;
    const { by, ...rest } = route;
    void by;
    return rest;
  }
  return route.back;
}
