// The turn reducer as a table on the pure function: no timers, no page.
import { describe, expect, it } from "vitest";
import { kIdle, reduceTurn, type Running, type TurnInput, type TurnState } from "../reducer";
import { turnEventSchema } from "../schema";

const ev = (event: Record<string, unknown>): TurnInput => ({ kind: "event", event: turnEventSchema.parse(event) });
const msg = (id: string, extra: Record<string, unknown> = {}) =>
  ({ id, direction: "outbound", text: `text of ${id}`, recordedAt: "2026-12-28T09:00:00.000Z", ...extra });
const run = (inputs: TurnInput[], from: TurnState = kIdle, now = 1_000) =>
  inputs.reduce((state, input, at) => reduceTurn(state, input, now + at), from);
const running = (state: TurnState) => {
  if (state.kind !== "running") throw new Error(`not running: ${state.kind}`);
  return state;
};

const t1 = (seq: number, extra: Record<string, unknown>) => ev({ turn: "t1", seq, ...extra });
const started = run([t1(1, { type: "activity", text: "Looking it up", past: "Looked it up", pose: "lookup" }),
  t1(2, { type: "delta", text: "Hello" }), t1(3, { type: "delta", text: " there" }),
  t1(4, { type: "activity", text: "Reading", past: "Read" })]);

describe("turn reducer", () => {
  it("ignores an event whose seq is not above the last one", () => {
    const state = running(started);
    expect(state.seq).toBe(4);
    expect(reduceTurn(state, t1(4, { type: "delta", text: "again" }), 5_000)).toBe(state);
    expect(reduceTurn(state, t1(2, { type: "delta", text: "again" }), 5_000)).toBe(state);
  });

  it("ignores the events of an ended turn", () => {
    const ended = reduceTurn(started, t1(5, { type: "done", inbound: null, outbounds: [] }), 2_000);
    expect(ended.kind).toBe("ended");
    expect(reduceTurn(ended, t1(9, { type: "delta", text: "late" }), 3_000)).toBe(ended);
  });

  it("an idle state ignores the turn it saw finish, and starts on another", () => {
    const idle: TurnState = { kind: "idle", passed: "t1" };
    expect(reduceTurn(idle, t1(7, { type: "activity", text: "x" }), 10)).toBe(idle);
    const next = running(reduceTurn(idle, ev({ turn: "t2", seq: 1, type: "activity", text: "x" }), 10));
    expect(next).toMatchObject({ id: "t2", seq: 1, messageId: null, heardAt: 10, steps: [{ text: "x", at: 0 }] });
  });

  it("steps are timed from when the turn was first heard of", () => {
    expect(running(started).steps.map((s) => [s.text, s.at])).toEqual([["Looking it up", 0], ["Reading", 3]]);
    expect(running(started).text).toBe("Hello there");
  });

  it("a card without filled, twice, makes one text piece and one placeholder and empties text", () => {
    const card = { type: "card", at: 0, name: "Weather" };
    const state = running(run([t1(5, card), t1(6, card)], started));
    expect(state.before).toEqual([{ kind: "text", text: "Hello there" }, { kind: "card", at: 0, name: "Weather", outputs: null }]);
    expect(state.text).toBe("");
  });

  it("a filled card keeps only its valid outputs", () => {
    const placed = run([t1(5, { type: "card", at: 0, name: "Weather" })], started);
    const state = running(reduceTurn(placed, t1(6, { type: "card", at: 0, name: "Weather",
      filled: [{ kind: "text", text: "Sunny" }, { kind: "table", title: "no columns" }] }), 9));
    expect(state.before.at(-1)).toEqual({ kind: "card", at: 0, name: "Weather", outputs: [{ kind: "text", text: "Sunny" }] });
  });

  it("an interim update is said once, empties text, keeps the placeholders and marks the steps so far", () => {
    const update = t1(6, { type: "message", message: msg("m-u", { source: "update" }) });
    const again = t1(7, { type: "message", message: msg("m-u", { source: "update" }) });
    const state = running(run([t1(5, { type: "card", at: 2, name: "Chart" }), t1(6, { type: "delta", text: "more" })], started));
    const after = running(run([{ ...update, event: { ...(update as { event: object }).event, seq: 7 } } as TurnInput,
      { ...again, event: { ...(again as { event: object }).event, seq: 8 } } as TurnInput], state));
    expect(after.said.map((m) => m.id)).toEqual(["m-u"]);
    expect(after.text).toBe("");
    expect(after.before).toEqual([{ kind: "card", at: 2, name: "Chart", outputs: null }]);
    expect(after.since).toBe(2);
  });

  it("a note goes on the last step with that text", () => {
    const state = running(run([t1(5, { type: "activity", text: "Looking it up" }), t1(6, { type: "note", of: "Looking it up", note: "found 3" }),
      t1(7, { type: "note", of: "Nothing like it", note: "lost" })], started));
    expect(state.steps.map((s) => s.note)).toEqual([undefined, undefined, "found 3"]);
  });

  it("a live call: a line clears the caption of its own speaker; ended is set", () => {
    const call = (seq: number, event: Record<string, unknown>) => t1(seq, { type: "call", event });
    const captioned = running(run([call(5, { phase: "live", call: "c1", startedAt: "2026-12-28T09:00:00Z", from: "+100" }),
      call(6, { phase: "line", by: "owner", text: "Hi" }), call(7, { phase: "caption", by: "owner", text: "Can yo" })], started));
    expect(captioned.call?.caption).toEqual({ by: "owner", text: "Can yo" });
    const vornLine = running(reduceTurn(captioned, call(8, { phase: "line", by: "vorn", text: "Yes" }), 9));
    expect(vornLine.call?.caption).toEqual({ by: "owner", text: "Can yo" });
    const ownerLine = running(reduceTurn(vornLine, call(9, { phase: "line", by: "owner", text: "Can you?" }), 9));
    expect(ownerLine.call?.caption).toBeNull();
    expect(ownerLine.call?.lines.map((l) => l.text)).toEqual(["Hi", "Yes", "Can you?"]);
    const ended = running(reduceTurn(ownerLine, call(10, { phase: "ended", seconds: 42, how: "hung_up", summary: null }), 9));
    expect(ended.call?.ended).toEqual({ seconds: 42, how: "hung_up", summary: null });
  });

  it("done ends the turn, keeps the ids and adds the outbounds to said once", () => {
    const said = running(reduceTurn(started, t1(5, { type: "message", message: msg("m-1") }), 9));
    const ended = reduceTurn(said, t1(6, { type: "done", inbound: msg("m-in", { direction: "inbound" }),
      outbounds: [msg("m-1"), msg("m-2")] }), 9);
    expect(ended.kind).toBe("ended");
    if (ended.kind !== "ended") return;
    expect(ended.kept).toEqual(["m-in", "m-1", "m-2"]);
    expect(ended.said.map((m) => m.id)).toEqual(["m-1", "m-2"]);
    expect("text" in ended).toBe(false);
  });

  it("output: a valid one is added, a malformed one is not; both empty text", () => {
    const valid = running(reduceTurn(started, t1(5, { type: "output", output: { kind: "chips", chips: ["a"] } }), 9));
    expect(valid.outputs).toEqual([{ kind: "chips", chips: ["a"] }]);
    expect(valid.text).toBe("");
    const bad = running(reduceTurn(started, t1(5, { type: "output", output: { kind: "unheard-of" } }), 9));
    expect(bad.outputs).toEqual([]);
    expect(reduceTurn(started, t1(5, { type: "error", message: "boom" }), 9)).toMatchObject({ failed: true });
  });

  it("a hello for a finished turn leaves the state idle and its late events ignored", () => {
    const idle = reduceTurn(kIdle, { kind: "hello", turn: { id: "t3", running: false, seq: 9, messageId: null, answering: null } }, 5);
    expect(idle).toEqual({ kind: "idle", passed: "t3" });
    expect(reduceTurn(idle, ev({ turn: "t3", seq: 10, type: "delta", text: "late" }), 6)).toBe(idle);
  });

  it("a hello for the held turn updates only its message; a running one starts afresh", () => {
    const same = running(reduceTurn(started, { kind: "hello", turn: { id: "t1", running: true, seq: 2, messageId: "m-p", answering: null } }, 5));
    expect(same.messageId).toBe("m-p");
    expect(same.steps).toHaveLength(2);
    const other = running(reduceTurn(started, { kind: "hello", turn: { id: "t4", running: true, seq: 0, messageId: "m-q", answering: null } }, 50));
    expect(other).toMatchObject({ id: "t4", messageId: "m-q", seq: 0, steps: [], heardAt: 50 });
  });

  it("snapshots: none ends the turn; the same turn merges its steps; another starts afresh", () => {
    expect(reduceTurn(started, { kind: "snapshot", turn: null }, 5).kind).toBe("ended");
    const state = running(started);
    const merged = running(reduceTurn(state, { kind: "snapshot", turn: { id: "t1", messageId: "m-p",
      steps: [{ text: "Looking it up" }, { text: "Reading" }] } }, 9_000));
    expect(merged.steps.map((s) => s.at)).toEqual([0, 3]);
    expect(merged.messageId).toBe("m-p");
    const changed = running(reduceTurn(state, { kind: "snapshot", turn: { id: "t1", messageId: null,
      steps: [{ text: "Looking it up" }, { text: "Reading more" }, { text: "Writing" }] } }, 9_000));
    expect(changed.steps.map((s) => [s.text, s.at])).toEqual([["Looking it up", 0], ["Reading more", 8_000], ["Writing", 8_000]]);
    const other = running(reduceTurn(state, { kind: "snapshot", turn: { id: "t2", messageId: null, steps: [{ text: "New" }] } }, 9_000));
    expect(other).toMatchObject({ id: "t2", heardAt: 9_000, steps: [{ text: "New", at: 0 }] });
  });

  it("an ended turn becomes idle once the thread holds what it kept, or is newer than what it said", () => {
    const ended = run([t1(5, { type: "done", inbound: null, outbounds: [msg("m-1")] })], started);
    expect(reduceTurn(ended, { kind: "thread", ids: new Set(["m-0"]), newest: null }, 9)).toBe(ended);
    expect(reduceTurn(ended, { kind: "thread", ids: new Set(["m-1"]), newest: null }, 9)).toEqual({ kind: "idle", passed: "t1" });
    expect(reduceTurn(ended, { kind: "thread", ids: new Set(), newest: Date.parse("2026-12-28T10:00:00Z") }, 9))
      .toEqual({ kind: "idle", passed: "t1" });
  });
});
