import { describe, expect, it } from "vitest";
import { foldedComputerLine, foldedLine, settlementLine } from "../settlement";

describe("settlement lines", () => {
  it.each([
    [{ status: "open" }, null],
    [{ status: "retracted", line: "Not needed now." }, "Vorn withdrew this. Not needed now."],
    [{ status: "withdrawn" }, "Vorn withdrew this."],
    [{ status: "expired", line: "It was for Monday." }, "This ran out of time. It was for Monday."],
    [{ status: "superseded" }, "Vorn asked again."],
    [{ status: "gone" }, "This doesn't need you any more"],
    [{ status: "answered", surface: "mac" }, "Answered on your Mac"],
    [{ status: "answered", surface: "ios" }, "Answered on your phone"],
    [{ status: "answered", surface: "android" }, "Answered on your phone"],
    [{ status: "resolved", surface: "phone" }, "Answered on your phone"],
    [{ status: "resolved", surface: "web" }, "Answered on the web"],
    [{ status: "resolved", surface: "whatsapp" }, "Answered on WhatsApp"],
    [{ status: "resolved", surface: "fax" }, "Answered somewhere else"],
    [{ status: "resolved" }, "Answered somewhere else"],
  ])("%j", (heard, line) => expect(settlementLine(heard)).toBe(line));
});

describe("folded lines", () => {
  const q = { kind: "question" as const, title: "Which day?" };
  const act = { kind: "action" as const, title: "Send it?", done: "Sent the mail" };

  it.each([
    ["auto done", { ...act, auto: { status: "done" } }, null, { tone: "done", text: "Done on Auto: Sent the mail", struck: false }],
    ["auto failed", { ...act, auto: { status: "failed", error: "no network" } }, null,
      { tone: "failed", text: "Couldn't do it on Auto: no network", struck: false }],
    ["no resolution", q, null, null],
    ["failed", q, { status: "failed", error: "card refused" }, { tone: "failed", text: "Didn't work: card refused", struck: false }],
    ["failed, no error", q, { status: "failed" }, { tone: "failed", text: "Didn't work. Try again.", struck: false }],
    ["declined by a button", q, { status: "declined", result: { label: "Not now" } }, { tone: "declined", text: "You said Not now", struck: false }],
    ["skipped", q, { status: "declined", result: { label: "No" } }, { tone: "declined", text: "Skipped", struck: false }],
    ["superseded", q, { status: "superseded" }, { tone: "declined", text: "No longer needed", struck: false }],
    ["an action's summary", act, { status: "done", summary: "Mail sent to Ann" }, { tone: "done", text: "Mail sent to Ann", struck: false }],
    ["an action's done text", act, { status: "done" }, { tone: "done", text: "Sent the mail", struck: false }],
    ["a label", q, { status: "done", result: { label: "Tuesday" } }, { tone: "done", text: "You said Tuesday", struck: false }],
    ["a reply", q, { status: "done", result: { answer: { reply: "any day" } } }, { tone: "done", text: "You said any day", struck: false }],
    ["nothing known", q, { status: "done" }, { tone: "done", text: "Answered", struck: false }],
    ["withdrawn elsewhere", q, { status: "superseded", result: { left: { id: "x", status: "retracted" } } },
      { tone: "declined", text: "Withdrawn: Which day?", struck: true }],
    ["ran out elsewhere", q, { status: "superseded", result: { left: { id: "x", status: "expired" } } },
      { tone: "declined", text: "Ran out of time: Which day?", struck: true }],
    ["answered on the phone", q, { status: "done", result: { left: { id: "x", status: "resolved", surface: "phone" } } },
      { tone: "done", text: "Answered on your phone", struck: false }],
  ] as const)("%s", (_name, ask, resolution, line) => expect(foldedLine(ask, resolution as never)).toEqual(line));

  it.each([
    [{ status: "superseded" }, undefined, "No longer needed"],
    [{ status: "failed", error: "gone" }, undefined, "Didn't work: gone"],
    [{ status: "done", result: { action: "submit" } }, undefined, "Sent. Vorn is carrying on."],
    [{ status: "declined", result: { action: "decline" } }, undefined, "Skipped."],
    [{ status: "done", result: { action: "done" } }, undefined, "Vorn is carrying on."],
    [{ status: "done", result: { action: "press" } }, "I approved it", "I approved it. Vorn is carrying on."],
    [{ status: "done" }, undefined, "Answered"],
  ] as const)("computer %j", (resolution, label, text) => expect(foldedComputerLine(resolution as never, label).text).toBe(text));
});
