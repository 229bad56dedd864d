// The phone sign-in's stages, its answers read strictly, and the link poll
// on a clock the test moves.
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  failureText, firstPhoneState, phoneBack, phoneStep, readPhoneAnswer, startLinkPoll, stageLine, useAnother,
  type PhoneAnswer, type PhoneStage, type PhoneState,
} from "../stages";

const at = (stage: PhoneStage, over: Partial<PhoneState> = {}): PhoneState =>
  ({ stage, field: "typed", error: "old", notice: null, ...over });
const already = (added: boolean): PhoneAnswer => ({ next: "connected", connected: { email: "r@chat.test", account: "a9", added } });
const kSwitch = "r@chat.test is already connected, so nothing was added. To add another, switch to it in Chatter first, then show the code again.";
const kNumber = "r@chat.test is already connected, so nothing was added. To add another, give its number.";

describe("where an answer leads", () => {
  it.each<[string, PhoneState, PhoneAnswer, string | undefined, Partial<PhoneState> | "finished"]>([
    ["already connected from link", at("link"), already(false), undefined, { stage: "start", notice: kSwitch, field: "" }],
    ["already connected from start", at("start"), already(false), undefined, { stage: "start", notice: kSwitch }],
    ["already connected from code", at("code"), already(false), undefined, { stage: "phone", notice: kNumber, field: "" }],
    ["already connected from password", at("password"), already(false), undefined, { stage: "phone", notice: kNumber }],
    ["connected and added", at("code"), already(true), undefined, "finished"],
    ["connected, not added, for a named account", at("link"), already(false), "a9", "finished"],
    ["link", at("start"), { next: "link", pending: "p1", link: "tg://x", qr: "<svg/>" }, undefined,
      { stage: "link", pending: "p1", qr: "<svg/>", field: "", error: null }],
    ["code", at("phone"), { next: "code", pending: "p2", sent: "+44 7700" }, undefined, { stage: "code", sent: "+44 7700", field: "" }],
    ["password with a hint", at("code"), { next: "password", pending: "p3", hint: "pet" }, undefined, { stage: "password", hint: "pet" }],
    ["failed at link goes back to start", at("link"), { next: "failed", why: "Too slow" }, undefined, { stage: "start", error: "Too slow" }],
    ["failed at code stays, field kept", at("code"), { next: "failed", why: "Wrong code" }, undefined,
      { stage: "code", error: "Wrong code", field: "typed" }],
  ])("%s", (_, state, answer, account, expected) => {
    const step = phoneStep(state, answer, account, "Chatter");
    if (expected === "finished") expect(step.finished).toEqual({ account: "a9" });
    else {
      expect(step.finished).toBeUndefined();
      expect(step.state).toMatchObject(expected);
    }
  });

  it("the same stage keeps the typed field", () => {
    expect(phoneStep(at("code"), { next: "code", pending: "p", sent: "s" }, undefined, "T").state.field).toBe("typed");
  });

  it("starts at phone only by number; Use another clears the field and the error", () => {
    expect(firstPhoneState("number").stage).toBe("phone");
    expect(firstPhoneState(undefined).stage).toBe("start");
    expect(firstPhoneState("telegram").stage).toBe("start");
    expect(useAnother(at("password"))).toMatchObject({ stage: "phone", field: "", error: null });
  });

  it.each<[PhoneState, string]>([
    [at("start"), "Sign in by scanning a code with Chatter on your phone. No code to type."],
    [at("link"), "In Chatter on your phone, go to Settings, Devices, Link Desktop Device, and scan this."],
    [at("phone"), "Sign in to your Chatter account, as Chatter's own apps do."],
    [at("code", { sent: "your app" }), "Chatter sent a code to your app. Enter it here."],
    [at("password", { hint: "pet" }), "Your account has a two-step password. Its hint: pet"],
    [at("password"), "Your account has a two-step password."],
  ])("line of %j", (state, line) => {
    expect(stageLine(state, "Chatter")).toBe(line);
  });
});

describe("answers read strictly", () => {
  it.each<[unknown, boolean]>([
    [{ next: "link", pending: "p", link: "l", qr: "<svg/>" }, true],
    [{ next: "link", pending: "p", link: "l" }, false],
    [{ next: "link", pending: "p", link: "l", qr: "q".repeat(200_001) }, false],
    [{ next: "connected", connected: { email: "e", account: "a", added: "yes" } }, false],
    [{ next: "connected", connected: null }, false],
    [{ next: "password", pending: "p", hint: null }, true],
    [{ next: "password", pending: "p", hint: 3 }, false],
    [{ next: "failed" }, false],
    [{ next: "__proto__" }, false],
    ["link", false],
    [null, false],
  ])("%j read: %s", (value, ok) => {
    expect(readPhoneAnswer(value) !== null).toBe(ok);
  });

  it.each<[unknown, string]>([
    [{ data: { code: "BAD_REQUEST" }, message: "That number isn't on Chatter." }, "That number isn't on Chatter."],
    [{ data: { code: "INTERNAL_SERVER_ERROR" }, message: "stack at db.c:12" }, "That didn't go through. Try again."],
    [{ data: { code: "BAD_REQUEST" }, message: "x".repeat(501) }, "That didn't go through. Try again."],
    [{ data: { code: "BAD_REQUEST" }, message: "  " }, "That didn't go through. Try again."],
    [new Error("network"), "That didn't go through. Try again."],
  ])("failure %j shows %j", (error, text) => {
    expect(failureText(error)).toBe(text);
  });
});

describe("the link poll", () => {
  afterEach(() => { vi.useRealTimers(); });

  it("asks every 2 s, never two at once: a 5 s answer delays the next; failures are ignored", async () => {
    vi.useFakeTimers();
    const started: number[] = [];
    let inFlight = 0;
    let most = 0;
    const answers: unknown[] = [];
    const durations = [100, 5_000, 100, 100];
    let calls = 0;
    const stop = startLinkPoll(() => {
      started.push(Date.now());
      inFlight += 1;
      most = Math.max(most, inFlight);
      const n = calls++;
      return new Promise((done, fail) => setTimeout(() => {
        inFlight -= 1;
        if (n === 2) fail(new Error("lost"));
        else done({ n });
      }, durations[n] ?? 100));
    }, (a) => answers.push(a));
    const t0 = Date.now();
    await vi.advanceTimersByTimeAsync(14_000);
    stop();
    expect(started.map((t) => t - t0)).toEqual([2_000, 4_100, 11_100, 13_200]);
    expect(most).toBe(1);
    expect(answers).toEqual([{ n: 0 }, { n: 1 }, { n: 3 }]);
  });

  it("after stop nothing more is sent and a late answer is dropped", async () => {
    vi.useFakeTimers();
    const answers: unknown[] = [];
    let calls = 0;
    const stop = startLinkPoll(() => { calls += 1; return new Promise((d) => setTimeout(() => d("late"), 1_000)); },
      (a) => answers.push(a));
    await vi.advanceTimersByTimeAsync(2_500);
    stop();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(calls).toBe(1);
    expect(answers).toEqual([]);
  });
});

describe("back", () => {
  const app = { name: "app", id: "chat/chat" } as const;
  it.each([
    ["by number, back to this org's app page", { by: "number", back: app }, app],
    ["by number, another back: the same route without by", { by: "number", back: { name: "apps" } },
      { name: "app-sign-in", org: "chat", title: "Chatter", permissions: [], back: { name: "apps" } }],
    ["by number, another org's app page", { by: "number", back: { name: "app", id: "other/chat" } },
      { name: "app-sign-in", org: "chat", title: "Chatter", permissions: [], back: { name: "app", id: "other/chat" } }],
    ["otherwise the back route", { back: { name: "apps", view: "connected" } }, { name: "apps", view: "connected" }],
  ])("%s", (_, over, expected) => {
    expect(phoneBack(Object.assign({ name: "app-sign-in", org: "chat", title: "Chatter", permissions: [], back: app }, over) as never))
      .toEqual(expected);
  });
});
