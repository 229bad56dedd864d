import { describe, expect, it } from "vitest";
import { isSetup, kPayPolicy, readReport, readStart } from "../messages";

const start = { kind: "start", key: "pk_test_1", secret: "pi_1_secret_2", tokens: { "--primary": "#be346d" }, scheme: "dark" };

describe("payment messages", () => {
  it("takes the start message and the five reports, and nothing else", () => {
    expect(readStart(start)).toEqual(start);
    for (const kind of ["ready", "failed", "paid", "cancelled"]) expect(readReport({ kind })).toEqual({ kind });
    expect(readReport({ kind: "refused", message: "Declined." })).toEqual({ kind: "refused", message: "Declined." });
    for (const bad of [null, undefined, "paid", 1, [], { kind: "paid", extra: true }, { kind: "refused" }, { kind: "PAID" },
      { kind: "refused", message: "x".repeat(501) }, { kind: "start" }]) {
      expect(readReport(bad), JSON.stringify(bad) ?? String(bad)).toBeNull();
    }
  });

  it("refuses starts with odd keys, secrets, tokens or schemes", () => {
    const cases: Record<string, unknown>[] = [
      { key: "" }, { key: "pk test" }, { key: "x".repeat(301) }, { secret: "pi_1\"><script>" }, { scheme: "blue" },
      { tokens: { "background": "#000" } }, { tokens: { "--primary": "url(https://evil.example/x)" } },
      { tokens: { "--primary": "red; background: url(x)" } }, { tokens: Object.fromEntries(Array.from({ length: 65 }, (_, i) => [`--t${i}`, "#000"])) },
      { extra: 1 },
    ];
    for (const change of cases) expect(readStart({ ...start, ...change }), JSON.stringify(change)).toBeNull();
    // Shapes a message's copy can take that are not a plain record of ours.
    const tokens = start.tokens;
    const shapes: [string, unknown][] = [
      ["an array", Object.assign([], start)], ["a map", new Map(Object.entries(start))], ["a date", Object.assign(new Date(0), start)],
      ["keys inherited", Object.create(start)], ["a key missing", { ...start, scheme: undefined }],
      ["an own __proto__ key", JSON.parse(`{"__proto__": 1, ${JSON.stringify(start).slice(1)}`)],
      ["tokens as an array", { ...start, tokens: ["#000"] }], ["tokens as a map", { ...start, tokens: new Map(Object.entries(tokens)) }],
      ["tokens inherited", { ...start, tokens: Object.create(tokens) }], ["a token's value not text", { ...start, tokens: { "--primary": 1 } }],
      ["a token named __proto__", { ...start, tokens: JSON.parse('{"__proto__": "#000"}') }],
      ["a token's value too long", { ...start, tokens: { "--primary": "#".repeat(81) } }], ["a key not text", { ...start, key: 1 }],
      ["a secret not text", { ...start, secret: ["pi_1"] }], ["another kind", { ...start, kind: "ready" }],
    ];
    for (const [name, data] of shapes) expect(readStart(data), name).toBeNull();
    for (const bad of [Object.create({ kind: "paid" }), Object.assign([], { kind: "paid" }), { kind: "refused", message: 1 },
      { kind: "refused", message: "no", extra: 1 }, JSON.parse('{"__proto__": 1, "kind": "paid"}'), { kind: ["paid"] }]) {
      expect(readReport(bad), String(bad?.kind)).toBeNull();
    }
    expect(readStart({ ...start, tokens: {} })).toEqual({ ...start, tokens: {} });
    expect(readReport({ kind: "refused", message: "x".repeat(500) })).toEqual({ kind: "refused", message: "x".repeat(500) });
    expect(readStart({ ...start, key: "x".repeat(300), tokens: Object.fromEntries(Array.from({ length: 64 }, (_, i) => [`--t${i}`, "rgb(1 2 3)"])) }))
      .not.toBeNull();
  });

  it("tells a setup secret from a payment's, and keeps the frame's policy tight", () => {
    expect([isSetup("seti_1"), isSetup("pi_1"), isSetup("SETI_1"), isSetup("xseti_1")]).toEqual([true, false, false, false]);
    expect(kPayPolicy).toBe("default-src 'none'; script-src 'self' https://forms.cardpay.example; frame-src https://forms.cardpay.example; "
      + "connect-src https://forms.cardpay.example; style-src 'self' 'unsafe-inline'; img-src 'self' data: https://forms.cardpay.example; "
      + "font-src 'self'; base-uri 'none'; form-action 'none'");
  });
});
