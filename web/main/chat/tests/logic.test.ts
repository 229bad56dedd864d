import { describe, expect, it } from "vitest";
import type { TaskRecord } from "../../../bridge/service/procedures";
import type { AttachmentRecord } from "../../attach/attach";
import { callDuration, canSend, greeting, joinDraft, momentPillWords, pillWords, startedAgo, queuedWords, scrollMove, stepClock, welcomeBack, workedText } from "../logic";

const at = (h: number, m = 0) => new Date(2026, 11, 28, h, m);

describe("greeting by hour", () => {
  it.each([[at(0), "Good morning"], [at(11, 59), "Good morning"], [at(12), "Good afternoon"], [at(17, 59), "Good afternoon"],
    [at(18), "Good evening"], [at(23, 59), "Good evening"]])("%s", (time, part) => {
    expect(greeting(time)).toBe(`${part}. What's next?`);
  });
});

describe("welcome-back cards", () => {
  const now = new Date(2026, 11, 28, 12);
  const hours = (h: number) => new Date(now.getTime() - h * 3_600_000);
  const task = (id: string, state: TaskRecord["state"], age: number, unread: boolean | undefined = true): TaskRecord =>
    ({ id, title: id, line: "", state, at: hours(age), startedAt: hours(age), unread });
  const short = (d: Date) => `${Math.round((now.getTime() - d.getTime()) / 3_600_000)}h`;
  const many = [
    task("n-old", "needs_you", 50), task("n-new", "needs_you", 10), task("d1", "done", 5), task("s1", "scheduled", 6),
    task("read", "done", 4, false), { ...task("nounread", "done", 3), unread: undefined }, task("before", "done", 80),
    task("d2", "done", 7), task("d3", "stopped", 8), task("d4", "done", 9), task("d5", "done", 11),
  ];
  it("absent at 71 hours, present at 72, at most six, needs first", () => {
    expect(welcomeBack(many, hours(71), null, now, short)).toEqual([]);
    const cards = welcomeBack(many, hours(72), null, now, short);
    expect(cards.map((c) => [c.task.id, c.corner, c.button])).toEqual([
      ["n-new", "Needs you, 10h", "Answer"], ["n-old", "Needs you, 50h", "Answer"], ["d1", "Done, 5h", "Open"],
      ["s1", "Ran, 6h", "Open"], ["d2", "Done, 7h", "Open"], ["d3", "Done, 8h", "Open"]]);
  });
  it("put away after the newest message hides them; a newer message brings them back", () => {
    expect(welcomeBack(many, hours(100), hours(90), now, short)).toEqual([]);
    expect(welcomeBack(many, hours(100), hours(101), now, short)).toHaveLength(6);
    expect(welcomeBack(many, null, null, now, short)).toEqual([]);
  });
});

describe("composer", () => {
  const rec = (state: AttachmentRecord["state"]): AttachmentRecord => ({ id: state, name: "a", mediaType: "x", bytes: 1, state });
  it.each([
    ["", [], false], ["  \n", [], false], [" hi ", [], true], ["", [rec("ready")], true],
    ["hi", [rec("ready"), rec("uploading")], false], ["hi", [rec("failed")], false],
  ] as const)("draft %j with %j", (draft, tray, can) => {
    expect(canSend(draft, tray)).toBe(can);
  });
  it("joins taken-back texts with a blank line, trimmed", () => {
    expect(joinDraft("  draft ", " queued text\n")).toBe("draft\n\nqueued text");
    expect(joinDraft("", "only")).toBe("only");
    expect(joinDraft("draft", "")).toBe("draft");
  });
  it.each([["hi", 0, "hi", "Queued"], ["", 1, "1 file", "Queued"], ["", 3, "3 files", "Queued"],
    ["hi", 1, "hi", "Queued with 1 file"], ["hi", 2, "hi", "Queued with 2 files"]] as const)("queued %j with %d", (text, files, body, under) => {
    expect(queuedWords(text, files)).toEqual({ body, under });
  });
});

describe("work pill", () => {
  it.each([[0, "1s"], [999, "1s"], [59_999, "59s"], [60_000, "1m"], [61_000, "1m 1s"], [3_599_000, "59m 59s"],
    [3_600_000, "1h"], [3_660_000, "1h 1m"], [7_259_000, "2h"]])("%d ms", (ms, text) => {
    expect(workedText(ms)).toBe(text);
  });
  const step = (skill?: string) => ({ id: "s", text: "t", past: "t", at: new Date(), calls: [], skill });
  it.each([
    [{ stepCount: 0, workedMs: 0, steps: [] }, "0 updates"],
    [{ stepCount: 1, workedMs: 0, steps: [step()] }, "1 step"],
    [{ stepCount: 3, workedMs: 65_000, steps: [step("a"), step("a"), step("b")] }, "Worked for 1m 5s, learned 2 skills, 3 steps"],
    [{ stepCount: 2, workedMs: 0, steps: [step("a"), step()] }, "Learned 1 skill, 2 steps"],
  ])("%j", (group, words) => {
    expect(pillWords(group)).toBe(words);
  });
  it("step clock", () => {
    expect([stepClock(0), stepClock(9_999), stepClock(61_000), stepClock(600_000)]).toEqual(["0:00", "0:09", "1:01", "10:00"]);
  });
});

describe("scroll decision", () => {
  it.each([
    [{ ownNew: true, othersNew: true, fromBottom: 5000 }, "own"],
    [{ ownNew: false, othersNew: true, fromBottom: 160 }, "bottom"],
    [{ ownNew: false, othersNew: true, fromBottom: 161 }, "keep"],
    [{ ownNew: false, othersNew: false, fromBottom: 0 }, "keep"],
  ] as const)("%j", (change, move) => {
    expect(scrollMove(change)).toBe(move);
  });
});

describe("moment pill words", () => {
  const m = (task: string, kind: string) => ({ task, kind });
  const needs = (...ids: string[]) => (task: string) => ids.includes(task);
  it.each([
    [[m("a", "started"), m("b", "started")], needs(), "Started 2 tasks"],
    [[m("a", "sent"), m("a", "sent")], needs(), "Sent to 1 task"],
    [[m("a", "update"), m("a", "update")], needs(), "Update from 1 task"],
    [[m("a", "update"), m("b", "update"), m("c", "update")], needs(), "Updates from 3 tasks"],
    [[m("a", "failed"), m("b", "failed")], needs(), "2 tasks hit a problem"],
    [[m("a", "stopped"), m("b", "stopped")], needs(), "Stopped 2 tasks"],
    [[m("a", "asked"), m("b", "asked")], needs("a"), "2 tasks asked you, 1 needs you"],
    [[m("a", "asked"), m("b", "asked")], needs("a", "b"), "2 tasks need you"],
    [[m("a", "asked"), m("a", "asked")], needs("a"), "1 task needs you"],
    [[m("a", "started"), m("b", "update"), m("c", "asked")], needs("b", "c"), "3 task updates, 2 need you"],
  ])("%j", (moments, need, words) => {
    expect(momentPillWords(moments, need)).toBe(words);
  });
});

describe("started ago", () => {
  it.each([[0, "1 min"], [59_999, "1 min"], [120_000, "2 min"], [3_599_999, "59 min"], [3_600_000, "1 hr"],
    [86_399_999, "23 hr"], [86_400_000, "1 day"], [3 * 86_400_000, "3 days"]])("%d ms", (ms, text) => {
    expect(startedAgo(ms)).toBe(text);
  });
});

describe("call lengths", () => {
  it.each([[0, "0:00"], [9.9, "0:09"], [65, "1:05"], [3_599, "59:59"], [3_600, "1:00:00"], [3_725, "1:02:05"], [-3, "0:00"]])("%s s → %s", (s, text) => {
    expect(callDuration(s)).toBe(text);
  });
});
