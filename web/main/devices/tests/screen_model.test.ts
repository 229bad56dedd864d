import { describe, expect, it } from "vitest";
import { askAgainIn, fromViewer, keepHeld, kNothingHeld, linkFresh, pageIdentity, parseViewerMessage, readHeld,
  ScreenClaims, stepDisplay, viewerAddress, type HeldKeep } from "../screen_model";

const minute = 60_000;

describe("link freshness (clock)", () => {
  const now = 5_000_000;
  it.each([
    ["expires in 10 min: asked again after 7 min", 10 * minute, 7 * minute, true],
    ["expires in 2 min: after 30 s", 2 * minute, 30_000, false],
    ["expires in 3 min 30 s: after the least 30 s", 3.5 * minute, 30_000, true],
    ["expires exactly 180 s on: stale, after 30 s", 3 * minute, 30_000, false],
    ["already expired: after 30 s", -minute, 30_000, false],
  ])("%s", (_name, left, again, fresh) => {
    const expires = new Date(now + left);
    expect(askAgainIn(expires, now)).toBe(again);
    expect(linkFresh(expires, now)).toBe(fresh);
  });
  it("an unreadable expiry is asked again after 30 s and never fresh", () => {
    expect(askAgainIn(new Date("junk"), now)).toBe(30_000);
    expect(linkFresh(new Date("junk"), now)).toBe(false);
  });
});

describe("what Vorn holds, with its 20 s keep (clock)", () => {
  const windows = { screen: false, windows: ["w1"] };
  it("an empty hold keeps the last value 20 s, then shows nothing", () => {
    let keep: HeldKeep = { shown: kNothingHeld, lastAt: null };
    keep = keepHeld(keep, windows, 0);
    keep = keepHeld(keep, kNothingHeld, 3_000);
    expect(keep.shown).toEqual(windows);
    keep = keepHeld(keep, kNothingHeld, 19_999);
    expect(keep.shown).toEqual(windows);
    keep = keepHeld(keep, kNothingHeld, 20_000);
    expect(keep.shown).toEqual(kNothingHeld);
    keep = keepHeld(keep, { screen: true, windows: [] }, 21_000);
    expect(keep.shown.screen).toBe(true);
  });
  it("reads the answer defensively", () => {
    expect(readHeld({ screen: true, windows: [{ id: "a" }, { id: 7 }, null, { id: {} }, "x"] }))
      .toEqual({ screen: true, windows: ["a", "7"] });
    expect(readHeld({ screen: "yes", windows: "w" })).toEqual(kNothingHeld);
    expect(readHeld(null)).toEqual(kNothingHeld);
    expect(readHeld({ windows: Array.from({ length: 10_000 }, (_, i) => ({ id: `w${i}` })) }).windows).toHaveLength(256);
  });
});

describe("viewer address and page identity", () => {
  const link = "https://view.example/s?t=1#c=abc&k=2";
  it("adds the hold and the words", () => {
    expect(viewerAddress(link, { screen: true, windows: ["a"] })).toBe(`${link}&held=screen&words=app`);
    expect(viewerAddress(link, { screen: false, windows: ["a b", "c,d"] })).toBe(`${link}&held=a%20b,c%2Cd&words=app`);
    expect(viewerAddress(link, kNothingHeld)).toBe(`${link}&held=&words=app`);
  });
  it("the identity is the address to # and the fragment's c", () => {
    expect(pageIdentity(link)).toBe("https://view.example/s?t=1#c=abc");
    expect(pageIdentity("https://view.example/s?t=1#k=9&c=abc")).toBe(pageIdentity(link));
    expect(pageIdentity("https://view.example/s?t=2#c=abc")).not.toBe(pageIdentity(link));
    expect(pageIdentity("https://view.example/s?t=1#c=abd")).not.toBe(pageIdentity(link));
    expect(pageIdentity("https://view.example/s")).toBe("https://view.example/s#c=");
    expect(pageIdentity("https://v/#c=a%20b&c=x")).toBe("https://v/#c=a%20b");
  });
});

describe("viewer messages (outside input)", () => {
  it.each([
    [{ vorn: "connection", state: "live" }, { type: "connection", state: "live" }],
    [JSON.stringify({ vorn: "connection", state: "refused", why: "Asleep." }), { type: "connection", state: "refused", why: "Asleep." }],
    [{ vorn: "renew" }, { type: "renew" }],
    [{ renew: true }, { type: "renew" }],
    [{ vorn: "displays", displays: [1, 2], shown: 2 }, { type: "displays", displays: [1, 2], shown: 2 }],
    [{ displays: [1, 2], shown: 5 }, { type: "displays", displays: [1, 2], shown: null }],
    [{ displays: [1, 1, 2] }, { type: "displays", displays: [1, 2], shown: null }],
  ])("%j", (data, message) => {
    expect(parseViewerMessage(data)).toEqual(message);
  });
  it.each([
    ["not json", "{"], ["a state it doesn't know", { vorn: "connection", state: "owned" }],
    ["another word", { vorn: "held", screen: true }], ["an array", [1]], ["null", null], ["a number", 7],
    ["displays not numbers", { vorn: "displays", displays: ["1"] }], ["too many displays", { displays: Array.from({ length: 17 }, (_, i) => i) }],
    ["renew not true", { renew: "yes" }], ["too long a text", JSON.stringify({ vorn: "renew", pad: "x".repeat(20_000) })],
    ["a prototype trick", JSON.parse('{"__proto__": {"vorn": "renew"}}')],
  ])("%s is ignored", (_name, data) => {
    expect(parseViewerMessage(data)).toBeNull();
  });
  it("only the frame's window from the link's origin is heard", () => {
    const frame = {};
    expect(fromViewer({ source: frame, origin: "https://view.example" }, frame, "https://view.example")).toBe(true);
    expect(fromViewer({ source: {}, origin: "https://view.example" }, frame, "https://view.example")).toBe(false);
    expect(fromViewer({ source: frame, origin: "https://evil.example" }, frame, "https://view.example")).toBe(false);
    expect(fromViewer({ source: null, origin: "https://view.example" }, null, "https://view.example")).toBe(false);
    expect(fromViewer({ source: frame, origin: "null" }, frame, null)).toBe(false);
  });
});

describe("displays while watching", () => {
  it("Tab and Shift+Tab step round", () => {
    expect(stepDisplay([1, 2, 3], 1, 1)).toBe(2);
    expect(stepDisplay([1, 2, 3], 3, 1)).toBe(1);
    expect(stepDisplay([1, 2, 3], 1, -1)).toBe(3);
    expect(stepDisplay([1, 2, 3], null, 1)).toBe(1);
    expect(stepDisplay([], null, 1)).toBeNull();
  });
});

describe("one live claim per device", () => {
  it("the most recent claimer shows; letting go gives it back", () => {
    const claims = new ScreenClaims();
    let heard = 0;
    claims.subscribe(() => { heard += 1; });
    const small = claims.claim("d1");
    const full = claims.claim("d1");
    const other = claims.claim("d2");
    expect(claims.live("d1")).toBe(full);
    expect(claims.live("d2")).toBe(other);
    claims.release("d1", full);
    expect(claims.live("d1")).toBe(small);
    claims.release("d1", small);
    expect(claims.live("d1")).toBeNull();
    expect(heard).toBe(5);
  });
});
