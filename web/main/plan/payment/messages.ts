// The messages between the payment dialog and its frame page. The frame runs
// the card provider's script in an opaque origin; the two sides speak only
// through these messages, each checked on arrival.

/** Where the provider's script is served from; the frame's policy allows scripts from here and its own origin only. */
export const kProviderScript = "https://forms.cardpay.example/v1/forms.js";

/** Dialog to frame: the one message that starts (or starts again) the form. */
export interface StartMessage {
  kind: "start";
  key: string;
  secret: string;
  /** Colour tokens the frame styles the form from: custom property names and colour values. */
  tokens: Record<string, string>;
  scheme: "light" | "dark";
}

/** Frame to dialog. */
export type ReportMessage = { kind: "ready" | "failed" | "paid" | "cancelled" } | { kind: "refused"; message: string };

// Read by hand, not with a schema library: the frame page is loaded anew, in a process of its own, each time
// the dialog opens, and a schema library was 94 KB of its 97 KB of script.
const kToken = /^[A-Za-z0-9_-]{1,300}$/;
const kTokenName = /^--[a-z0-9-]{1,40}$/;
const kTokenValue = /^[#(),.%\sa-z0-9-]{0,80}$/i;
const kMaxTokens = 64;
const kMaxRefusal = 500;

// A plain object (as a window message's copy of one is) with exactly these own keys; anything else is refused.
function withKeys(data: unknown, names: readonly string[]): data is Record<string, unknown> {
  if (typeof data !== "object" || data === null || Array.isArray(data)) return false;
  const proto = Object.getPrototypeOf(data);
  if (proto !== Object.prototype && proto !== null) return false;
  const keys = Object.keys(data);
  return keys.length === names.length && names.every((n) => Object.hasOwn(data, n));
}

const token = (v: unknown): v is string => typeof v === "string" && kToken.test(v);

function readTokens(data: unknown): Record<string, string> | null {
  if (typeof data !== "object" || data === null) return null;
  const names = Object.keys(data);
  if (names.length > kMaxTokens || !withKeys(data, names)) return null;
  const tokens: Record<string, string> = {};
  for (const name of names) {
    const value = data[name];
    if (!kTokenName.test(name) || typeof value !== "string" || !kTokenValue.test(value)) return null;
    tokens[name] = value;
  }
  return tokens;
}

/** A message's data read as one of ours, or null. Window messages may carry anything. */
export function readStart(data: unknown): StartMessage | null {
  if (!withKeys(data, ["kind", "key", "secret", "tokens", "scheme"]) || data.kind !== "start") return null;
  const { key, secret, scheme } = data;
  const tokens = readTokens(data.tokens);
  if (!token(key) || !token(secret) || tokens === null || (scheme !== "light" && scheme !== "dark")) return null;
  return { kind: "start", key, secret, tokens, scheme };
}

export function readReport(data: unknown): ReportMessage | null {
  if (withKeys(data, ["kind"])) {
    const { kind } = data;
    return kind === "ready" || kind === "failed" || kind === "paid" || kind === "cancelled" ? { kind } : null;
  }
  if (!withKeys(data, ["kind", "message"]) || data.kind !== "refused") return null;
  const { message } = data;
  return typeof message === "string" && message.length <= kMaxRefusal ? { kind: "refused", message } : null;
}

/** A client secret for a setup (saving a card) rather than a payment. */
export const isSetup = (secret: string) => secret.startsWith("seti_");

export const kLoadFailed = "Couldn't load the payment form.";
export const kRefused = "That card didn't go through. Try another.";

const kProviderOrigin = new URL(kProviderScript).origin;

/** The content policy the payment frame page is served with: scripts from its own origin and the provider's only. */
export const kPayPolicy = [
  "default-src 'none'",
  `script-src 'self' ${kProviderOrigin}`,
  `frame-src ${kProviderOrigin}`,
  `connect-src ${kProviderOrigin}`,
  "style-src 'self' 'unsafe-inline'",
  `img-src 'self' data: ${kProviderOrigin}`,
  "font-src 'self'",
  "base-uri 'none'",
  "form-action 'none'",
].join("; ");
