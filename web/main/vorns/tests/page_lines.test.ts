import { describe, expect, it } from "vitest";
import { appsLine, cuesLine, devicesLine, knowledgeLine, orderMembers } from "../page_lines";
import type { Cue } from "../knowledge";

const cue = (failing: number) => ({ failing }) as Cue;
const org = (title: string, accounts: object[]) => ({ title, accounts, connections: [] });

describe("the Vorn page's lines", () => {
  it("knowledge and cues", () => {
    expect([0, 1, 4].map(knowledgeLine)).toEqual(["Nothing yet.", "1 note", "4 notes"]);
    expect(cuesLine([])).toEqual({ text: "Nothing yet.", failing: false });
    expect(cuesLine([cue(0)])).toEqual({ text: "1 cue", failing: false });
    expect(cuesLine([cue(0), cue(2), cue(1)])).toEqual({ text: "3 cues, 2 stopped", failing: true });
  });

  it.each([
    [[], { text: "Let Vorn use your other accounts", ask: false }],
    [[org("Mail", [{}, {}]), org("Drive", [{}])], { text: "3 accounts", ask: false }],
    [[org("Mail", [{}])], { text: "1 account", ask: false }],
    [[org("Mail", [{ stepsLeft: true }]), org("Drive", [{ signInAgain: true }])], { text: "Sign in to Drive again", ask: true }],
    [[org("Mail", [{}]), org("Drive", [{ stepsLeft: true }])], { text: "Finish setting up Drive", ask: true }],
  ])("apps %#", (orgs, line) => expect(appsLine({ orgs })).toEqual(line));

  it("devices", () => {
    expect(devicesLine([])).toBe("Pair a computer");
    expect(devicesLine([{ name: "Laptop" }, { name: "Phone" }])).toBe("Laptop, Phone");
    expect(devicesLine([{ name: "a" }, { name: "b" }, { name: "c" }])).toBe("3 devices");
  });

  it("members: the person first, then by role, then by name or e-mail", () => {
    const m = (userId: string, role: "owner" | "admin" | "member", name: string, email = `${userId}@x`) => ({ userId, role, name, email });
    const order = orderMembers([m("z", "member", "Zed"), m("a", "member", "", "amy@x"), m("o", "owner", "Olga"),
      m("me", "member", "Robin"), m("d", "admin", "dan"), m("c", "admin", "Cat")], "me");
    expect(order.map((x) => x.userId)).toEqual(["me", "o", "c", "d", "a", "z"]);
  });
});
