import { describe, expect, it } from "vitest";
import { answeredHere, kLeavingMs, openingStep, openSheet, stepSheet, viewSheet, type SheetState } from "../sheet_order";

describe("the sheet's order", () => {
  it("an ask settled elsewhere while shown stays 1.5 s as leaving, then gives way to the next; the sheet closes after the last", () => {
    let view = viewSheet(openSheet("b"), ["a", "b", "c"], 0);
    expect(view).toMatchObject({ current: "b", leaving: false, place: "2 of 3", wakeAt: null });
    // Answered on the phone: "b" leaves the pile.
    view = viewSheet(view.state, ["a", "c"], 1000);
    expect(view).toMatchObject({ current: "b", leaving: true, place: "2 of 3", wakeAt: 1000 + kLeavingMs });
    view = viewSheet(view.state, ["a", "c"], 1000 + kLeavingMs - 1);
    expect(view).toMatchObject({ current: "b", leaving: true });
    view = viewSheet(view.state, ["a", "c"], 1000 + kLeavingMs);
    expect(view).toMatchObject({ current: "c", leaving: false, place: "2 of 2", wakeAt: null });
    // The last two go while shown: each leaves in turn, then nothing is left.
    view = viewSheet(view.state, ["a"], 5000);
    expect(view).toMatchObject({ current: "c", leaving: true });
    view = viewSheet(view.state, ["a"], 5000 + kLeavingMs);
    expect(view).toMatchObject({ current: "a", leaving: false, place: null });
    view = viewSheet(view.state, [], 9000);
    view = viewSheet(view.state, [], 9000 + kLeavingMs);
    expect(view.current).toBeNull();
  });

  it("first-seen order with new ones appended; the next wraps", () => {
    let view = viewSheet(openSheet("c"), ["c", "a"], 0);
    view = viewSheet(view.state, ["b", "a", "c"], 10);
    expect(view.state.order).toEqual(["c", "a", "b"]);
    let state: SheetState = stepSheet(view.state, ["b", "a", "c"], 1);
    expect(state.shown).toBe("a");
    state = stepSheet(state, ["b", "a", "c"], 1);
    expect(state.shown).toBe("b");
    state = stepSheet(state, ["b", "a", "c"], 1);
    expect(state.shown).toBe("c");
    state = stepSheet(state, ["b", "a", "c"], -1);
    expect(state.shown).toBe("b");
  });

  it("an ask answered here is done at once, with no leaving time; opening at null opens at the first", () => {
    let view = viewSheet(openSheet(null), ["a", "b"], 0);
    expect(view.current).toBe("a");
    view = viewSheet(answeredHere(view.state, "a"), ["b"], 1);
    expect(view).toMatchObject({ current: "b", leaving: false, place: null });
    expect(viewSheet(openSheet("zz"), ["a"], 0).current).toBe("a");
    expect(viewSheet(openSheet(null), [], 0).current).toBeNull();
  });

  it("a leaving ask that comes back to the pile is shown again", () => {
    let view = viewSheet(openSheet("a"), ["a", "b"], 0);
    view = viewSheet(view.state, ["b"], 100);
    expect(view.leaving).toBe(true);
    view = viewSheet(view.state, ["a", "b"], 200);
    expect(view).toMatchObject({ current: "a", leaving: false });
  });
});

describe("opening by identifiers", () => {
  it.each([
    [undefined, ["a"], true, { kind: "drop" }],
    ["a", [], false, { kind: "wait" }],
    ["x, b", ["a", "b"], true, { kind: "open", at: "b" }],
    ["x", ["a"], true, { kind: "drop" }],
    [",,", ["a"], true, { kind: "drop" }],
  ] as const)("%j in %j (loaded %s)", (opening, pile, loaded, step) => expect(openingStep(opening, pile, loaded)).toEqual(step));
});
