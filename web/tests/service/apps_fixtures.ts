// The stand-in's apps: scripted organisations of each kind ("everyone",
// "pairing", "phone", "certificate", browser sign-in, "mcp") kept per
// scenario, and every `vorn.apps` procedure answered from them. The phone
// sign-in goes link → code → password → connected; the certificate steps
// keep what was added (a file's bytes are decoded and checked here).
import { createHash } from "node:crypto";
import { TRPCError } from "@trpc/server";
import type { AppsList, Org } from "../../main/apps/model";
import type { FixtureCall, FixtureState } from "./fixtures";

const mark = (tint: string, d = "M4 4h16v16H4z") => ({ viewBox: "0 0 24 24", paths: [{ d, fill: "#ffffff" }], tint });
const simple = (id: string, title: string, tint: string, group: string, line: string): Org => ({
  id, title, mark: mark(tint), signIn: "browser", accounts: [],
  connections: [{ id, title, line, group, events: [], permissions: [{ id: "read", title: `Read your ${title.toLowerCase()}` }] }],
});

/** The organisations every scenario starts with. */
export function startingOrgs(): Org[] {
  return [
    { id: "weather", title: "Weather", mark: mark("#3fa7f0"), signIn: "everyone", accounts: [],
      connections: [{ id: "weather", title: "Weather", line: "Forecasts for your places", group: "Home", events: [], permissions: [] }] },
    { id: "mailco", title: "MailCo", mark: mark("#d94c3d", "M2 6l10 7 10-7v12H2z"), signIn: "browser",
      leaving: "MailCo keeps a note of it.",
      accounts: [{ id: "a1", email: "robin@mail.test", on: ["mail.read", "cal.see"], granted: ["mail.read", "cal.see"], used: true, vorns: ["v-main"] }],
      connections: [
        { id: "mail", title: "Mail", line: "Read and send mail", group: "Work",
          events: [{ name: "new-mail", title: "New mail", description: "A message arrives" }],
          permissions: [{ id: "read", title: "Read your mail" }, { id: "send", title: "Send mail" },
            { id: "delete", title: "Delete mail", withheld: { title: "Deleting mail", line: "MailCo doesn't offer it to Vorn." } }] },
        { id: "cal", title: "Calendar", line: "See your days", group: "Work", events: [],
          permissions: [{ id: "see", title: "See your events" }] },
      ] },
    { id: "chatter", title: "Chatter", mark: mark("#2aa3df"), signIn: "phone", accounts: [],
      connections: [{ id: "chatter", title: "Chatter", line: "Your messages", group: "Talk", events: [],
        permissions: [{ id: "read", title: "Read messages" }, { id: "send", title: "Send messages" }] }] },
    { id: "taxoffice", title: "Tax Office", mark: mark("#2f8f5b"), signIn: "certificate", accounts: [],
      connections: [{ id: "returns", title: "Tax returns", line: "Your returns and letters", group: "Money", events: [],
        permissions: [{ id: "see", title: "See your returns" }] }],
      certificate: {
        files: [
          { id: "sign", title: "Signing certificate", line: "The file the office gave you.", passwordNow: true,
            keptLines: ["Vorn keeps it sealed."], how: ["Sign in to the office's site.", "Download your certificate."],
            passwordLines: ["You set it when you downloaded it."] },
          { id: "extra", title: "Second certificate", line: "Only if you have one.", optional: true, skipping: "Fine without it." },
        ],
        number: "Your tax number", numberLine: "It's on your letters.", numberWhy: ["The office asks for it with each request."],
        site: { url: "https://taxoffice.invalid/", title: "The Tax Office's site" },
      } },
    { id: "tv", title: "TV", mark: mark("#555555"), signIn: "pairing", accounts: [],
      connections: [{ id: "tv", title: "TV", line: "What's on", group: "Home", events: [], permissions: [] }] },
    { id: "mcp", title: "Added apps", mark: mark("#777777"), signIn: "mcp", accounts: [], connections: [] },
    simple("notes", "Notes", "#f2c14e", "Work", "Your notes"),
    simple("docs", "Docs", "#5b8ff0", "Work", "Your documents"),
    simple("shop", "Shop", "#be346d", "Money", "Your orders"),
    simple("bank", "Bank", "#3fc1b0", "Money", "Your accounts"),
    simple("photos", "Photos", "#8b6cf0", "Home", "Your pictures"),
  ];
}

export interface AppsState {
  orgs: Org[];
  files: { file: string; name: string; bytes: number; sha256: string }[];
  linked: number;
}

const states = new WeakMap<FixtureState, AppsState>();

export function appsState(state: FixtureState): AppsState {
  let found = states.get(state);
  if (!found) {
    found = { orgs: startingOrgs(), files: [], linked: 0 };
    states.set(state, found);
  }
  return found;
}

const bad = (message: string) => new TRPCError({ code: "BAD_REQUEST", message });
type Input = Record<string, unknown>;
const input = (call: FixtureCall) => (call.input ?? {}) as Input;
const orgOf = (apps: AppsState, id: unknown) => {
  const org = apps.orgs.find((o) => o.id === id);
  if (!org) throw bad("No such app.");
  return org;
};
const kQr = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 4"><rect width="2" height="2"/><rect x="2" y="2" width="2" height="2"/></svg>';

function connectChatter(apps: AppsState): unknown {
  const org = orgOf(apps, "chatter");
  const account = { id: "c1", email: "+44 7700 900123", on: ["chatter.read", "chatter.send"],
    granted: ["chatter.read", "chatter.send"] };
  org.accounts = [account];
  return { next: "connected", connected: { email: account.email, account: account.id, added: true } };
}

const strictBase64 = (text: string): Buffer | null => {
  const bytes = Buffer.from(text, "base64");
  return bytes.toString("base64") === text ? bytes : null;
};

export const appsFixtures: Record<string, unknown> = {
  "vorn.apps.list": (call: FixtureCall): AppsList => ({ orgs: appsState(call.state).orgs }),
  "vorn.apps.begin": (call: FixtureCall) => {
    const { org, permissions } = input(call);
    return { link: `https://signin.invalid/${String(org)}?asked=${(permissions as string[]).join(",")}` };
  },
  "vorn.apps.update": (call: FixtureCall) => {
    const apps = appsState(call.state);
    const { org, account, on, used, vorn } = input(call);
    const found = orgOf(apps, org).accounts.find((a) => a.id === account);
    if (!found) throw bad("No such account.");
    found.on = [...(on as string[])];
    // A Vorn's own switch: the account is used there or not.
    if (typeof used === "boolean") {
      found.used = used;
      const others = (found.vorns ?? []).filter((v) => v !== vorn);
      found.vorns = used && typeof vorn === "string" ? [...others, vorn] : others;
    }
    return { orgs: apps.orgs, ask: found.on.filter((k) => !found.granted.includes(k)) };
  },
  "vorn.apps.disconnect": (call: FixtureCall) => {
    const apps = appsState(call.state);
    const { org, account } = input(call);
    const found = orgOf(apps, org);
    found.accounts = found.accounts.filter((a) => a.id !== account);
    return { orgs: apps.orgs, ...(org === "mailco" ? { open: "https://mailco.invalid/security" } : {}) };
  },
  "vorn.apps.things": { left: 0, steps: [] },
  "vorn.apps.checkServer": (call: FixtureCall) => {
    const url = String(input(call).url);
    if (url.includes("broken")) throw bad("Not a server.");
    if (url.includes("creds")) return { credentials: true, title: "Toolbox", redirect: "https://service.invalid/apps/back" };
    if (url.includes("open")) return { open: true };
    return {};
  },
  "vorn.apps.openServer": null,
  "vorn.apps.serverCredentials": (call: FixtureCall) => {
    if (input(call).clientId === "wrong") throw bad("Unknown client.");
    return null;
  },
  "vorn.apps.phoneLink": { next: "link", pending: "pend-link", link: "chatter://link/abc", qr: kQr },
  "vorn.apps.phoneLinked": (call: FixtureCall) => {
    const apps = appsState(call.state);
    apps.linked += 1;
    return { next: "link", pending: "pend-link", link: "chatter://link/abc", qr: kQr };
  },
  "vorn.apps.phoneCode": (call: FixtureCall) => {
    if (input(call).phone === "+0") throw bad("That number isn't on Chatter.");
    return { next: "code", pending: "pend-code", sent: "Chatter on your phone" };
  },
  "vorn.apps.phoneEnter": (call: FixtureCall) => {
    const { code, password } = input(call);
    if (code !== undefined) return code === "12345" ? { next: "password", pending: "pend-pass", hint: "first pet" }
      : { next: "failed", why: "That code isn't right." };
    if (password === "right horse") return connectChatter(appsState(call.state));
    return { next: "failed", why: "That password isn't right." };
  },
  "vorn.apps.phoneResend": { next: "code", pending: "pend-code", sent: "a text message" },
  "vorn.apps.certificate": (call: FixtureCall) => {
    const apps = appsState(call.state);
    const { org: orgId, step } = input(call) as { org: string; step: Record<string, unknown> };
    const org = orgOf(apps, orgId);
    const cert = org.certificate;
    if (!cert) throw bad("No certificate here.");
    const going = cert.going ?? { stage: "file", file: cert.files[0]!.id, held: [] };
    const hold = (file: string, held: { held: "picked" | "kept" | "skipped"; name?: string; bytes?: number }) => {
      going.held = [...going.held.filter((h) => h.id !== file), { id: file, ...held }];
    };
    const after = (file: string, password: boolean) => {
      const at = cert.files.findIndex((f) => f.id === file);
      const next = cert.files[at + 1];
      if (password) Object.assign(going, { stage: "password", file });
      else if (next) Object.assign(going, { stage: "file", file: next.id });
      else Object.assign(going, { stage: "number", file: undefined });
    };
    switch (step.kind) {
      case "file": {
        const bytes = strictBase64(String(step.data));
        if (!bytes) throw bad("That file didn't come through whole.");
        apps.files.push({ file: String(step.file), name: String(step.name), bytes: bytes.length,
          sha256: createHash("sha256").update(bytes).digest("hex") });
        const file = cert.files.find((f) => f.id === step.file);
        hold(String(step.file), { held: "picked", name: String(step.name), bytes: bytes.length });
        after(String(step.file), file?.passwordNow === true);
        break;
      }
      case "skip": hold(String(step.file), { held: "skipped" }); after(String(step.file), false); break;
      case "password":
        if (step.password !== "open sesame") return { next: "failed", why: "That password didn't open it." };
        hold(String(step.file), { held: "kept", name: going.held.find((h) => h.id === step.file)?.name });
        after(String(step.file), false);
        break;
      case "connect":
        org.accounts = [{ id: "t1", email: String(step.number ?? "Tax Office"), on: (step.permissions as string[]) ?? [],
          granted: (step.permissions as string[]) ?? [] }];
        delete cert.going;
        return { next: "connected" };
      case "over": delete cert.going; return { next: "file" };
      default: throw bad("Unknown step.");
    }
    cert.going = going;
    return { next: going.stage };
  },
  "vorn.apps.step": { done: false, title: "Pair your phone", line: "One more step", qr: kQr, link: "https://pair.invalid/x" },
  "vorn.apps.stepDone": null,
};
