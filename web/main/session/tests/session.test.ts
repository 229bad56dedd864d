// The auth posts' texts, the files pass timing and the browser transport
// against the stand-in service.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { requestNewPassword, sessionErrorText, signInEmail, signUpEmail } from "../auth";
import { keepFilesPass } from "../files_pass";
import { browserTransport, type SessionTransport } from "../transport";
import type { ApiAnswer, ApiCall } from "../../../bridge";
import { startStandInService, type StandInService } from "../../../tests/service/service_stand_in";

function answering(answer: ApiAnswer | Error, extra: Partial<SessionTransport> = {}) {
  const sent: ApiCall[] = [];
  const transport = {
    kind: "browser",
    call: async (request: ApiCall) => {
      sent.push(request);
      if (answer instanceof Error) throw answer;
      return answer;
    },
    ...extra,
  } as SessionTransport;
  return { transport, sent };
}
const status = (code: number, body = "{}", headers: Record<string, string> = {}): ApiAnswer => ({ status: code, headers, body });

describe("auth texts", () => {
  it.each([
    [status(200, "{}", { "set-auth-token": "tok-h" }), { ok: true, token: "tok-h" }],
    [status(200, '{"token":"tok-b"}'), { ok: true, token: "tok-b" }],
    [status(403), { ok: false, error: "Verify your email first. The link is in your inbox." }],
    [status(401), { ok: false, error: "Wrong email or password." }],
    [status(500), { ok: false, error: "Couldn't sign in. Try again." }],
    [status(429), { ok: false, error: "Couldn't sign in. Try again." }],
    [new Error("down"), { ok: false, error: "Network error. Try again." }],
  ])("sign-in answered %o", async (answer, expected) => {
    const { transport, sent } = answering(answer);
    expect(await signInEmail(transport, { email: "  a@b.co ", password: "pw" })).toEqual(expected);
    if (!(answer instanceof Error)) {
      expect(sent[0]).toEqual({ method: "POST", path: "/api/auth/sign-in/email",
        headers: { "content-type": "application/json" }, body: '{"email":"a@b.co","password":"pw"}' });
    }
  });

  it.each([
    [status(200), { ok: true }],
    [status(422, '{"message":"User already EXISTS"}'), { ok: false, error: "That email already has an account. Sign in instead." }],
    [status(400, '{"message":"Already taken"}'), { ok: false, error: "That email already has an account. Sign in instead." }],
    [status(409, '{"message":"User already exists"}'), { ok: false, error: "Couldn't create your account. Try again." }],
    [status(422, '{"message":"Password too short"}'), { ok: false, error: "Couldn't create your account. Try again." }],
    [status(422, "not json"), { ok: false, error: "Couldn't create your account. Try again." }],
    [new Error("down"), { ok: false, error: "Network error. Try again." }],
  ])("sign-up answered %o", async (answer, expected) => {
    const { transport } = answering(answer);
    expect(await signUpEmail(transport, { name: " Robin ", email: "r@x.io", password: "12345678" })).toEqual(expected);
  });

  it("sends the shell's return address with a sign-up, trimmed values", async () => {
    const { transport, sent } = answering(status(200), {
      signUpReturn: async () => "/api/auth/mobile-handoff?app=desktop&state=s1" });
    await signUpEmail(transport, { name: " Robin ", email: " r@x.io ", password: " pw " });
    expect(JSON.parse(sent[0]!.body!)).toEqual({ name: "Robin", email: "r@x.io", password: " pw ",
      callbackURL: "/api/auth/mobile-handoff?app=desktop&state=s1" });
  });

  it("a password reset succeeds whatever the status once it was sent", async () => {
    for (const code of [200, 404, 500]) {
      const { transport, sent } = answering(status(code));
      expect(await requestNewPassword(transport, { email: " r@x.io " })).toEqual({ ok: true });
      expect(JSON.parse(sent[0]!.body!)).toEqual({ email: "r@x.io", redirectTo: "/reset-password" });
    }
    expect(await requestNewPassword(answering(new Error("x")).transport, { email: "r" }))
      .toEqual({ ok: false, error: "Network error. Try again." });
  });

  it.each([
    ["access_denied", null],
    ["account_already_linked_to_different_user", "That account is already on another Vorn account."],
    ["state_mismatch", "That didn't sign you in. Try again."],
    ["", "That didn't sign you in. Try again."],
  ])("the session error %s", (code, text) => {
    expect(sessionErrorText(code)).toBe(text);
  });
});

describe("files pass", () => {
  afterEach(() => { vi.useRealTimers(); });

  function passOf(outcomes: (number | null | Error)[]) {
    const carries: number[] = [];
    const pass = {
      carry: async () => {
        carries.push(Date.now());
        const next = outcomes.length > 1 ? outcomes.shift()! : outcomes[0]!;
        if (next instanceof Error) throw next;
        return next;
      },
      drop: async () => {},
    };
    return { pass, carries };
  }

  it("carries again an hour before expiry, at least a minute on, retries failures in a minute, stops on null", async () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2026-12-28T10:00:00Z"));
    const start = Date.now();
    const inThreeHours = start / 1000 + 3 * 3600;
    const inTenMinutes = start / 1000 + 600;
    const { pass, carries } = passOf([inThreeHours, inTenMinutes, new Error("no"), null]);
    const stop = keepFilesPass(pass);
    await vi.advanceTimersByTimeAsync(0);
    expect(carries).toEqual([start]);
    // An expiry three hours on: again two hours on.
    await vi.advanceTimersByTimeAsync(2 * 3600_000 - 1);
    expect(carries).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(carries).toHaveLength(2);
    // An expiry ten minutes on (an hour before it has passed): again in a minute; that fails.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(carries).toHaveLength(3);
    // The failure: again a minute later, answered null: no more.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(carries).toHaveLength(4);
    await vi.advanceTimersByTimeAsync(24 * 3600_000);
    expect(carries).toHaveLength(4);
    stop();
  });

  it("cancels the pending carry when stopped", async () => {
    vi.useFakeTimers();
    const { pass, carries } = passOf([Date.now() / 1000 + 7200]);
    const stop = keepFilesPass(pass);
    await vi.advanceTimersByTimeAsync(0);
    stop();
    await vi.advanceTimersByTimeAsync(48 * 3600_000);
    expect(carries).toHaveLength(1);
  });
});

describe("browser transport against the stand-in", () => {
  let service: StandInService;
  let count = 0;
  beforeAll(async () => { service = await startStandInService(); });
  afterAll(async () => { await service.close(); });

  function transportFor(scenario: string, address = "http://pages.web.test/index.html") {
    const navigated: string[] = [];
    const transport = browserTransport({
      address: () => address,
      navigate: (url) => navigated.push(url),
      fetch: (input, init) => fetch(service.origin + String(input), {
        ...init, headers: { ...(init?.headers as Record<string, string> | undefined), cookie: `scenario=${scenario}` } }),
    });
    return { transport, navigated };
  }
  const scenario = () => `browser-${++count}`;

  it("reads the session: 503 throws, 401 is signed out, a session its id", async () => {
    const name = scenario();
    const { transport } = transportFor(name);
    service.control.auth(name, "GET /api/auth/get-session", [{ status: 503 }, { status: 401 },
      { status: 200, body: { session: { id: "s-9" } } }]);
    await expect(transport.session()).rejects.toThrow("The session couldn't be read (503)");
    expect(await transport.session()).toBeNull();
    expect(await transport.session()).toBe("s-9");
  });

  it("lists accounts active first, switches, signs out the active one and reads the session again", async () => {
    const name = scenario();
    const { transport } = transportFor(name);
    service.control.accounts(name, [{ userId: "u-0", name: "Ann", email: "ann@x.io" }, { userId: "u-1", email: "bo@x.io" }],
      [0, 1], 1);
    const heard: (string | null)[] = [];
    transport.onSession((mark) => heard.push(mark));
    expect(await transport.session()).toBe("session-1");
    const accounts = await transport.accounts();
    expect(accounts).toEqual([
      { key: `token-${name}-1`, userId: "u-1", name: "", email: "bo@x.io", image: null, active: true },
      { key: `token-${name}-0`, userId: "u-0", name: "Ann", email: "ann@x.io", image: null, active: false },
    ]);
    await transport.switchTo(`token-${name}-0`);
    expect(heard).toEqual(["session-0"]);
    await expect(transport.switchTo("token-nobody")).rejects.toThrow("Couldn't switch account");
    await transport.signOut();
    const revoke = service.control.requestsOf(name).find((r) => r.path === "/api/auth/multi-session/revoke");
    expect(JSON.parse(revoke!.body)).toEqual({ sessionToken: `token-${name}-0` });
    expect(heard).toEqual(["session-0", "session-1"]);
  });

  it("reads the session again after a sign-in call and hears the page's error once", async () => {
    const name = scenario();
    const { transport } = transportFor(name, "http://pages.web.test/index.html?error=access_denied");
    service.control.accounts(name, [{ userId: "u-0", email: "ann@x.io", password: "secret-pw" }]);
    const heard: (string | null)[] = [];
    transport.onSession((mark) => heard.push(mark));
    const errors: string[] = [];
    transport.onSessionError((code) => errors.push(code));
    const result = await signInEmail(transport, { email: "ann@x.io", password: "secret-pw" });
    expect(result).toEqual({ ok: true, token: `token-${name}-0` });
    expect(heard).toEqual(["session-0"]);
    expect(errors).toEqual(["access_denied"]);
  });

  it("starts a provider sign-in at the answer's address, with the page as both return addresses", async () => {
    const name = scenario();
    const { transport, navigated } = transportFor(name, "http://pages.web.test/index.html");
    await transport.signInWith!("google");
    expect(navigated).toEqual(["/gallery/service.html?provider=google"]);
    const sent = service.control.requestsOf(name).find((r) => r.path === "/api/auth/sign-in/social");
    expect(JSON.parse(sent!.body)).toEqual({ provider: "google", callbackURL: "http://pages.web.test/index.html",
      errorCallbackURL: "http://pages.web.test/index.html" });
    service.control.auth(name, "POST /api/auth/sign-in/social", [{ status: 200, body: {} }]);
    await expect(transport.signInWith!("apple")).rejects.toThrow("The sign-in page couldn't be opened");
  });

  it("carries the files pass while signed in, and a refusal throws with its status", async () => {
    const name = scenario();
    const { transport } = transportFor(name);
    await expect(transport.filesPass!.carry()).rejects.toThrow("The pass to your files wasn't given (401)");
    service.control.accounts(name, [{ userId: "u-0" }], [0], 0);
    const expires = await transport.filesPass!.carry();
    expect(typeof expires).toBe("number");
    service.control.auth(name, "POST /api/files/pass", [{ status: 200, body: { carried: false } }]);
    expect(await transport.filesPass!.carry()).toBeNull();
  });
});
