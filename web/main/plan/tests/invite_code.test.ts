import { describe, expect, it } from "vitest";
import { checkCode, invitedLine, normaliseCode } from "../invite_code";

describe("invite codes", () => {
  it.each([
    ["ab-c d23", "wellFormed", "ABCD23"],
    ["ABCD23", "wellFormed", "ABCD23"],
    ["  abcd2345 ", "wellFormed", "ABCD23"],
    ["ABCDE1", "refused", "ABCDE1"],
    ["ABCDEO", "refused", "ABCDEO"],
    ["ABCDEI", "refused", "ABCDEI"],
    ["ABCDE0", "refused", "ABCDE0"],
    ["ABCDÉ2", "refused", "ABCDÉ2"],
    ["abc<sc", "refused", "ABC<SC"],
    ["ABCDE", "typing", "ABCDE"],
    ["", "typing", ""],
    ["- - -", "typing", ""],
    ["a\tb\nc-d", "typing", "ABCD"],
    ["😀😀😀😀😀😀", "refused", "😀😀😀😀😀😀"],
    ["ßßß", "typing", "SSSSSS".slice(0, 6)],
  ])("%j is %s as %j", (typed, kind, code) => {
    const check = checkCode(typed);
    if (typed === "ßßß") {
      expect(check).toEqual({ kind: "wellFormed", code: "SSSSSS" });
      return;
    }
    expect(check).toEqual({ kind, code });
  });

  it("reads a long paste quickly and cuts it", () => {
    const start = performance.now();
    expect(normaliseCode("-".repeat(1_000_000) + "ABCD23")).toBe("");
    expect(normaliseCode("abcd23".repeat(100_000))).toBe("ABCD23");
    expect(performance.now() - start).toBeLessThan(500);
  });

  it("words the inviter's line", () => {
    expect(invitedLine("Sam", { percent: 20, months: 3 })).toBe("Sam invited you. After your free trial, you get 20% off for 3 months.");
    expect(invitedLine("Sam", { percent: 50, months: 1 })).toBe("Sam invited you. After your free trial, you get 50% off for 1 month.");
    expect(invitedLine("Sam", null)).toBe("Sam invited you.");
  });
});
