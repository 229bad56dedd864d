import { describe, expect, it } from "vitest";
import { cardLayout, cardPlace, idHash, stackPadding, tilt } from "../layout";
import { askRecord, type AskRecord } from "../records";

const question = (card: Record<string, unknown>, answer: Record<string, unknown>) =>
  askRecord({ id: "ak_1", tool: "ask__new", card, answer }) as AskRecord;
const action = (card: Record<string, unknown>) => askRecord({ id: "ak_1", tool: "pay__card", card }) as AskRecord;
const computer = (card: Record<string, unknown>) => askRecord({ id: "ak_1", tool: "computer__ask", card }) as AskRecord;
const choose = (n: number) => Array.from({ length: n }, (_, i) => ({ value: `v${i}`, label: `L${i}` }));

describe("card layout", () => {
  it.each([
    ["a description of 180 characters", question({ description: "d".repeat(180) }, { choose: choose(2) }), "card"],
    ["a description of 181 characters", question({ description: "d".repeat(181) }, { choose: choose(2) }), "cover"],
    ["181 astral characters", question({ description: "😀".repeat(181) }, { confirm: {} }), "cover"],
    ["four single-choice options", question({}, { choose: choose(4) }), "card"],
    ["five options", question({}, { choose: choose(5) }), "cover"],
    ["two options, several may be picked", question({}, { choose: choose(2), many: true }), "cover"],
    ["yes or no", question({}, { confirm: { yes: "Y", no: "N" } }), "card"],
    ["a form", question({}, { fields: [{ name: "a" }] }), "cover"],
    ["a reply", question({}, {}), "cover"],
    ["a plain action", action({ title: "Send?", rows: [{ kind: "value", label: "To", value: "x" }] }), "card"],
    ["three rows", action({ rows: Array(3).fill({ kind: "value", label: "a", value: "b" }) }), "card"],
    ["four rows", action({ rows: Array(4).fill({ kind: "value", label: "a", value: "b" }) }), "cover"],
    ["a vault use", action({ vault: { item: "i" } }), "cover"],
    ["a secret", action({ secret: { label: "PIN" } }), "cover"],
    ["hold", action({ hold: true }), "cover"],
    ["a quote row", action({ rows: [{ kind: "quote", label: "", text: "hi" }] }), "cover"],
    ["a text row", action({ rows: [{ kind: "text", label: "", text: "hi" }] }), "cover"],
    ["a long action description", action({ description: "x".repeat(181) }), "cover"],
    ["a computer confirm", computer({ mode: "confirm" }), "card"],
    ["a computer form", computer({ mode: "form" }), "cover"],
    ["a computer take-over", computer({ mode: "take_over" }), "cover"],
  ])("%s: %s", (_name, record, layout) => expect(cardLayout(record)).toBe(layout));
});

describe("tilt", () => {
  // The formula worked by hand, written out apart from the code under test.
  const reference = (id: string) => {
    let h = 0;
    for (const c of id) for (let i = 0; i < c.length; i++) h = (Math.imul(h, 31) + c.charCodeAt(i)) | 0;
    const t = 1.4 + ((Math.abs(h) >>> 1) % 17) / 10;
    return h % 2 === 0 ? -t : t;
  };

  it.each(["ak_0123456789abcdef0123456789abcdef", "a", "b", "", "ak_ffffffffffffffffffffffffffffffff", "ér😀", "x".repeat(5000)])(
    "%j matches the formula", (id) => {
      expect(tilt(id)).toBeCloseTo(reference(id), 9);
      expect(Math.abs(tilt(id))).toBeGreaterThanOrEqual(1.4);
      expect(Math.abs(tilt(id))).toBeLessThanOrEqual(3.0);
    });

  it("known values: the sign from the hash's parity", () => {
    expect(idHash("a")).toBe(97);
    expect(tilt("a")).toBeCloseTo(1.4 + (48 % 17) / 10, 9); // odd: positive
    expect(idHash("b")).toBe(98);
    expect(tilt("b")).toBeCloseTo(-(1.4 + (49 % 17) / 10), 9); // even: negative
    expect(idHash("")).toBe(0);
    expect(tilt("")).toBeCloseTo(-1.4, 9);
  });

  it("places by depth: shifted, lowered and shrunk to depth 2, hidden from depth 3", () => {
    const id = "a";
    const t = tilt(id);
    expect(cardPlace(id, 0)).toEqual({ x: 1, y: 2, rotate: t, scale: 1, hidden: false });
    expect(cardPlace(id, 1)).toEqual({ x: 3, y: 7, rotate: t, scale: 0.98, hidden: false });
    expect(cardPlace(id, 2)).toEqual({ x: 5, y: 12, rotate: t, scale: 0.96, hidden: false });
    expect(cardPlace(id, 3)).toEqual({ x: 5, y: 12, rotate: t, scale: 0.96, hidden: true });
    expect(cardPlace("b", 1).x).toBe(-3);
    expect([1, 2, 3, 9].map(stackPadding)).toEqual([0, 14, 20, 20]);
  });
});
