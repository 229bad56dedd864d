import { describe, expect, it } from "vitest";
import { isAskId } from "../ids";
import { SeenMarks } from "../seen";
import { makeHeardAsks, reportSettled, settledToReport } from "../heard_asks";

const hex = "0123456789abcdef0123456789abcdef";

describe("ask identifiers", () => {
  it.each([
    [`ak_${hex}`, true],
    [`ak_${hex.toUpperCase()}`, false],
    [`ak_${hex.slice(1)}`, false],
    [`ak_${hex}0`, false],
    [`AK_${hex}`, false],
    [`ak_${hex}\n`, false],
    [` ak_${hex}`, false],
    [`ak_${hex.slice(1)}g`, false],
    ["", false],
    [5, false],
    [null, false],
  ])("%j -> %s", (id, ok) => expect(isAskId(id)).toBe(ok));
});

describe("seen marks", () => {
  const a = `ak_${"a".repeat(32)}`;
  const b = `ak_${"b".repeat(32)}`;

  it("only well-formed ids, once per window, only while visible and focused", () => {
    const marks = new SeenMarks();
    expect(marks.take([a, "ask-1", `ak_${"A".repeat(32)}`], false, true)).toEqual([]);
    expect(marks.take([a], true, false)).toEqual([]);
    const first = marks.take([a, a, "ask-1", `ak_${"a".repeat(31)}`, `ak_${"a".repeat(33)}`], true, true);
    expect(first).toEqual([a]);
    // In flight: not sent twice.
    expect(marks.take([a], true, true)).toEqual([]);
    marks.settle(first, true);
    expect(marks.take([a, b], true, true)).toEqual([b]);
  });

  it("a failed mark is sent again with the next change", () => {
    const marks = new SeenMarks();
    const sent = marks.take([a], true, true);
    marks.settle(sent, false);
    expect(marks.take([a, b], true, true)).toEqual([a, b]);
  });
});

describe("the heard-asks store", () => {
  const id = (n: number) => `ak_${n.toString(16).padStart(32, "0")}`;

  it("keeps the last state of each ask in first-heard order and tells every listener", () => {
    const store = makeHeardAsks();
    const told: number[] = [];
    const stop = store.subscribe(() => told.push(store.get().length));
    store.heard({ id: id(1), status: "open" });
    store.heard({ id: id(2), status: "open" });
    store.heard({ id: id(1), status: "answered", surface: "phone" });
    expect(store.get()).toEqual([{ id: id(1), status: "answered", surface: "phone" }, { id: id(2), status: "open" }]);
    expect(told).toEqual([1, 2, 2]);
    stop();
    store.heard({ id: id(3), status: "open" });
    expect(told).toEqual([1, 2, 2]);
  });

  it("settled asks of the right form are reported once", () => {
    const store = makeHeardAsks();
    const reported: string[] = [];
    const stop = reportSettled(store, (x) => reported.push(x));
    store.heard({ id: id(1), status: "open" });
    store.heard({ id: id(1), status: "expired" });
    store.heard({ id: id(1), status: "gone" });
    store.heard({ id: "ask-7", status: "expired" });
    store.heard({ id: id(2), status: "retracted" });
    expect(reported).toEqual([id(1), id(2)]);
    stop();
    expect(settledToReport([{ id: id(3), status: "open" }], new Set())).toEqual([]);
  });

  it("holds a bounded number of asks", () => {
    const store = makeHeardAsks();
    for (let n = 0; n < 2000; n++) store.heard({ id: id(n), status: "open" });
    expect(store.get().length).toBe(500);
    expect(store.get()[0]!.id).toBe(id(1500));
  });
});
