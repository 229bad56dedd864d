import { describe, expect, it } from "vitest";
import { codeComplete, codeText, descriptionText, errorText, newComputer, sinceText, stateText, useLine,
  waitingText, wakeState, whereText, type Device } from "../texts";

const dev = (over: Partial<Device>): Device => ({ id: "d", name: "Desk", kind: "personal", platform: "macos",
  state: "awake", useAllowed: true, ...over });

describe("TV code field", () => {
  it.each([
    ["k7q-4pm9", "K7Q 4PM", true], ["k7q", "K7Q", false], ["K7Q4", "K7Q 4", false], ["", "", false],
    ["  a b c d e f g h ", "ABC DEF", true], ["ü7q<script>4pm", "7QS CRI", true], ["K7Q 4P", "K7Q 4P", false],
  ])("%j reads %j", (typed, text, complete) => {
    expect(codeText(typed)).toBe(text);
    expect(codeComplete(codeText(typed))).toBe(complete);
  });
  it("a long paste stays bounded", () => {
    expect(codeText("a".repeat(1_000_000))).toBe("AAA AAA");
  });
});

describe("device texts", () => {
  it.each([
    [dev({ kind: "cloud", useAllowed: false, state: "online" }), "In the cloud", "Connected"],
    [dev({ useAllowed: false }), "Your Mac", "Off for Vorn"],
    [dev({ platform: "windows", state: "asleep" }), "Your Windows PC", "Asleep"],
    [dev({ platform: "linux", state: "put away" }), "Your Linux computer", "Put away"],
    [dev({ platform: "androidtv", state: "new" }), "Your TV", "Starting"],
    [dev({ platform: "ios", state: "offline" }), "Your phone", "Not connected"],
  ])("%#", (device, where, state) => {
    expect(whereText(device)).toBe(where);
    expect(stateText(device)).toBe(state);
  });
  it("the cloud computer names the shell's device", () => {
    expect(descriptionText(dev({ kind: "cloud" }), "Mac")).toBe("Vorn's own desktop. It stays on when your Mac is off.");
  });
});

describe("waiting texts by device state", () => {
  it.each([
    [null, undefined, "Vorn's computer isn't connected."],
    ["d", undefined, "Connecting to the screen"],
    ["d", dev({ state: "asleep" }), "Desk is asleep. It wakes when Vorn needs it."],
    ["d", dev({ state: "put away" }), "Desk is put away."],
    ["d", dev({ state: "new" }), "Desk is starting for the first time."],
    ["d", dev({ state: "offline" }), "Desk isn't connected."],
    ["d", dev({ state: "awake" }), "Connecting to Desk…"],
  ] as const)("%s %j", (id, device, text) => {
    expect(waitingText(id, device)).toBe(text);
  });
});

describe("waking a screen (clock)", () => {
  const asked = 1_000_000;
  it("waits until 60 s, then fails; awake or online at any point wins", () => {
    expect(wakeState(asked, asked + 2_000, dev({ state: "asleep" }))).toBe("waiting");
    expect(wakeState(asked, asked + 59_999, dev({ state: "asleep" }))).toBe("waiting");
    expect(wakeState(asked, asked + 60_000, dev({ state: "asleep" }))).toBe("failed");
    expect(wakeState(asked, asked + 4_000, dev({ state: "online" }))).toBe("woke");
    expect(wakeState(asked, asked + 4_000, undefined)).toBe("waiting");
  });
});

describe("the new computer of the computer step", () => {
  const a = dev({ id: "a" });
  const cloud = dev({ id: "c", kind: "cloud" });
  const b = dev({ id: "b", name: "Laptop" });
  it("none before the first reading; a device present at the first reading never counts", () => {
    expect(newComputer(null, [a, b])).toBeUndefined();
    expect(newComputer(new Set(["a"]), [a])).toBeUndefined();
    expect(newComputer(new Set(["a"]), [a, dev({ id: "t", kind: "cloud" }), b])?.name).toBe("Laptop");
    expect(newComputer(new Set(["a", "b"]), [cloud, a, b])).toBeUndefined();
  });
});

describe("errors", () => {
  it("BAD_REQUEST shows the service's message, others the fallback", () => {
    const fallback = "That didn't go through. Try again.";
    expect(errorText({ message: "That code has expired.", data: { code: "BAD_REQUEST" } }, fallback)).toBe("That code has expired.");
    expect(errorText({ message: "boom", data: { code: "INTERNAL_SERVER_ERROR" } }, fallback)).toBe(fallback);
    expect(errorText({ message: "", data: { code: "BAD_REQUEST" } }, fallback)).toBe(fallback);
    expect(errorText(null, fallback)).toBe(fallback);
  });
});

describe("this computer's use line", () => {
  const base = { allowed: true, asksPermissions: true, screen: true, input: true, connected: true };
  it.each([
    [{ ...base, allowed: false }, "Off: Vorn won't touch this Mac"],
    [{ ...base, screen: false, input: false }, "Let it see the screen and click and type below, then it can work here"],
    [{ ...base, input: false }, "Let it click and type below, then it can work here"],
    [{ ...base, asksPermissions: false, screen: false }, "Ready when a task needs your own computer"],
    [{ ...base, connected: false }, "Connecting this Mac to Vorn…"],
  ])("%j", (facts, line) => {
    expect(useLine("Mac", facts)).toBe(line);
  });
});

describe("router's since time", () => {
  it("HH:MM today, else day and month", () => {
    const now = new Date(2026, 11, 28, 15, 0);
    expect(sinceText(new Date(2026, 11, 28, 9, 5), now)).toBe("09:05");
    expect(sinceText(new Date(2026, 11, 27, 23, 59), now)).toBe("27 Dec");
    expect(sinceText(new Date("junk"), now)).toBe("");
  });
});
