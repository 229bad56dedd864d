// The display list of a long thread and one reducer step.
import { bench, describe } from "vitest";
import { messageSchema } from "../../live/schema";
import { kIdle, reduceTurn, type TurnState } from "../../live/reducer";
import { turnEventSchema } from "../../live/schema";
import { displayItems } from "../items";
import { conversationRows } from "../rows";
import { workGroups, type RecordedStep } from "../work";

const start = Date.parse("2026-12-01T09:00:00Z");
const messages = Array.from({ length: 1_000 }, (_, i) => messageSchema.parse({
  id: `m${i}`, direction: i % 20 === 0 ? "inbound" : "outbound", source: i % 20 === 5 ? "update" : "reply",
  text: `message ${i} with some words in it`, recordedAt: new Date(start + i * 60_000).toISOString(),
  trace: i % 20 === 10 ? [{ type: "tool_call", name: "web__search", input: {} }] : null,
}));
// 50 stretches, each with steps before its replies: 50 work groups and more.
const steps: RecordedStep[] = Array.from({ length: 200 }, (_, i) => ({
  id: `s${i}`, text: `step ${i}`, past: `step ${i}`, pose: i % 3 === 0 ? "lookup" : "reading",
  at: new Date(start + (Math.floor(i / 4) * 20 + 1 + (i % 4)) * 60_000),
}));
const now = new Date(start + 2_000 * 60_000);

describe("conversation", () => {
  bench("display list of 1,000 messages with 50 work groups", () => {
    const rows = conversationRows(messages, [], []);
    const groups = workGroups(messages, steps, false);
    displayItems({ rows, turn: kIdle, working: false, queued: [], inFlight: new Set(), newLine: null, now, groups });
  });

  const delta = { kind: "event" as const, event: turnEventSchema.parse({ type: "delta", turn: "t1", seq: 1, text: "word " }) };
  let state: TurnState = reduceTurn(kIdle, delta, 0);
  let seq = 1;
  bench("one reducer step", () => {
    seq += 1;
    state = reduceTurn(state, { kind: "event", event: { ...delta.event, seq } }, seq);
  });
});
