// The sign-in trip against a storage in memory and a clock the test moves.
import { describe, expect, it, vi } from "vitest";
import type { Route, SignInResult } from "../../router";
import { arrived, beginSignIn, createTripStore, kTripLifeMs, parseTrip, tripView, type Trip, type TripStorage } from "../trip";

function memory(): TripStorage & { text: string | null; reads: number } {
  const m = { text: null as string | null, reads: 0,
    read: () => { m.reads += 1; return m.text; }, write: (t: string | null) => { m.text = t; } };
  return m;
}

const to: Route = { name: "app", id: "mailco/mail" };
const trip = (at: number, org = "mailco"): Trip => ({ s: { org, permissions: ["mail.read"] }, to, key: "k1", at });
const result = (over: Partial<SignInResult> = {}): SignInResult =>
  ({ error: null, org: "mailco", allowed: ["mail.read"], refused: [], asked: [], ...over });

describe("the trip store", () => {
  it("keeps the parsed value while the text is unchanged, and tells every subscriber of each write", () => {
    const storage = memory();
    const store = createTripStore(storage, () => 1000);
    const heard = [vi.fn(), vi.fn()];
    heard.forEach((h) => store.subscribe(h));
    store.write(trip(1000));
    const first = store.read();
    expect(store.read()).toBe(first);
    store.write(trip(1000));
    expect(store.read()).toBe(first);
    store.write(trip(999));
    expect(store.read()).not.toBe(first);
    store.write(null);
    expect(store.read()).toBeNull();
    for (const h of heard) expect(h).toHaveBeenCalledTimes(4);
  });

  it("a trip is valid for 30 minutes after it began, not a millisecond longer", () => {
    let now = 0;
    const store = createTripStore(memory(), () => now);
    store.write(trip(0));
    now = kTripLifeMs - 1;
    expect(store.read()).not.toBeNull();
    now = kTripLifeMs;
    expect(store.read()).toBeNull();
  });

  it.each([
    ["not JSON", "{"],
    ["null", "null"],
    ["no request", JSON.stringify({ to, key: "k", at: 1 })],
    ["permissions not texts", JSON.stringify({ s: { org: "o", permissions: [1] }, to, key: "k", at: 1 })],
    ["a route without a name", JSON.stringify({ s: { org: "o", permissions: [] }, to: {}, key: "k", at: 1 })],
    ["a route of no screen", JSON.stringify({ s: { org: "o", permissions: [] }, to: { name: "constructor" }, key: "k", at: 1 })],
    ["a time that is text", JSON.stringify({ s: { org: "o", permissions: [] }, to, key: "k", at: "1" })],
    ["a result of the wrong shape", JSON.stringify({ s: { org: "o", permissions: [] }, to, key: "k", at: 1, back: { error: 3 } })],
  ])("a stored text that is %s is no trip", (_, text) => {
    expect(parseTrip(text)).toBeNull();
  });
});

describe("a result arriving", () => {
  it.each<[string, Trip | null, Partial<SignInResult>, Route | null, boolean]>([
    ["for the trip's org: stored as back, the trip's route", trip(0), {}, to, true],
    ["without an org: the waiting trip takes it", trip(0), { org: undefined, error: "declined" }, to, true],
    ["the mcp org counts as none", trip(0), { org: "mcp" }, to, true],
    ["for another org: the trip is removed", trip(0), { org: "other" }, null, false],
    ["with no trip", null, {}, null, false],
    ["a trip older than 30 minutes is ignored", trip(-kTripLifeMs), {}, null, false],
  ])("%s", (_, waiting, over, route, kept) => {
    const storage = memory();
    const store = createTripStore(storage, () => 0);
    if (waiting) store.write(waiting);
    const back = result(over);
    expect(arrived(back, store)).toEqual(route);
    if (kept) expect(parseTrip(storage.text)?.back).toEqual(back);
    else expect(storage.text).toBeNull();
  });
});

describe("beginning a sign-in", () => {
  const request = { org: "mailco", permissions: ["mail.read", "mail.send"] };

  it("writes the trip, asks for the page and opens it", async () => {
    const storage = memory();
    const store = createTripStore(storage, () => 5);
    const opened: string[] = [];
    await beginSignIn(request, { to, key: "k1" }, { store, now: () => 5,
      begin: async () => ({ link: "https://signin.test/x" }), openSignIn: (u) => opened.push(u), openApps: () => {} });
    expect(opened).toEqual(["https://signin.test/x"]);
    expect(JSON.parse(storage.text!)).toEqual({ s: request, to, key: "k1", at: 5 });
  });

  it("without a trip removes any; a failing begin opens the apps screen with an unavailable result", async () => {
    const storage = memory();
    const store = createTripStore(storage, () => 0);
    store.write(trip(0));
    const apps: SignInResult[] = [];
    await beginSignIn(request, undefined, { store, begin: () => Promise.reject(new Error("down")),
      openSignIn: () => { throw new Error("must not open"); }, openApps: (b) => apps.push(b) });
    expect(storage.text).toBeNull();
    expect(apps).toEqual([{ error: "unavailable", org: "mailco", allowed: [], refused: [], asked: ["mail.read", "mail.send"] }]);
  });

  it("a failing begin with a trip stores the unavailable result as its back, so the card shows", async () => {
    const storage = memory();
    const store = createTripStore(storage, () => 0);
    await beginSignIn({ org: "mcp", permissions: [], url: "https://x.test" }, { to, key: "k1" }, { store,
      begin: () => Promise.reject(new Error("down")), openSignIn: () => {}, openApps: () => { throw new Error("no"); } });
    const view = tripView(store.read(), "k1", store);
    expect(view.back).toEqual({ error: "unavailable", allowed: [], refused: [], asked: [] });
    expect(view.fresh).toBe(true);
    view.seen();
    expect(tripView(store.read(), "k1", store).fresh).toBe(false);
    expect(tripView(store.read(), "other", store).back).toBeUndefined();
    tripView(store.read(), "other", store).done();
    expect(store.read()).not.toBeNull();
    view.done();
    expect(store.read()).toBeNull();
  });
});
