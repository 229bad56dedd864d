import { describe, expect, it } from "vitest";
import { suggestedUsername } from "../username";

describe("suggested bot username", () => {
  it.each([
    ["Café 42 assistant", "Cafe42AssistantBot"],
    ["!!!", "MyBot"],
    ["", "MyBot"],
    ["Support bot", "SupportBot"],
    ["SUPPORTBOT", "SUPPORTBOT"],
    ["vorn", "VornBot"],
    ["42 things", "ThingsBot"],
    ["123", "MyBot"],
    ["ｆｕｌｌ width", "FullWidthBot"],
    ["Ærø ønske", "RNskeBot"],
    ["a\tb\nc", "ABCBot"],
    ["x".repeat(29), `X${"x".repeat(28)}Bot`],
    ["x".repeat(30), `X${"x".repeat(28)}Bot`],
    [`${"x".repeat(26)}bot`, `X${"x".repeat(25)}bot`],
    [`${"x".repeat(27)}bot`, `X${"x".repeat(26)}boBot`],
  ])("%j suggests %j", (name, expected) => {
    expect(suggestedUsername(name)).toBe(expected);
  });

  it("stays quick on a long name", () => {
    const start = performance.now();
    expect(suggestedUsername("é ".repeat(500_000))).toBe("EEEEEEEEEEEEEEEEEEEEEEEEEEEEEBot");
    expect(performance.now() - start).toBeLessThan(500);
  });
});
