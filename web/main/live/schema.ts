// The watch stream's messages. Every frame from the service is checked
// against these schemas; one that does not fit is dropped with a warning.
import { z } from "zod";

const text = z.string();
const seq = z.number().int().min(1);

export const messageSchema = z.object({
  id: z.string().min(1).max(200),
  direction: z.enum(["inbound", "outbound"]),
  source: text.optional().default(""),
  text: text.optional().default(""),
  output: z.unknown().optional().default(null),
  trace: z.array(z.unknown()).nullable().optional().default(null),
  hasImage: z.boolean().optional().default(false),
  failed: z.boolean().optional().default(false),
  imageUrl: text.nullable().optional().default(null),
  recordedAt: z.union([text, z.number()]).transform((v, ctx) => {
    const at = new Date(v);
    if (Number.isNaN(at.getTime())) {
      ctx.addIssue({ code: "custom", message: "recordedAt is no time" });
      return z.NEVER;
    }
    return at;
  }),
  files: z.array(z.unknown()).optional(),
  turn: text.optional(),
  turnStartedAt: text.optional(),
}).loose();

export type Message = z.output<typeof messageSchema>;

const askFields = {
  id: z.string().min(1).max(64),
  status: z.string().min(1).max(32),
  thread: text.optional(),
  task: text.optional(),
  card: z.unknown().optional(),
  line: z.string().max(500).optional(),
  surface: z.string().max(32).optional(),
};

export const askSchema = z.object({ type: z.literal("ask"), ...askFields });
export type HeardAsk = z.output<typeof askSchema>;

const base = { turn: z.string().min(1).max(200), seq };

const computerEvent = z.object({
  computerId: text,
  computerName: text,
  kind: z.enum(["starting", "up", "ask", "answered"]),
}).loose();

const callEvent = z.discriminatedUnion("phase", [
  z.object({ phase: z.literal("live"), call: text, startedAt: z.union([text, z.number()]), from: text }),
  z.object({ phase: z.literal("caption"), by: z.enum(["owner", "vorn"]), text }),
  z.object({ phase: z.literal("line"), by: z.enum(["owner", "vorn"]), text }),
  z.object({ phase: z.literal("ended"), seconds: z.number(), how: text, summary: text.nullable() }),
]);

export const turnEventSchema = z.discriminatedUnion("type", [
  z.object({ ...base, type: z.literal("activity"), text, past: text.optional().default(""),
    pose: z.enum(["lookup", "computer", "starting", "reading", "learning"]).optional(), note: text.optional(),
    skill: text.optional(), ask: z.object({ id: text, title: text }).optional(),
    call: z.object({ tool: text, input: z.unknown() }).optional(), result: z.unknown().optional() }),
  z.object({ ...base, type: z.literal("output"), output: z.unknown() }),
  z.object({ ...base, type: z.literal("delta"), text }),
  z.object({ ...base, type: z.literal("card"), at: z.number().int().min(0), name: text,
    filled: z.array(z.unknown()).nullable().optional() }),
  z.object({ ...base, type: z.literal("computer"), event: computerEvent }),
  z.object({ ...base, type: z.literal("storefront"), event: z.union([
    z.object({ kind: z.literal("open") }), z.object({ kind: z.literal("op"), op: z.record(z.string(), z.unknown()) })]) }),
  z.object({ ...base, type: z.literal("call"), event: callEvent }),
  z.object({ ...base, type: z.literal("message"), message: messageSchema }),
  z.object({ ...base, type: z.literal("error"), message: text }),
  z.object({ ...base, type: z.literal("note"), of: text, note: text }),
  z.object({ ...base, ...askFields, type: z.literal("ask") }),
  z.object({ ...base, type: z.literal("done"), inbound: messageSchema.nullable(), outbounds: z.array(messageSchema),
    gated: z.boolean().optional().default(false) }),
]);

export type TurnEvent = z.output<typeof turnEventSchema>;
export type CallEvent = z.output<typeof callEvent>;

export const presenceSchema = z.object({
  presence: z.string().min(1).max(200),
  task: text.nullable(),
  kind: z.enum(["hear", "see", "speak"]),
  on: text,
  at: text.optional().default(""),
  leftS: z.number().nonnegative().nullable().optional().default(null),
  shut: z.boolean().optional().default(false),
});

export type Presence = z.output<typeof presenceSchema>;

export const helloTurnSchema = z.object({
  id: z.string().min(1).max(200),
  running: z.boolean(),
  seq: z.number().int().min(0),
  messageId: text.nullable(),
  answering: text.nullable(),
});

export const serviceFrameSchema = z.discriminatedUnion("type", [
  z.object({ type: z.literal("hello"), protocol: z.number().int(), turn: helloTurnSchema.nullable() }),
  z.object({ type: z.literal("event"), event: turnEventSchema }),
  z.object({ type: z.literal("pong") }),
  z.object({ type: z.literal("error"), message: text }),
  z.object({ type: z.literal("senses"), senses: z.array(presenceSchema) }),
  askSchema,
]);

export type ServiceFrame = z.output<typeof serviceFrameSchema>;
export type HelloTurn = z.output<typeof helloTurnSchema>;

/** Frames above this many characters are dropped unread. */
export const kMostFrameChars = 1 << 20;
export const kDroppedPrefix = "vorn: the box sent something that doesn't fit, dropped:";

/** Reads one frame; a frame that does not fit is dropped with one warning. */
export function readFrame(data: unknown, warn: (line: string) => void = console.warn): ServiceFrame | null {
  const drop = (problem: string, shown: string) => {
    warn(`${kDroppedPrefix} ${problem} ${shown.slice(0, 200)}`);
    return null;
  };
  if (typeof data !== "string") return drop("a binary frame", "");
  if (data.length > kMostFrameChars) return drop(`a frame of ${data.length} characters`, data);
  let value: unknown;
  try {
    value = JSON.parse(data);
  } catch {
    return drop("not JSON", data);
  }
  const parsed = serviceFrameSchema.safeParse(value);
  if (!parsed.success) {
    const issue = parsed.error.issues[0];
    return drop(`${issue ? `${issue.path.join(".") || "frame"}: ${issue.message}` : "no fit"}`, data);
  }
  return parsed.data;
}

/** The page's messages to the service. */
export type PageFrame =
  | { type: "watch"; after: 0; device: string; cards: true; task?: string; vorn?: string }
  | { type: "senses" }
  | { type: "ping" }
  | { type: "stop" }
  | { type: "leave"; presence: string }
  | { type: "shut"; presence: string; kind: string; shut: boolean }
  | { type: "move"; presence: string; kind: string; to: string };
