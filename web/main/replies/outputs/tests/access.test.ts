import { describe, expect, it } from "vitest";
import { accessControl, accessTexts, type AccessFacts, type AccessWhat } from "../access";

describe("the access card's words", () => {
  const rows: [AccessWhat, string, string, string][] = [
    ["screen", "Vorn can't see {c}'s screen", "Screen Recording is off for Vorn in macOS", "On {c}: System Settings › Privacy and Security › Screen Recording"],
    ["input", "Vorn can't click or type on {c}", "Accessibility is off for Vorn in macOS", "On {c}: System Settings › Privacy and Security › Accessibility"],
    ["folders", "Vorn can't open those files on {c}", "It may only use the folders you choose", "In Vorn on {c}: You › Files"],
    ["terminal", "Vorn can't run commands on {c}", "Running commands is off for Vorn there", "In Vorn on {c}: You › Run commands in Terminal"],
    ["computer", "Vorn can't use {c}", "You switched it off for Vorn", "Under your computers in Vorn"],
    ["location", "Vorn doesn't know where you are", "Your phone doesn't share where it is with Vorn", "In Vorn on your phone: You › Where you are"],
  ];
  for (const computer of ["Studio Mac", "your computer"]) {
    it.each(rows)(`%s on ${computer}`, (what, title, line, where) => {
      const put = (t: string) => t.replaceAll("{c}", computer);
      expect(accessTexts(what, computer)).toEqual({ title: put(title), line: put(line), where: put(where) });
    });
  }
});

describe("the access card's control", () => {
  const base: AccessFacts = { what: "screen", device: null, here: true, has: false, asked: false };
  it.each<[string, Partial<AccessFacts>, unknown]>([
    ["screen given", { has: true }, { kind: "mark", text: "Allowed" }],
    ["screen to ask", {}, { kind: "button", text: "Allow", action: "give" }],
    ["screen asked", { asked: true }, { kind: "button", text: "Reopen Vorn", action: "reopen" }],
    ["input to ask", { what: "input" }, { kind: "button", text: "Allow", action: "give" }],
    ["folders", { what: "folders", has: null }, { kind: "button", text: "Choose folders", action: "give" }],
    ["terminal off", { what: "terminal" }, { kind: "button", text: "Turn on", action: "give" }],
    ["terminal on", { what: "terminal", has: true }, { kind: "mark", text: "On" }],
    ["another computer", { here: false }, { kind: "where" }],
    ["location", { what: "location" }, { kind: "where" }],
    ["computer unknown", { what: "computer", here: false }, { kind: "where" }],
    ["computer off", { what: "computer", device: { id: "c", useAllowed: false } }, { kind: "button", text: "Turn on", action: "use" }],
    ["computer on", { what: "computer", device: { id: "c", useAllowed: true } }, { kind: "mark", text: "On" }],
  ])("%s", (_, facts, expected) => {
    expect(accessControl({ ...base, ...facts })).toEqual(expected);
  });
});
