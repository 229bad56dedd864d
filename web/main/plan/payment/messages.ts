// The messages between the payment dialog and its frame page. The frame runs
// the card provider's script in an opaque origin; the two sides speak only
// through these messages, each checked on arrival.
import { z } from "zod";

/** Where the provider's script is served from; the frame's policy allows scripts from here and its own origin only. */
export const kProviderScript = "https://forms.cardpay.example/v1/forms.js";

const token = z.string().min(1).max(300).regex(/^[A-Za-z0-9_-]+$/);
/** Colour tokens the frame styles the form from: custom property names and colour values. */
const tokens = z.record(z.string().regex(/^--[a-z0-9-]{1,40}$/), z.string().max(80).regex(/^[#(),.%\sa-z0-9-]*$/i))
  .refine((t) => Object.keys(t).length <= 64, "too many tokens");

/** Dialog to frame: the one message that starts (or starts again) the form. */
export const kStart = z.object({
  kind: z.literal("start"),
  key: token,
  secret: token,
  tokens,
  scheme: z.enum(["light", "dark"]),
}).strict();

/** Frame to dialog. */
export const kReport = z.discriminatedUnion("kind", [
  z.object({ kind: z.literal("ready") }).strict(),
  z.object({ kind: z.literal("failed") }).strict(),
  z.object({ kind: z.literal("refused"), message: z.string().max(500) }).strict(),
  z.object({ kind: z.literal("paid") }).strict(),
  z.object({ kind: z.literal("cancelled") }).strict(),
]);

export type StartMessage = z.infer<typeof kStart>;
export type ReportMessage = z.infer<typeof kReport>;

/** A message's data read as one of ours, or null. Window messages may carry anything. */
export function readStart(data: unknown): StartMessage | null {
  const r = kStart.safeParse(data);
  return r.success ? r.data : null;
}

export function readReport(data: unknown): ReportMessage | null {
  const r = kReport.safeParse(data);
  return r.success ? r.data : null;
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
