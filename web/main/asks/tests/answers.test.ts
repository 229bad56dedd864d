import { describe, expect, it } from "vitest";
import { answerOutcome, answerValue, expectedResolution, failedOutcome, fieldDefaults, mappedStatus, type Answer } from "../answers";

describe("answer values", () => {
  it.each<[string, Answer, unknown]>([
    ["no", { kind: "no" }, { yes: false }],
    ["do", { kind: "do" }, { yes: true }],
    ["do with a secret", { kind: "do", secret: "1234" }, { yes: true, secret: "1234" }],
    ["do with a vault approval", { kind: "do", sealed: { box: "x" }, item: "i-1" }, { yes: true, sealed: { box: "x" }, item: "i-1" }],
    ["an item without a seal is not sent", { kind: "do", item: "i-1" }, { yes: true }],
    ["one option", { kind: "chose", values: ["a"], labels: ["A"] }, { chose: ["a"] }],
    ["several", { kind: "chose", values: ["a", "b"], labels: ["A", "B"] }, { chose: ["a", "b"] }],
    ["a form, lists joined", { kind: "fields", values: { who: "me", days: ["Mon", "Tue"] } }, { fields: { who: "me", days: "Mon, Tue" } }],
    ["a reply", { kind: "reply", text: "later" }, { reply: "later" }],
    ["computer decline", { kind: "computer", action: "decline" }, { yes: false, computer: { action: "decline" } }],
    ["computer press", { kind: "computer", action: "press", button: "secondary" }, { yes: true, computer: { action: "press", button: "secondary" } }],
    ["computer submit", { kind: "computer", action: "submit", values: { a: ["1", "2"] } }, { yes: true, computer: { action: "submit", values: { a: "1, 2" } } }],
    ["computer done", { kind: "computer", action: "done", button: "primary" }, { yes: true, computer: { action: "done" } }],
  ])("%s", (_name, answer, value) => expect(answerValue(answer)).toEqual(value));

  it("defaults: a multiple select as a list, a checkbox as true or false, else text", () => {
    expect(fieldDefaults([
      { element: "select", name: "s", label: "S", multiple: true, value: "a" },
      { element: "select", name: "t", label: "T", multiple: true },
      { element: "input", type: "checkbox", name: "c", label: "C", value: "yes" },
      { element: "input", type: "checkbox", name: "d", label: "D", value: "true" },
      { element: "input", name: "x", label: "X" },
    ])).toEqual({ s: ["a"], t: [], c: "false", d: "true", x: "" });
  });
});

describe("answering: the reply's status and what stays", () => {
  it.each([["resolved", "done"], ["answering", "running"], ["retracted", "superseded"], ["expired", "superseded"],
    ["declined", "declined"], ["open", "open"]])("%s maps to %s", (from, to) => expect(mappedStatus(from)).toBe(to));

  const chose: Answer = { kind: "chose", values: ["a"], labels: ["Alpha"] };
  const expected = expectedResolution(chose);
  const title = "Pick a day";
  const waiting = `Your answer to "${title}" didn't go through. It's waiting for you again.`;

  it.each([
    ["resolved, recorded: done", { status: "resolved", recorded: true }, { resolution: { ...expected, status: "done" }, notice: null }],
    ["declined, recorded", { status: "declined", recorded: true, error: "x" }, { resolution: { ...expected, status: "declined", error: "x" }, notice: null }],
    ["answering, recorded: the expected one", { status: "answering", recorded: true }, { resolution: expected, notice: null }],
    ["retracted: dropped, no notice", { status: "retracted", recorded: true }, { resolution: null, notice: null }],
    ["expired: dropped", { status: "expired", recorded: false }, { resolution: null, notice: null }],
    ["resolved but not recorded: dropped", { status: "resolved", recorded: false }, { resolution: null, notice: null }],
    ["open with the service's error", { status: "open", recorded: false, error: "The card expired." }, { resolution: null, notice: "The card expired." }],
    ["open without one", { status: "open", recorded: false }, { resolution: null, notice: waiting }],
    ["open, recorded is no help", { status: "open", recorded: true, error: "  " }, { resolution: null, notice: waiting }],
    ["a broken reply", { status: 5, recorded: "yes" }, { resolution: null, notice: null }],
  ])("%s", (_name, reply, outcome) => expect(answerOutcome(expected, reply, title)).toEqual(outcome));

  it("a failed request drops the resolution with its notice; expected resolutions by answer", () => {
    expect(failedOutcome("Pick a day")).toEqual({ resolution: null,
      notice: `Couldn't reach Vorn with your answer to "Pick a day". It's waiting for you again.` });
    expect(answerOutcome(expected, null, title)).toEqual({ resolution: null, notice: null });
    expect(expected).toMatchObject({ status: "done", result: { label: "Alpha" } });
    expect(expectedResolution({ kind: "no" }).status).toBe("declined");
    expect(expectedResolution({ kind: "computer", action: "decline" })).toEqual({ status: "declined", result: { action: "decline" } });
    expect(expectedResolution({ kind: "computer", action: "press", button: "primary", label: "I approved it" }))
      .toEqual({ status: "done", result: { action: "press", button: "primary", label: "I approved it" } });
  });
});
