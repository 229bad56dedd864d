// The sidebar's groups, time labels, names and width store. Times are built
// from local calendar fields so the tables hold in any time zone.
import { describe, expect, it } from "vitest";
import type { TaskRecord } from "../../../bridge/service/procedures";
import {
  clampWidth, deleteNotice, deleteQuestion, groupTasks, kPanelWidth, kSidebarWidth, putBack, rowName, storedWidth, timeLabel,
} from "../tasks";

// Monday 28 December 2026, 10:00 local.
const now = new Date(2026, 11, 28, 10, 0, 0).getTime();
const local = (d: number, h = 10, m = 0, s = 0, month = 11) => new Date(2026, month, d, h, m, s);
const task = (over: Partial<TaskRecord>): TaskRecord => ({
  id: "t", title: "Report", line: "writing it", state: "done", at: local(28, 9), startedAt: local(28, 9), unread: false, ...over,
});

describe("width store", () => {
  it.each([
    ["500", 420], ["abc", 260], ["219.6", 220], ["300.4", 300], ["0", 260], ["-5", 260], ["", 260], [null, 260], ["420", 420], ["421", 420],
  ])("stored %j opens at %d", (stored, width) => {
    expect(storedWidth(kSidebarWidth, stored)).toBe(width);
  });
  it("the side panel's range is its own", () => {
    expect(storedWidth(kPanelWidth, "200")).toBe(260);
    expect(storedWidth(kPanelWidth, null)).toBe(300);
    expect(clampWidth(kPanelWidth, 999)).toBe(420);
  });
});

describe("groups", () => {
  it("lists only tasks carrying unread, done ones of the last 7 days, newest first", () => {
    const groups = groupTasks([
      task({ id: "old", at: local(20, 9, 59) }), // 8 days and a minute ago
      task({ id: "week", at: local(22, 10) }), // 6 days ago
      task({ id: "edge", state: "stopped", at: new Date(now - 604_800_000) }),
      task({ id: "nounread", state: "done", unread: undefined }),
      task({ id: "n1", state: "needs_you", at: local(27) }),
      task({ id: "n2", state: "needs_you", at: local(28, 8) }),
      task({ id: "r1", state: "running", at: local(28, 7) }),
    ], now);
    expect(groups.map((g) => [g.title, g.folds, g.tasks.map((t) => t.id)])).toEqual([
      ["Needs you", false, ["n2", "n1"]],
      ["Running", false, ["r1"]],
      ["Scheduled", false, []],
      ["Done this week", true, ["week", "edge"]],
    ]);
  });

  it("scheduled: times first (earliest first), then anything else by newest change", () => {
    const at = (d: Date) => [{ origin: "o", line: "l", next: { kind: "at" as const, at: d } }];
    const groups = groupTasks([
      task({ id: "start-old", state: "scheduled", at: local(20), schedules: [{ origin: "o", line: "l", next: { kind: "on_start" } }] }),
      task({ id: "late", state: "scheduled", schedules: at(local(30)) }),
      task({ id: "none", state: "scheduled", at: local(27) }),
      task({ id: "soon", state: "scheduled", schedules: at(local(28, 12)) }),
    ], now);
    expect(groups[2]!.tasks.map((t) => t.id)).toEqual(["soon", "late", "none", "start-old"]);
  });
});

describe("time labels", () => {
  it.each([
    ["running since yesterday", task({ state: "running", startedAt: local(27, 23, 59) }), "Day 2"],
    ["running for three calendar days", task({ state: "running", startedAt: local(26, 0, 1) }), "Day 3"],
    ["running since this morning", task({ state: "running", startedAt: local(28, 0, 1), at: local(20) }), "Now"],
    ["30 s ago", task({ state: "scheduled", at: local(28, 9, 59, 30) }), "Now"],
    ["20 min ago", task({ state: "scheduled", at: local(28, 9, 40) }), "20 min"],
    ["59 min 59 s ago", task({ at: local(28, 9, 0, 1) }), "59 min"],
    ["earlier today", task({ state: "scheduled", at: local(28, 7, 5) }), "07:05"],
    ["just after midnight", task({ at: local(28, 0, 0) }), "00:00"],
    ["late yesterday", task({ at: local(27, 23, 30) }), "Sun"],
    ["3 days ago", task({ state: "scheduled", at: local(25, 15) }), "Fri"],
    ["9 days ago", task({ state: "scheduled", at: local(19, 15) }), "19 Dec"],
    ["last year", task({ at: new Date(2025, 0, 3, 12) }), "3 Jan"],
  ])("%s", (_name, t, label) => {
    expect(timeLabel(t, now)).toBe(label);
  });
});

describe("accessible names", () => {
  const sched = (...nexts: NonNullable<TaskRecord["schedules"]>) => task({ title: "Backup", state: "scheduled", schedules: nexts });
  const at = (d: Date) => ({ origin: "o", line: "l", next: { kind: "at" as const, at: d } });
  it.each([
    ["not scheduled", task({ title: "Report", state: "running", line: "writing it" }), "Report. writing it"],
    ["today", sched(at(local(28, 18, 5))), "Backup. Next run today at 18:05"],
    ["tomorrow", sched(at(local(29, 8))), "Backup. Next run tomorrow at 08:00"],
    ["within a week", sched(at(local(31, 9))), "Backup. Next run on Thursday at 09:00"],
    ["further", sched(at(new Date(2027, 0, 6, 9))), "Backup. Next run on 6 January at 09:00"],
    ["at start", sched({ origin: "o", line: "l", next: { kind: "on_start" } }), "Backup. Next run when the computer starts"],
    ["two schedules", sched(at(local(29, 8)), { origin: "o", line: "l", next: { kind: "on_start" } }),
      "Backup. Next run tomorrow at 08:00, and 1 more"],
    ["never", sched({ origin: "o", line: "l", next: { kind: "never" } }), "Backup. Scheduled"],
    ["no schedules", sched(), "Backup. Scheduled"],
  ])("%s", (_name, t, name) => {
    expect(rowName(t, now)).toBe(name);
  });
});

describe("deleting", () => {
  it.each([
    ["scheduled", "It goes from your tasks, and stops running on its schedule.", "Delete"],
    ["done", "It goes from your tasks, with what it did.", "Delete"],
    ["stopped", "It goes from your tasks, with what it did.", "Delete"],
    ["running", "It's still going. Deleting it stops it too.", "Stop and delete"],
    ["needs_you", "It's still going. Deleting it stops it too.", "Stop and delete"],
  ] as const)("confirmation for %s", (state, body, yes) => {
    expect(deleteQuestion(task({ title: "Tax", state }))).toEqual({ title: "Delete \"Tax\"?", body, yes });
  });
  it("the notice carries the service's message only for a precondition", () => {
    expect(deleteNotice("Tax", "PRECONDITION_FAILED", "It is running on a phone"))
      .toBe("Couldn't delete \"Tax\". It is running on a phone");
    expect(deleteNotice("Tax", "INTERNAL_SERVER_ERROR", "boom")).toBe("Couldn't delete \"Tax\". Try again.");
  });
  it("a task put back is not doubled when the list holds it again", () => {
    const t = task({ id: "a" });
    expect(putBack([t], t)).toHaveLength(1);
    expect(putBack([], t)).toEqual([t]);
  });
});
