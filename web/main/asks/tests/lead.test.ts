import { describe, expect, it } from "vitest";
import { leadLine } from "../lead";
import type { AskRecord } from "../records";

const ask = (id: string, task: string | null, text: string): AskRecord => ({ id, task, taskTitle: null, at: null, kind: "ask",
  ask: { kind: "buttons", id, text, buttons: [] } });
const colourOf = (task: string | null) => (task === null ? "pink" : `colour-${task}`);

describe("the lead line", () => {
  it.each([
    ["no asks", [], null],
    ["one", [ask("a", "t1", "Which day?")], { text: "Needs you", title: "Which day?", colours: ["colour-t1"] }],
    ["two of one task: one colour", [ask("a", "t1", "First?"), ask("b", "t1", "Second?")],
      { text: "2 need you", title: "First?", colours: ["colour-t1"] }],
    ["three: the first two's colours, brand pink without a task", [ask("a", null, "First?"), ask("b", "t2", "Second?"), ask("c", "t3", "Third?")],
      { text: "3 need you", title: "First?", colours: ["pink", "colour-t2"] }],
  ])("%s", (_, asks, expected) => {
    expect(leadLine(asks, colourOf)).toEqual(expected);
  });
});
