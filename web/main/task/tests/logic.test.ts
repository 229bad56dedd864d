import { describe, expect, it } from "vitest";
import type { TaskRecord } from "../../../bridge/service/procedures";
import type { Item } from "../../conversation/items";
import type { Message } from "../../live/schema";
import { activityFold, activityItems, earlierText, headerFades, seenDue, splitHeadline, statusLine, whenText, whereItStands } from "../logic";

const now = new Date(2026, 11, 28, 12, 0); // a Monday
const task = (extra: Partial<TaskRecord> = {}): TaskRecord => ({
  id: "t-1", title: "Trains", line: "looking for trains", state: "running", at: new Date(2026, 11, 28, 11), startedAt: new Date(2026, 11, 28, 10), ...extra,
});
const rel = (at: Date) => `<${at.getHours()}:${at.getMinutes()}>`;

describe("the headline", () => {
  it.each<[string, string, [string, string] | null]>([
    ["the first sentence", "Booked the 9:40 train. Seat 14A.", ["Booked the 9:40 train.", "Seat 14A."]],
    ["a euro sign starts a sentence", "Paid. €40 back", ["Paid.", "€40 back"]],
    ["a lower-case word ends no sentence", "Paid 40. then more", ["Paid 40. then more", ""]],
    ["a quoted sentence", "Done! \"Next\" is set.", ["Done!", "\"Next\" is set."]],
    ["a question then a digit", "Ready? 3 left.", ["Ready?", "3 left."]],
    ["later lines stay", "All set.\n\n| a | b |", ["All set.", "| a | b |"]],
    ["one sentence alone", "All set.", ["All set.", ""]],
    ["a list item", "- item\nmore", null],
    ["a numbered item", "1. first", null],
    ["a bracketed number", "2) second", null],
    ["a table row", "| a | b |", null],
    ["a heading", "# Title", null],
    ["a quote", "> said", null],
    ["bold markup", "**Done.** More", null],
    ["a bullet", "• one", null],
    ["a number that is no list", "3.5 hours. Then rest", ["3.5 hours.", "Then rest"]],
  ])("%s", (_, text, expected) => {
    const split = splitHeadline(text);
    expect(split === null ? null : [split.headline, split.rest]).toEqual(expected);
  });

  it("takes the summary's first text output, keeping the rest as an output", () => {
    const table = { kind: "table", title: "", columns: [], rows: [] };
    expect(whereItStands(task(), { at: now, outputs: [table, { kind: "text", text: "Booked the 9:40 train. Seat 14A." }] }))
      .toEqual({ headline: "Booked the 9:40 train.", outputs: [table, { kind: "text", text: "Seat 14A." }] });
    expect(whereItStands(task(), { at: now, outputs: [{ kind: "text", text: "All set." }] })).toEqual({ headline: "All set.", outputs: [] });
  });

  it("without one, the task's line capitalised", () => {
    const outputs = [{ kind: "text", text: "- item" }];
    expect(whereItStands(task(), { at: now, outputs })).toEqual({ headline: "Looking for trains", outputs });
    expect(whereItStands(task(), null)).toEqual({ headline: "Looking for trains", outputs: [] });
  });

  it("a finished task with no summary outputs takes its result", () => {
    expect(whereItStands(task({ state: "done", result: "Sent it. Both of them." }), { at: now, outputs: [] }))
      .toEqual({ headline: "Sent it.", outputs: [{ kind: "text", text: "Both of them." }] });
    expect(whereItStands(task({ state: "running", result: "Sent it." }), null)).toEqual({ headline: "Looking for trains", outputs: [] });
  });
});

describe("the status line", () => {
  const at = (d: number, h: number, m = 0) => new Date(2026, 11, 28 + d, h, m);
  it.each<[string, Partial<TaskRecord>, boolean, boolean, string]>([
    ["running", {}, false, false, "Working now"],
    ["running with a summary", {}, false, true, "Working now. Summary written <11:30>"],
    ["shown as running while work runs", { state: "done" }, true, false, "Working now"],
    ["needs you", { state: "needs_you" }, false, false, "Waiting on you, asked <11:0>"],
    ["scheduled, none listed", { state: "scheduled" }, false, false, "Scheduled"],
    ["scheduled today", { state: "scheduled", schedules: [{ origin: "o", line: "daily", next: { kind: "at", at: at(0, 18, 5) } }] }, false, true,
      "Next run today at 18:05. Last ran <11:30>"],
    ["scheduled with more", { state: "scheduled", schedules: [
      { origin: "o", line: "a", next: { kind: "at", at: at(1, 9) } }, { origin: "o", line: "b", next: { kind: "on_start" } },
      { origin: "o", line: "c", next: { kind: "unknown" } }] }, false, false, "Next run tomorrow at 09:00, and 2 more"],
    ["never runs", { state: "scheduled", schedules: [{ origin: "o", line: "30 Feb", next: { kind: "never" } }] }, false, false,
      "Next run never runs: no day has that date"],
    ["not known", { state: "scheduled", schedules: [{ origin: "o", line: "x", next: { kind: "unknown" } }] }, false, false,
      "Next run next run not known yet"],
    ["done", { state: "done" }, false, false, "Done <11:0>"],
    ["stopped", { state: "stopped" }, false, false, "Stopped <11:0>"],
  ])("%s", (_, extra, working, summary, expected) => {
    expect(statusLine(task(extra), summary ? { at: at(0, 11, 30), outputs: [] } : null, working, now, rel)).toBe(expected);
  });

  it.each<[string, Date | undefined, string]>([
    ["today", new Date(2026, 11, 28, 23, 59), "today at 23:59"],
    ["tomorrow", new Date(2026, 11, 29, 0, 0), "tomorrow at 00:00"],
    ["within a week", new Date(2027, 0, 3, 7, 30), "on Sun at 07:30"],
    ["a week on", new Date(2027, 0, 4, 7, 30), "on 4 Jan at 07:30"],
    ["no time", undefined, "next run not known yet"],
  ])("next run %s", (_, when, expected) => {
    expect(whenText({ kind: "at", at: when }, now)).toBe(expected);
  });
  it("when the computer starts", () => expect(whenText({ kind: "on_start" }, now)).toBe("when the computer starts"));
});

describe("the activity", () => {
  const msg = (id: string, h: number): Message => ({ id, direction: "inbound", recordedAt: new Date(2026, 11, 28, h) } as Message);
  const owner = (id: string, h: number): Item => ({ type: "owner", key: id, message: msg(id, h), failed: false });
  const reply = (id: string, h: number, streaming = false): Item => ({ type: "reply", key: id, message: msg(id, h), text: "r", streaming });
  const day: Item = { type: "day", key: "day", label: "Today" };

  it("folds what comes before the person's newest message, counting messages and replies", () => {
    const items = [day, owner("a", 8), reply("b", 9), reply("c", 9), owner("d", 10), reply("e", 11)];
    const fold = activityFold(items);
    expect(fold.folded.map((i) => i.key)).toEqual(["day", "a", "b", "c"]);
    expect(fold.count).toBe(3);
    expect(fold.firstOwn).toEqual(new Date(2026, 11, 28, 8));
    expect(fold.shown.map((i) => i.key)).toEqual(["d", "e"]);
    expect(earlierText(fold.count, fold.firstOwn, rel)).toBe("3 earlier, first <8:0>");
  });

  it("a first reply gives no first time; nothing folds before the first message", () => {
    const fold = activityFold([reply("a", 8), owner("b", 9)]);
    expect([fold.count, fold.firstOwn, earlierText(fold.count, fold.firstOwn, rel)]).toEqual([1, null, "1 earlier"]);
    expect(activityFold([owner("a", 8), reply("b", 9)]).count).toBe(0);
    expect(activityFold([reply("a", 8)]).folded).toEqual([]);
  });

  it("leaves out streaming, pending and working items", () => {
    const items: Item[] = [reply("a", 8), reply("s", 9, true), { type: "pending", key: "p", name: "x" }, { type: "working", key: "w", doing: null }];
    expect(activityItems(items).map((i) => i.key)).toEqual(["a"]);
  });
});

describe("taskSeen once per time", () => {
  it("is due for an unread task whose time was not sent", () => {
    const t = task({ unread: true });
    expect(seenDue(t, new Set())).toBe(t.at.getTime());
    expect(seenDue(t, new Set([t.at.getTime()]))).toBeNull();
    expect(seenDue(task({ unread: false }), new Set())).toBeNull();
    expect(seenDue(undefined, new Set())).toBeNull();
  });
});

describe("the header's fades", () => {
  it.each<[number, { titleRow: number; background: number; head: number; rise: number }]>([
    [0, { titleRow: 1, background: 0, head: 0, rise: 8 }],
    [12, { titleRow: 0.625, background: 0, head: 0, rise: 8 }],
    [24, { titleRow: 0.25, background: 0.5, head: 0, rise: 8 }],
    [32, { titleRow: 0, background: 20 / 24, head: 2 / 28, rise: 8 * (26 / 28) }],
    [44, { titleRow: 0, background: 1, head: 0.5, rise: 4 }],
    [58, { titleRow: 0, background: 1, head: 1, rise: 0 }],
    [400, { titleRow: 0, background: 1, head: 1, rise: 0 }],
  ])("at %i px", (y, expected) => {
    const got = headerFades(y);
    for (const key of Object.keys(expected) as (keyof typeof expected)[]) expect(got[key]).toBeCloseTo(expected[key], 9);
  });
});
