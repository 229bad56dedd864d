// The display list's order and kinds.
import { describe, expect, it } from "vitest";
import { messageSchema } from "../../live/schema";
import { kIdle, reduceTurn, type TurnState } from "../../live/reducer";
import { turnEventSchema } from "../../live/schema";
import { displayItems, placeMoments, type ItemsInput, type Moment } from "../items";
import { conversationRows } from "../rows";

const at = (minute: number) => new Date(Date.parse("2026-12-28T09:00:00Z") + minute * 60_000);
const message = (id: string, direction: "inbound" | "outbound", minute: number, extra: Record<string, unknown> = {}) =>
  messageSchema.parse({ id, direction, text: id, recordedAt: at(minute).toISOString(), ...extra });
const items = (messages: ReturnType<typeof message>[], extra: Partial<ItemsInput> = {}) =>
  displayItems({ rows: conversationRows(messages, [], []), turn: kIdle, working: false, queued: [], inFlight: new Set(),
    newLine: null, now: at(60), ...extra });
const kinds = (list: ReturnType<typeof displayItems>) => list.filter((i) => i.type !== "day").map((i) => `${i.type}:${i.key}`);

describe("display items", () => {
  it("gives each reply its item by output; chips only on the newest reply; a failed reply nothing", () => {
    const thread = [
      message("in", "inbound", 0),
      message("r1", "outbound", 1, { output: { kind: "chips", chips: ["a"] } }),
      message("r2", "outbound", 2, { output: { kind: "table", title: "T", columns: [], rows: [] } }),
      message("r3", "outbound", 3, { output: { kind: "email", email: "e", from: "f", subject: "s", preview: "p" } }),
      message("r4", "outbound", 4, { output: { kind: "ask", ask: { kind: "buttons", id: "a1", text: "Pick",
        buttons: [{ text: "Yes" }, { text: "No" }] } } }),
      message("r5", "outbound", 5, { failed: true }),
      message("r6", "outbound", 6, { output: { kind: "chips", chips: ["b"] } }),
    ];
    const list = items(thread, { resolutions: { a1: { status: "answered" } } });
    expect(kinds(list)).toEqual(["owner:in", "reply:r1", "output:r2", "view:r3", "ask:r4", "reply:r6", "chips:chips-r6"]);
    // An unknown output is absent: its reply shows as text and is the newest, so no chips are offered.
    const later = items([...thread, message("r7", "outbound", 7, { output: { kind: "broken" } })]);
    expect(kinds(later).slice(-2)).toEqual(["reply:r6", "reply:r7"]);
    expect(list.find((i) => i.type === "ask")).toMatchObject({ resolution: { status: "answered" } });
  });

  it("the live pieces: text, a pending card, a filled card's outputs, then the streamed text; else working", () => {
    const ev = (seq: number, e: Record<string, unknown>) => ({ kind: "event" as const, event: turnEventSchema.parse({ turn: "t1", seq, ...e }) });
    let turn: TurnState = kIdle;
    for (const input of [ev(1, { type: "delta", text: "First" }), ev(2, { type: "card", at: 0, name: "Weather" }),
      ev(3, { type: "card", at: 1, name: "Chart" }),
      ev(4, { type: "card", at: 1, name: "Chart", filled: [{ kind: "links", links: [{ url: "u", title: "t" }] }] }),
      ev(5, { type: "delta", text: "Then" })]) turn = reduceTurn(turn, input, 0);
    const list = items([message("in", "inbound", 0)], { turn, working: true });
    expect(kinds(list)).toEqual(["owner:in", "reply:live-t1-0", "pending:card-t1-0", "output:card-t1-1-0", "reply:live-t1"]);
    expect(kinds(items([message("in", "inbound", 0)], { working: true }))).toEqual(["owner:in", "working:working"]);
  });

  it("the Today sheet when the newest message is 2 hours older than the chat's opening, then the fresh prompt", () => {
    expect(kinds(items([message("in", "inbound", 0)], { mainChatSince: at(120) }))).toEqual(["owner:in", "sheet:sheet", "fresh:fresh"]);
    expect(kinds(items([message("in", "inbound", 0)], { mainChatSince: at(119) }))).toEqual(["owner:in"]);
  });

  it("queued messages count their files plus one for an image, editable unless in flight", () => {
    const list = items([], { queued: [{ id: "q1", text: "x", hasImage: true, files: [{}, {}], createdAt: "" },
      { id: "q2", text: "y", hasImage: false, files: [], createdAt: "" }], inFlight: new Set(["q2"]) });
    expect(list).toEqual([
      { type: "queued", key: "queued-q1", id: "q1", text: "x", files: 3, editable: true },
      { type: "queued", key: "queued-q2", id: "q2", text: "y", files: 0, editable: false },
    ]);
  });
});

describe("moments", () => {
  const moment = (id: string, kind: string, minute: number, task = "t1"): Moment =>
    ({ id, task, kind, title: `Task ${task}`, at: at(minute).toISOString() });
  const rows = conversationRows([message("in", "inbound", 0), message("r1", "outbound", 2), message("in2", "inbound", 4),
    message("r2", "outbound", 6)], [], []);

  it("started goes just after the next reply; update before the next reply unless the person speaks first", () => {
    const placed = placeMoments(rows, [moment("s", "started", 1), moment("u", "update", 3), moment("u2", "update", 5),
      moment("x", "stopped", 1)], false);
    expect([...placed.entries()].map(([i, ms]) => [i, ms.map((m) => m.id)])).toEqual([[2, ["s"]], [1, ["x"]], [3, ["u2"]]]);
  });

  it("a newer moment of the same task and kind replaces the older at one place; update and failed count as one", () => {
    const placed = placeMoments(rows, [moment("u1", "update", 5), moment("f1", "failed", 5.5), moment("o", "update", 5.7, "t2")], false);
    expect(placed.get(3)?.map((m) => m.id)).toEqual(["f1", "o"]);
  });

  it("update after the last message shows only while work runs", () => {
    expect(placeMoments(rows, [moment("u", "update", 7)], false).size).toBe(0);
    expect(placeMoments(rows, [moment("u", "update", 7)], true).get(4)?.map((m) => m.id)).toEqual(["u"]);
  });
});
