// The main window's decisions that need no page.
import { describe, expect, it } from "vitest";
import { appsBackRoute, lookingAt, offersPlan, parseAppsBack } from "../behaviours";
import { currentVorn, kRouteNames, restartKey, type Route } from "../router";
import { check } from "../sign-in/validation";
import { amount, appName, carriedToday, folderName, folderPath } from "../first-run/access";
import { joinUnique } from "../first-run/computer_status";

describe("apps-back", () => {
  it.each([
    ["", null],
    ["allowed=a,b", null],
    ["org=o1", { error: null, org: "o1", allowed: [], refused: [], asked: [] }],
    ["error=denied", { error: "denied", allowed: [], refused: [], asked: [] }],
    ["org=o1&allowed=a,,b&refused=&asked=c&account=ac&added=1",
      { error: null, org: "o1", allowed: ["a", "b"], refused: [], asked: ["c"], account: "ac", added: true }],
    ["org=o1&added=0", { error: null, org: "o1", allowed: [], refused: [], asked: [], added: false }],
    ["org=o1&added=2", { error: null, org: "o1", allowed: [], refused: [], asked: [] }],
  ])("reads %j", (payload, expected) => {
    expect(parseAppsBack(payload)).toEqual(expected);
  });

  it("ignores a payload that is no text", () => {
    expect(parseAppsBack({ org: "o1" })).toBeNull();
  });

  const now = 1_800_000_000_000;
  const trip = (ageMinutes: number, org = "o1") =>
    JSON.stringify({ s: "s1", org, to: { name: "app", id: "o1/c1" }, key: "k", at: now - ageMinutes * 60_000 });
  const result = parseAppsBack("org=o1&added=1")!;

  it.each([
    ["a trip 29 minutes old for the same organisation", trip(29), { name: "app", id: "o1/c1" }, true],
    ["a trip 31 minutes old", trip(31), { name: "apps", back: result }, false],
    ["a trip for another organisation", trip(1, "o2"), { name: "apps", back: result }, false],
    ["no trip", null, { name: "apps", back: result }, false],
    ["a trip that is not JSON", "{", { name: "apps", back: result }, false],
  ])("%s", (_, stored, route, kept) => {
    const led = appsBackRoute(result, stored, now);
    expect(led.route).toEqual(route);
    expect(led.trip?.back ?? null).toEqual(kept ? result : null);
  });

  it("a result without an organisation takes any waiting trip", () => {
    expect(appsBackRoute(parseAppsBack("error=x")!, trip(5, "o9"), now).route).toEqual({ name: "app", id: "o1/c1" });
  });
});

describe("routes", () => {
  it("knows the 27 routes", () => {
    expect(new Set(kRouteNames).size).toBe(27);
  });

  it.each<[Route, Route, boolean]>([
    [{ name: "task", id: "t1" }, { name: "task", id: "t2" }, true],
    [{ name: "task", id: "t1", vorn: "v1" }, { name: "task", id: "t1", vorn: "v2" }, true],
    [{ name: "task", id: "t1", asks: "a" }, { name: "task", id: "t1" }, false],
    [{ name: "chat" }, { name: "chat", asks: "a1" }, false],
    [{ name: "app-sign-in", org: "o", title: "T", permissions: [], back: { name: "apps" } },
      { name: "app-sign-in", org: "o", title: "T", permissions: [], back: { name: "apps" }, by: "telegram" }, false],
    [{ name: "app-sign-in", org: "o", title: "T", permissions: [], back: { name: "apps" } },
      { name: "app-sign-in", org: "o", title: "T", permissions: [], back: { name: "apps" }, by: "phone" }, true],
    [{ name: "vault", view: "add", kind: "a" }, { name: "vault", view: "add", kind: "b" }, true],
    [{ name: "vault", view: "settings", kind: "a" }, { name: "vault", view: "settings", kind: "b" }, false],
    [{ name: "organisation", view: "start" }, { name: "organisation", view: "people" }, false],
    [{ name: "bot-connect", screen: "make" }, { name: "bot-connect", screen: "key" }, true],
    [{ name: "app", id: "o/1" }, { name: "app", id: "o/1", account: "a" }, true],
  ])("%j then %j starts afresh: %s", (a, b, afresh) => {
    expect(restartKey(a) !== restartKey(b)).toBe(afresh);
  });

  it.each<[Route, { vorn: string } | undefined]>([
    [{ name: "vorn", vorn: "v1" }, { vorn: "v1" }],
    [{ name: "task", id: "t", vorn: "v2" }, { vorn: "v2" }],
    [{ name: "task", id: "t" }, undefined],
    [{ name: "vorn-devices", vorn: "v3" }, { vorn: "v3" }],
    [{ name: "computer", id: "c" }, undefined],
  ])("the current Vorn of %j", (route, vorn) => {
    expect(currentVorn(route)).toEqual(vorn);
  });

  it.each<[Route, ReturnType<typeof lookingAt>]>([
    [{ name: "chat" }, { vorn: null, task: null, looking: true }],
    [{ name: "task", id: "t1", vorn: "v1" }, { vorn: "v1", task: "t1", looking: true }],
    [{ name: "vorn", vorn: "v2" }, { vorn: "v2", task: null, looking: true }],
    [{ name: "settings", vorn: "v2" }, { vorn: null, task: null, looking: false }],
    [{ name: "you" }, { vorn: null, task: null, looking: false }],
  ])("on_screen for %j", (route, seen) => {
    expect(lookingAt(route)).toEqual(seen);
  });
});

describe("first plan offer", () => {
  it.each([
    [{ comped: false, plan: { monthlyPriceCents: 0 } }, { active: null }, true],
    [{ comped: false, plan: null }, null, true],
    [{ comped: true, plan: null }, null, false],
    [{ comped: false, plan: { monthlyPriceCents: 900 } }, null, false],
    [{ comped: false, plan: {} }, { active: { id: "o" } }, false],
  ])("usage %j and organisation %j: %s", (usage, organisation, offered) => {
    expect(offersPlan(usage, organisation)).toBe(offered);
  });
});

describe("sign-in checks", () => {
  it.each([
    ["signin", "email", "   ", "Enter your email."],
    ["signin", "email", "a@b", "That email doesn't look right."],
    ["reset", "email", "a b@c.de", "That email doesn't look right."],
    ["signup", "email", " a@b.co ", null],
    ["signin", "password", "", "Enter your password."],
    ["signin", "password", "1234567", null],
    ["signup", "password", "1234567", "Use at least 8 characters for your password."],
    ["signup", "password", "12345678", null],
    ["signup", "name", "  ", "What should Vorn call you?"],
  ] as const)("%s %s %j", (view, field, value, message) => {
    expect(check(view, field, value)).toBe(message);
  });
});

describe("access panel readings", () => {
  it.each([
    [0, "0 bytes"], [999, "999 bytes"], [1_000, "1 KB"], [1_500_000, "1.5 MB"], [9_950_000, "10 MB"],
    [25_000_000, "25 MB"], [1_000_000_000, "1 GB"], [12_345_678_901, "12 GB"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(amount(bytes)).toBe(text);
  });

  it("counts only the pairs since local midnight", () => {
    const now = new Date(2026, 11, 28, 9, 0, 0);
    const midnight = new Date(2026, 11, 28, 0, 0, 0).getTime() / 1000;
    expect(carriedToday([[midnight - 1, 1_000_000], [midnight, 500_000], [midnight + 3600, 1_000_000]], now)).toBe(1_500_000);
  });

  it.each([
    ["/home/robin/Documents", "Documents", "~/Documents"],
    ["/Users/robin/Work/Plans", "Plans", "~/Work/Plans"],
    ["/Users/robin", "robin", "~"],
    ["/srv/share", "share", "/srv/share"],
    ["C:\\Users\\robin\\Documents", "C:\\Users\\robin\\Documents", "C:\\Users\\robin\\Documents"],
    ["/home/robinhood2/x", "x", "~/x"],
  ])("folder %s", (path, name, shown) => {
    expect(folderName(path)).toBe(name);
    expect(folderPath(path)).toBe(shown);
  });

  it.each([
    ["C:/Programs/Word.EXE", "Word"], ["/Applications/Notes.app", "Notes"], ["/usr/bin/tool", "tool"],
    ["/Applications/My.app.backup", "My.app.backup"],
  ])("app %s", (path, name) => {
    expect(appName(path)).toBe(name);
  });

  it("appends picked folders after the current ones, once each, in order", () => {
    expect(joinUnique(["/a", "/b"], ["/b", "/c", "/a", "/c"])).toEqual(["/a", "/b", "/c"]);
  });
});
