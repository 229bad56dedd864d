import { describe, expect, it } from "vitest";
import { channels, identifierColour, kPalette, kSchemes } from "../tokens";

describe("identifier colour", () => {
  // Expected entries worked out apart from this code (a 31-multiplier hash over
  // UTF-16 units, wrapped to signed 32 bits; the entry is |h| mod 6).
  const cases: [string, number][] = [
    ["abc", 0], // h = 96354
    ["", 0],
    ["a", 1],
    ["robin", 4],
    ["task-7f3a9c2e-long-identifier-value", 5], // wraps past 2^31 on the way
    ["person@example.com", 0], // h = -2023861614: negative, so |h| is taken
    ["-2147483648?", 5], // h = -1049214107
    ["😀", 1], // two UTF-16 units, not one code point: h = 1772899
    ["Vorn 😀 task", 3],
  ];
  it.each(cases)("%j → palette entry %i", (id, entry) => {
    expect(identifierColour(id)).toBe(kPalette[entry]);
  });
  it("gives yellow for abc", () => expect(identifierColour("abc")).toBe("#f2c14e"));
});

describe("tokens", () => {
  it("hold three decimal channels", () => {
    expect(channels("#be346d")).toBe("190 52 109");
    expect(channels("#000000")).toBe("0 0 0");
    expect(channels("#ffffff")).toBe("255 255 255");
  });
  it("keep the brand pink in both schemes", () => {
    for (const scheme of [kSchemes.dark, kSchemes.light]) {
      expect([scheme.primary, scheme.ring]).toEqual(["#be346d", "#be346d"]);
    }
  });
});
