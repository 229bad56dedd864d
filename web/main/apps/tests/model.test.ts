// The apps list's readings: keys, permission states and switching, which
// apps show, search, the address field, tints and the result cards.
import { describe, expect, it } from "vitest";
import type { SignInResult } from "../../router";
import {
  addressHost, appsToShow, chooseAccount, featured, isAddress, keyTitle, offered, permissionLine, permissionState, readAppsList,
  resultCard, safeTint, searchApps, splitKey, switchPermission, tintAt, updateOn, whoStops, eventCues, type App, type AppAccount,
} from "../model";
import { kList, mailOrg } from "./fixture";

const mail = mailOrg.connections[0]!;
const account = (on: string[], granted: string[]): AppAccount => ({ id: "a1", email: "robin@mail.test", on, granted });

describe("permission keys", () => {
  it.each([
    ["mail.read", "mail", "read"],
    ["a.b.c", "a.b", "c"],
    ["plain", "", "plain"],
    ["trailing.", "trailing", ""],
  ])("%s splits at the last dot", (key, connection, permission) => {
    expect(splitKey(key)).toEqual({ connection, permission });
  });

  it("a key's title is its permission's, else the key itself", () => {
    expect(keyTitle("mail.read", mailOrg)).toBe("Read your mail");
    expect(keyTitle("mail.nope", mailOrg)).toBe("mail.nope");
    expect(keyTitle("mail.read", undefined)).toBe("mail.read");
  });
});

describe("permission states", () => {
  it.each<[string, string[], string[], string[], string, string]>([
    ["on and granted", ["mail.read"], ["mail.read"], [], "on", "On"],
    ["on, not granted", ["mail.read"], [], [], "waiting", "MailCo will ask you"],
    ["held, not granted", [], [], ["mail.read"], "held", "MailCo will ask you"],
    ["held but granted", [], ["mail.read"], ["mail.read"], "off", "Off"],
    ["nothing", [], [], [], "off", "Off"],
  ])("%s", (_, on, granted, held, state, line) => {
    const found = permissionState("mail.read", account(on, granted), held);
    expect(found).toBe(state);
    expect(permissionLine(found, "MailCo")).toBe(line);
  });
});

describe("switching a permission", () => {
  it("turning on a key that isn't granted only holds it; turning it off again leaves nothing held", () => {
    const a = account(["cal.see"], []);
    const on = switchPermission(a, mail, "mail.send", true, []);
    expect(on).toEqual({ held: ["mail.send"], send: null });
    expect(switchPermission(a, mail, "mail.send", false, on.held)).toEqual({ held: [], send: null });
  });

  it("otherwise sends the other connections' keys first, then this one's with the change", () => {
    const a = account(["mail.read", "cal.see", "mail.send"], ["mail.read", "mail.send", "cal.see"]);
    expect(switchPermission(a, mail, "mail.read", false, []).send).toEqual(["cal.see", "mail.send"]);
    const granted = account(["cal.see"], ["mail.read"]);
    expect(switchPermission(granted, mail, "mail.read", true, []).send).toEqual(["cal.see", "mail.read"]);
    // A waiting key (in on, not granted) turned off is sent without it.
    expect(switchPermission(account(["mail.send"], []), mail, "mail.send", false, []).send).toEqual([]);
  });

  it("Update permissions sends the other connections' keys, this one's in on, then the held ones", () => {
    expect(updateOn(account(["mail.read", "cal.see"], ["mail.read"]), mail, ["mail.send"]))
      .toEqual(["cal.see", "mail.read", "mail.send"]);
  });

  it("withheld permissions not granted are listed apart", () => {
    expect(offered(mail, account([], [])).withheld.map((p) => p.id)).toEqual(["delete"]);
    expect(offered(mail, account([], ["mail.delete"])).withheld).toEqual([]);
  });
});

describe("apps to show", () => {
  it("skips everyone organisations and pairing ones without accounts; in use when a key of it is on", () => {
    const apps = appsToShow(kList);
    expect(apps.map((a) => [a.id, a.inUse])).toEqual([["mailco/mail", true], ["mailco/cal", true], ["chat/chat", false]]);
    const paired = { orgs: [{ ...kList.orgs[2]!, accounts: [account([], [])] }] };
    expect(appsToShow(paired).map((a) => a.id)).toEqual(["tv/tv"]);
  });

  it("unfinished: setup with steps left on an account that needn't sign in again", () => {
    const org = (stepsLeft: number, signInAgain: boolean) => ({ orgs: [{ ...mailOrg,
      connections: [{ ...mail, setup: true }], accounts: [{ ...account([], []), stepsLeft, signInAgain }] }] });
    expect(appsToShow(org(2, false))[0]!.unfinished).toBe(true);
    expect(appsToShow(org(2, true))[0]!.unfinished).toBe(false);
    expect(appsToShow(org(0, false))[0]!.unfinished).toBe(false);
  });

  it("featured: at most six, those not in use first", () => {
    const app = (id: string, inUse: boolean) => ({ id, inUse } as unknown as App);
    const apps = [app("u1", true), app("n1", false), app("u2", true), app("n2", false), app("n3", false), app("n4", false),
      app("n5", false), app("u3", true)];
    expect(featured(apps).map((a) => a.id)).toEqual(["n1", "n2", "n3", "n4", "n5", "u1"]);
    expect(featured(apps.slice(0, 6))).toHaveLength(6);
  });

  it.each([
    ["mail", ["mailco/mail", "mailco/cal"]],
    ["send MAIL", ["mailco/mail"]],
    ["MAIL read", ["mailco/mail"]],
    ["work", ["mailco/mail", "mailco/cal"]],
    ["events mailco", ["mailco/cal"]],
    ["mail talk", []],
    ["   ", ["mailco/mail", "mailco/cal", "chat/chat"]],
  ])("search %j: every lower-case word must occur", (query, ids) => {
    expect(searchApps(appsToShow(kList), query).map((a) => a.id)).toEqual(ids);
  });
});

describe("the address field", () => {
  it.each([
    ["https://", false],
    ["https://x", true],
    [" https://a.b/c ", true],
    ["http://a.b", false],
    ["https:// a", false],
    ["https:///a", false],
    ["https://?q", false],
    ["https://#f", false],
    ["javascript:alert(1)", false],
    ["HTTPS://a.b", false],
  ])("%j is an address: %s", (text, ok) => {
    expect(isAddress(text)).toBe(ok);
  });

  it("names the host of a trimmed address", () => {
    expect(addressHost(" https://a.b/c ")).toBe("a.b");
    expect(addressHost("https://")).toBeNull();
  });
});

describe("tints", () => {
  it.each([
    ["#3366ff", "#3366ff"],
    ["#ABCDEF", "#ABCDEF"],
    ["red", undefined],
    ["#fff", undefined],
    ["#3366ff; background: url(x)", undefined],
    ["url(javascript:x)", undefined],
    [7, undefined],
  ])("%j is used as %j", (tint, used) => {
    expect(safeTint(tint)).toBe(used);
  });

  it("at 12 % opacity", () => {
    expect(tintAt("#3366ff", 0.12)).toBe("#3366ff1f");
    expect(tintAt("expression(x)", 0.12)).toBeUndefined();
  });
});

describe("who stops", () => {
  it.each([
    [[], "Vorn stops"],
    [["Ada"], "Ada stops"],
    [["Ada", "Bo"], "Ada and Bo stop"],
    [["Ada", "Bo", "Cy"], "Ada, Bo and Cy stop"],
  ])("%j", (names, text) => {
    expect(whoStops(names)).toBe(text);
  });
});

describe("result cards", () => {
  const r = (over: Partial<SignInResult>): SignInResult => ({ error: null, allowed: [], refused: [], asked: [], ...over });
  const list = { orgs: [{ ...mailOrg, accounts: [...mailOrg.accounts, { id: "a2", email: "new@mail.test", on: [], granted: [] }] }] };

  it.each<[string, Partial<SignInResult>, Record<string, unknown> | null]>([
    ["declined with an org", { error: "declined", org: "mailco", asked: ["mail.read"] }, {
      kind: "declined", mark: "none", title: "Nothing changed",
      line: "You said no on MailCo's page, so Vorn can't use your account there.",
      buttons: [{ action: "again", label: "Connect MailCo again", tone: "outline" }] }],
    ["declined without an org", { error: "declined" }, {
      kind: "declined", line: "You said no on the sign-in page, so Vorn can't use your account there.", buttons: [] }],
    ["expired", { error: "expired", org: "mailco" }, {
      kind: "expired", mark: "clock", title: "That sign-in ran out",
      line: "Vorn lost track of it on the way back. Nothing was connected.", buttons: [{ action: "again", label: "Try again" }] }],
    ["expired without an org", { error: "expired" }, { kind: "expired", buttons: [] }],
    ["refused", { error: "refused", org: "mailco" }, {
      kind: "orgRefused", mark: "warning", title: "Couldn't connect", line: "MailCo said no to that sign-in. Nothing was changed." }],
    ["refused without an org", { error: "refused" }, { line: "The app said no to that sign-in. Nothing was changed." }],
    ["signed out", { error: "signed_out" }, {
      kind: "signedOut", title: "Couldn't finish connecting", line: "Sign in to Vorn first, then try again." }],
    ["unavailable", { error: "boom", org: "mailco" }, { kind: "unavailable",
      line: "MailCo said yes, but Vorn couldn't finish on its side. Nothing was changed. Try again in a moment." }],
    ["unavailable without an org", { error: "unavailable" }, { kind: "unavailable",
      line: "It said yes, but Vorn couldn't finish on its side. Nothing was changed. Try again in a moment." }],
    ["already, nothing allowed", { org: "mailco", added: false, account: "a1" }, {
      kind: "already", mark: "link", title: "robin@mail.test was already connected",
      line: "Nothing new was added. To add another, try again and pick a different account on MailCo's page.",
      buttons: [{ action: "again", label: "Try another account" }, { action: "dismiss", label: "Not now" }] }],
    ["already, something allowed, unknown account", { org: "mailco", added: false, allowed: ["mail.read"] }, {
      title: "That MailCo account was already connected",
      line: "Nothing new was added, but what you allowed is on for it. To add another, try again and pick a different account on MailCo's page." }],
    ["partly, something allowed", { org: "mailco", added: true, account: "a2", allowed: ["mail.read"], refused: ["mail.send"] }, {
      kind: "partly", mark: "done", title: "Added new@mail.test", allowed: ["Read your mail"], refused: ["Send mail"],
      line: "Its box wasn't ticked on MailCo's page",
      buttons: [{ action: "allow", label: "Allow others" }, { action: "dismiss", label: "Not now" }] }],
    ["partly, nothing allowed", { org: "mailco", refused: ["mail.zap"] }, {
      kind: "partly", mark: "link", title: "Signed in to MailCo", refused: ["mail.zap"],
      buttons: [{ action: "allow", label: "Allow it" }, { action: "dismiss", label: "Not now" }] }],
    ["connected", { org: "mailco", allowed: ["mail.read", "cal.see"] }, {
      kind: "connected", mark: "done", title: "MailCo is connected", listTitle: "Vorn can now",
      allowed: ["Read your mail", "See events"], buttons: [{ action: "open", label: "Change this any time in Apps", tone: "link" }] }],
    ["signed in, added", { org: "mailco", added: true, account: "a2" }, {
      kind: "signedIn", mark: "done", title: "Added new@mail.test",
      line: "Nothing is on yet. Pick what Vorn may do, and it asks before using anything there.",
      buttons: [{ action: "open", label: "Choose what Vorn can do" }] }],
    ["signed in, not added", { org: "mailco" }, { kind: "signedIn", mark: "link", title: "Signed in to MailCo" }],
    ["an org the list doesn't have", { org: "ghost", allowed: ["x.y"] }, { title: "ghost is connected", allowed: ["x.y"] }],
    ["no error and no org", {}, null],
    ["no error and the mcp org", { org: "mcp", allowed: ["a.b"] }, null],
  ])("%s", (_, over, expected) => {
    const card = resultCard(r(over), list);
    if (expected === null) expect(card).toBeNull();
    else expect(card).toMatchObject(expected);
  });
});

describe("the account an app page shows", () => {
  const accounts = [account([], []), { ...account([], []), id: "a2" }];
  it.each<[string | undefined, string[] | undefined, string]>([
    [undefined, undefined, "a1"],
    ["a2", undefined, "a2"],
    ["gone", undefined, "a1"],
    ["a1", ["a1"], "a2"],
    ["a2", ["a1", "a2"], "a2"],
  ])("route %j, before %j → %s", (route, before, id) => {
    expect(chooseAccount(accounts, route, before)?.id).toBe(id);
  });
});

describe("the list as it comes", () => {
  it("keeps the organisations that fit and drops the rest", () => {
    const good = kList.orgs[0]!;
    const read = readAppsList({ orgs: [good, { ...good, id: "" }, { ...good, id: "x", accounts: "many" }, null, 7,
      { ...good, id: "y", connections: [{ ...good.connections[0]!, permissions: [{ id: 3 }] }] }, good] });
    expect(read.orgs.map((o) => o.id)).toEqual(["mailco"]);
    expect(read.orgs[0]).toEqual(good);
  });

  it.each([[null], [undefined], ["orgs"], [{ orgs: {} }], [{}]])("%j is an empty list", (value) => {
    expect(readAppsList(value)).toEqual({ orgs: [] });
  });

  it("bounds at the limits: 200 accounts pass, 201 do not; a mark of 32 paths passes, 33 do not", () => {
    const good = kList.orgs[0]!;
    const accounts = (n: number) => Array.from({ length: n }, (_, i) => ({ ...good.accounts[0]!, id: `a${i}` }));
    expect(readAppsList({ orgs: [{ ...good, accounts: accounts(200) }] }).orgs).toHaveLength(1);
    expect(readAppsList({ orgs: [{ ...good, accounts: accounts(201) }] }).orgs).toHaveLength(0);
    const paths = (n: number) => ({ ...good.mark, paths: Array.from({ length: n }, () => ({ d: "M0 0" })) });
    expect(readAppsList({ orgs: [{ ...good, mark: paths(32) }] }).orgs).toHaveLength(1);
    expect(readAppsList({ orgs: [{ ...good, mark: paths(33) }] }).orgs).toHaveLength(0);
  });
});

describe("an event's cues", () => {
  const cue = (id: string, failing: number, events: { event: string; app?: { id: string } | null }[]) => ({ id, failing, events });
  const mailEvent = { event: "new-mail", app: { id: "mailco/mail" } };
  it.each([
    ["none reacts", [cue("w1", 0, [{ event: "new-mail", app: { id: "mailco/cal" } }]), cue("w2", 0, [{ event: "new-mail", app: null }])], null],
    ["one", [cue("w1", 0, [mailEvent])], { line: "Vorn does 1 thing when this happens", failed: false, watch: "w1" }],
    ["two, none failing", [cue("w1", 0, [mailEvent]), cue("w2", 0, [{ event: "x" }, mailEvent])],
      { line: "Vorn does 2 things when this happens", failed: false, watch: undefined }],
    ["one of three failing", [cue("w1", 0, [mailEvent]), cue("w2", 2, [mailEvent]), cue("w3", 1, [mailEvent])],
      { line: "What Vorn does here stopped working", failed: true, watch: "w2" }],
    ["another event of the same app", [cue("w1", 0, [{ event: "sent", app: { id: "mailco/mail" } }])], null],
  ])("%s", (_, cues, expected) => {
    expect(eventCues(cues, "mailco/mail", "new-mail")).toEqual(expected);
  });
});
