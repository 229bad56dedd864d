import { describe, expect, it } from "vitest";
import { addEntry, cleanName, makeError, renameError, renameStep, routeVorn, statusLine, vornRoute } from "../names";
import type { VornRecord } from "../../../bridge/service/procedures";

describe("cleanName", () => {
  it.each([
    ["a".repeat(40), "a".repeat(32)],
    ["  a   b ", "a b"],
    ["\ta\n\nb\u00a0c", "a b c"],
    ["     ", ""],
    ["", ""],
    ["Work", "Work"],
    // 31 letters then an astral character: kept whole, not split into a lone surrogate.
    ["x".repeat(31) + "😀" + "yy", "x".repeat(31) + "😀"],
    ["😀".repeat(40), "😀".repeat(32)],
    // A cut that lands after a space leaves no trailing space.
    ["a".repeat(31) + " bcd", "a".repeat(31)],
  ])("%j -> %j", (raw, clean) => {
    const got = cleanName(raw);
    expect(got).toBe(clean);
    expect(Array.from(got).length).toBeLessThanOrEqual(32);
    expect(got).not.toMatch(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])/);
  });

  it("does not hang on a long run of spaces", () => {
    expect(cleanName(" ".repeat(200_000) + "x" + " ".repeat(200_000))).toBe("x");
  });
});

describe("renameStep", () => {
  it.each([
    ["Vorn", "   ", { kind: "empty" }],
    ["Vorn", "  Vorn ", { kind: "close" }],
    ["Vorn", "Work  stuff", { kind: "rename", name: "Work stuff" }],
    ["Vorn", "b".repeat(40), { kind: "rename", name: "b".repeat(32) }],
  ])("%j typed %j", (current, typed, step) => expect(renameStep(current, typed)).toEqual(step));
});

describe("errors by code", () => {
  it.each([
    [{ code: "FORBIDDEN", message: "x" }, "Only its organisation's owner and admins can rename it."],
    [{ code: "BAD_REQUEST" }, "Give it a name of 32 characters or fewer."],
    [{ code: "CONFLICT", message: "You already have a Vorn called Work." }, "You already have a Vorn called Work."],
    [{ code: "CONFLICT", message: "" }, "Couldn't rename it. Try again."],
    [{ code: "INTERNAL_SERVER_ERROR", message: "boom" }, "Couldn't rename it. Try again."],
    [{}, "Couldn't rename it. Try again."],
  ])("rename %j", (error, text) => expect(renameError(error)).toBe(text));

  it.each([
    [{ code: "FORBIDDEN", message: "Only owners can." }, "Only owners can."],
    [{ code: "CONFLICT", message: "Taken." }, "Taken."],
    [{ code: "BAD_REQUEST", message: "no" }, "Couldn't make it. Try again."],
  ])("make %j", (error, text) => expect(makeError(error)).toBe(text));
});

const vorn = (over: Partial<VornRecord>): VornRecord => ({ id: "v", name: "V", main: false, paused: false, organisation: null, ...over });

describe("the switch menu and the status line", () => {
  it.each([
    ["yes", { line: null, disabled: false, opens: "new-vorn" }],
    ["mega", { line: "More than one comes with Vorn Mega", disabled: false, opens: "plan" }],
    ["full", { line: "3 of 3. That's as many as there can be", disabled: true, opens: null }],
    [undefined, null],
  ] as const)("make %j", (make, entry) => expect(addEntry(make)).toEqual(entry));

  it("the main Vorn opens chat, another its vorn route; the route names the main one without an id", () => {
    const vorns = [vorn({ id: "a" }), vorn({ id: "m", main: true })];
    expect(vornRoute(vorns[1]!)).toEqual({ name: "chat" });
    expect(vornRoute(vorns[0]!)).toEqual({ name: "vorn", vorn: "a" });
    expect(routeVorn(vorns, undefined)?.id).toBe("m");
    expect(routeVorn(vorns, "a")?.id).toBe("a");
    expect(routeVorn(vorns, "gone")).toBeUndefined();
  });

  it.each([
    [{ paused: true, main: true, organisation: { name: "Acme" } }, "Paused. Comes back with Vorn Mega"],
    [{ organisation: { name: "Acme" }, main: true }, "Acme"],
    [{ main: true }, "Your main Vorn"],
    [{}, null],
  ])("status %j", (over, line) => expect(statusLine(vorn(over))).toBe(line));
});
