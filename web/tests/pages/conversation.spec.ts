// The conversation hook and the watch stream in the browser, against the
// stand-in service's paged thread and its scripted watch stream.
import type { Page } from "@playwright/test";
import { test, expect } from "../harness/test";
import { scenarioFor, type ScenarioControl } from "../service/control_client";

declare const __conversation__: { olderPage(): void; reload(): void };
declare const __times__: { relativeTime(a: Date, n: Date): string; shortTime(a: Date, n: Date): string };

const items = (page: Page, type: string) => page.locator(`li[data-type=${type}]`);
const state = (page: Page) => page.getByTestId("state");
const message = (id: string, direction: "inbound" | "outbound", minute: number, extra: Record<string, unknown> = {}) => ({
  id, direction, text: `text of ${id}`, recordedAt: new Date(Date.parse("2026-12-28T09:00:00Z") + minute * 60_000).toISOString(), ...extra });

async function open(page: Page, harness: { address(p: string): string }, control: ScenarioControl, query = "") {
  void control;
  await page.goto(harness.address(`/gallery/conversation.html${query}`));
  await expect(state(page)).toHaveAttribute("data-phase", "open");
}

test.describe("thread pages", () => {
  test("30 at first, older by cursor, and a cut head starts again from 30", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await open(page, harness, control, "?vorn=v1");
    const rows = page.locator("li[data-type=owner], li[data-type=reply]");
    await expect(rows).toHaveCount(30);
    await expect(rows.first()).toHaveText("message 15");
    await page.getByRole("button", { name: "Older" }).click();
    await expect(rows).toHaveCount(45);
    await expect(rows.first()).toHaveText("message 0");
    await control.cutNext();
    await page.evaluate(() => __conversation__.reload());
    await expect(rows).toHaveCount(30);
    await expect(rows.first()).toHaveText("message 15");
  });
});

test.describe("sending and the queue", () => {
  test("while a turn runs a message shows at once as queued, editable only once send answered", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await open(page, harness, control, "?vorn=v1");
    await expect(state(page)).toHaveAttribute("data-live", "true");
    await control.watchSend(JSON.stringify({ type: "hello", protocol: 1,
      turn: { id: "t1", running: true, seq: 0, messageId: "m44", answering: null } }));
    await expect(state(page)).toHaveAttribute("data-turn", "running");
    await control.running({ id: "t1", messageId: "m44", steps: [] });
    await control.delay("vorn.send", 600);
    await page.getByLabel("Message").fill("one more thing");
    await page.getByRole("button", { name: "Send" }).click();
    const queued = items(page, "queued");
    await expect(queued).toHaveCount(1);
    await expect(queued).toHaveAttribute("data-editable", "false");
    await expect(queued).toHaveAttribute("data-editable", "true");
    expect((await control.sent())).toEqual([expect.objectContaining({ vorn: "v1", text: "one more thing" })]);
  });

  test("a send that fails stays with its resend, which sends it again under the same id", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.fail("vorn.send", "BAD_REQUEST", "no", 1);
    await open(page, harness, control, "?vorn=v1");
    await page.getByLabel("Message").fill("  hello there ");
    await page.getByRole("button", { name: "Send" }).click();
    const resend = page.getByRole("button", { name: "Didn't send. Click to try again." });
    await expect(resend).toBeVisible();
    await expect(items(page, "owner").last()).toContainText("hello there");
    await resend.click();
    await expect(resend).toHaveCount(0);
    await expect.poll(async () => (await control.sent()).length).toBe(1);
    const sends = (await control.requests()).filter((r) => r.path === "/api/trpc/vorn.send")
      .map((r) => (JSON.parse(r.body) as Record<string, { json: { id: string; text: string } }>)["0"]!.json);
    expect(sends).toHaveLength(2);
    expect(sends[0]!.id).toBe(sends[1]!.id);
    expect(sends.map((s) => s.text)).toEqual(["hello there", "hello there"]);
  });

  test("a failed reply followed by a good one no longer shows; the failed item offers the still-failed ones", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.thread([message("a", "inbound", 0), message("b", "outbound", 1, { failed: true }), message("c", "outbound", 2),
      message("d", "inbound", 3), message("e", "outbound", 4, { failed: true })]);
    await open(page, harness, control, "?task=t9");
    await expect(items(page, "failed")).toHaveText("e");
    await expect(page.getByText("text of b")).toHaveCount(0);
  });

  test("the new line stays where it was first placed while the seen mark moves", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await open(page, harness, control);
    const line = items(page, "new");
    // The mark is 09:10:30; the first page holds m15 to m44, Vorn's odd ones from 09:15.
    await expect(line).toHaveText("new 15");
    const after = page.locator("li[data-type=new] + li");
    await expect(after).toHaveText("message 15");
    await page.getByRole("button", { name: "Seen" }).click();
    await expect.poll(async () => (await control.requests()).some((r) => r.path === "/api/trpc/vorn.seen")).toBe(true);
    await page.evaluate(() => __conversation__.reload());
    await expect(line).toHaveText("new 15");
    await expect(after).toHaveText("message 15");
    expect(await page.locator("li[data-type=new]").count()).toBe(1);
  });

  test("notices for 6 s: already read, not taken back (logged), and a stop that fails", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await page.clock.install();
    const logged: string[] = [];
    page.on("console", (line) => logged.push(line.text()));
    await control.queue([{ id: "q1", text: "later", hasImage: false, files: [], createdAt: "2026-12-28T10:00:00Z" }]);
    await control.answer("vorn.unqueue", { withdrawn: null });
    await open(page, harness, control, "?vorn=v1");
    await expect(items(page, "queued")).toHaveCount(1);
    // Paused from here: the notice's 6 s pass only when the test runs the clock.
    await page.clock.pauseAt(new Date(Date.now() + 60_000));
    // With the clock paused, the calls' batching waits for the clock too: run it a millisecond at a time.
    const shows = (text: string) => expect.poll(async () => {
      await page.clock.runFor(1);
      return state(page).textContent();
    }).toBe(text);
    await page.getByRole("button", { name: "Edit" }).click();
    await shows("Vorn has already read that one.");
    await page.clock.runFor(5_900);
    await expect(state(page)).toHaveText("Vorn has already read that one.");
    await page.clock.runFor(200);
    await expect(state(page)).toHaveText("");
    await control.fail("vorn.unqueue", "CONFLICT", "busy");
    await page.getByRole("button", { name: "Edit" }).click();
    await shows("Couldn't take that one back. Try again.");
    expect(logged).toContain("vorn: a queued message wasn't taken back");
    await control.fail("vorn.stop", "BAD_REQUEST", "no");
    await page.getByRole("button", { name: "Stop" }).click();
    await shows("Couldn't reach Vorn to stop it. Try again.");
  });
});

test.describe("watch stream", () => {
  test("hostile frames are dropped with one warning each; the stream stays open and the page answers", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    const warnings: string[] = [];
    page.on("console", (line) => { if (line.type() === "warning") warnings.push(line.text()); });
    await open(page, harness, control, "?vorn=v1");
    await expect(state(page)).toHaveAttribute("data-live", "true");
    const watch = JSON.parse((await control.watchHeard()).heard[0]!) as unknown;
    expect(watch).toEqual({ type: "watch", after: 0, device: "web", cards: true, vorn: "v1" });
    await control.watchSend("not json at all");
    await control.watchSend("binary bytes", true);
    await control.watchSend(JSON.stringify({ type: "event", event: { type: "delta", turn: "t1" } }));
    await control.watchSend(JSON.stringify({ type: "ask", id: "a".repeat(65), status: "open" }));
    await control.watchSend(JSON.stringify({ type: "ask", id: "a1", status: "open", line: "l".repeat(501) }));
    await control.watchSend("j".repeat(5 * 1024 * 1024));
    await expect.poll(() => warnings.filter((w) => w.startsWith("vorn: the box sent something that doesn't fit, dropped:")).length)
      .toBe(6);
    for (const warning of warnings) expect(warning.length).toBeLessThan(400);
    const answered = await page.evaluate(async () => {
      const start = performance.now();
      await new Promise((resolve) => setTimeout(resolve, 0));
      return performance.now() - start;
    });
    expect(answered).toBeLessThan(100);
    expect((await control.watchHeard()).open).toBe(1);
    await expect(state(page)).toHaveAttribute("data-live", "true");
  });

  test("the stream runs only while the window is focused; a blurred window polls instead", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    // The clock runs in real time; the test moves it past the poll's wait instead of waiting.
    await page.clock.install();
    await open(page, harness, control, "?task=t9");
    await expect(state(page)).toHaveAttribute("data-live", "true");
    await page.evaluate(() => {
      Object.defineProperty(document, "hasFocus", { value: () => false, configurable: true });
      window.dispatchEvent(new Event("blur"));
    });
    await expect(state(page)).toHaveAttribute("data-live", "false");
    await expect.poll(async () => (await control.watchHeard()).open).toBe(0);
    // A task's scope polls every 3 s.
    await page.clock.runFor(3_100);
    await expect.poll(async () => (await control.requests()).some((r) => r.path.includes("vorn.running"))).toBe(true);
    await page.evaluate(() => {
      Object.defineProperty(document, "hasFocus", { value: () => true, configurable: true });
      window.dispatchEvent(new Event("focus"));
    });
    await expect(state(page)).toHaveAttribute("data-live", "true");
    expect((await control.watchHeard()).opened).toBe(2);
  });

  test("a scope change closes the stream and opens one for the new scope", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await open(page, harness, control, "?vorn=v1");
    await expect(state(page)).toHaveAttribute("data-live", "true");
    await page.getByRole("button", { name: "Scope v2" }).click();
    await expect.poll(async () => (await control.watchHeard()).opened).toBe(2);
    await expect.poll(async () => (await control.watchHeard()).open).toBe(1);
    // The new stream's "watch" frame comes after its opening, so it is read until it is there.
    const watched = async () => (await control.watchHeard()).heard.map((h) => JSON.parse(h) as { type: string; vorn?: string })
      .filter((h) => h.type === "watch").map((h) => h.vorn);
    await expect.poll(watched).toEqual(["v1", "v2"]);
  });

  test("a closed stream reconnects and polling runs only while it is down", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.running({ id: "t2", messageId: null, steps: [{ text: "Looking" }] });
    // The clock runs in real time; the test moves it past the back-off and poll waits instead of waiting.
    await page.clock.install();
    await open(page, harness, control, "?task=t9");
    await expect(state(page)).toHaveAttribute("data-live", "true");
    const polls = async () => (await control.requests()).filter((r) => r.path.includes("vorn.running")).length;
    const before = await polls();
    await control.watchRefuse(true);
    await control.watchClose();
    await expect(state(page)).toHaveAttribute("data-live", "false");
    // Down: a poll within 3 s (1.5 s once the turn is known), and a refused reconnect after 1 s.
    await page.clock.runFor(3_100);
    await expect.poll(polls).toBeGreaterThan(before);
    await expect(state(page)).toHaveAttribute("data-turn", "running");
    await control.watchRefuse(false);
    // The next reconnect comes at most 5 s after the refused one.
    await page.clock.runFor(5_100);
    await expect(state(page)).toHaveAttribute("data-live", "true");
    const whileLive = await polls();
    await page.clock.runFor(3_500);
    expect(await polls()).toBe(whileLive);
  });
});

test.describe("relative times", () => {
  test.use({ timezoneId: "Asia/Kolkata" });

  test("at fixed instants in a zone away from UTC", async ({ page, harness }) => {
    await page.goto(harness.address("/gallery/conversation.html"));
    const read = (at: string, now: string) => page.evaluate(([a, n]) => [
      __times__.relativeTime(new Date(a!), new Date(n!)), __times__.shortTime(new Date(a!), new Date(n!))], [at, now]);
    expect(await read("2026-12-28T10:00:01+05:30", "2026-12-28T10:01:00+05:30")).toEqual(["just now", "Now"]);
    expect(await read("2026-12-28T09:01:00+05:30", "2026-12-28T10:00:00+05:30")).toEqual(["59 min ago", "59 min"]);
    // 23:59 and 01:01 local are the same day in UTC: only local calendar days count.
    expect(await read("2026-12-27T23:59:00+05:30", "2026-12-28T01:01:00+05:30")).toEqual(["yesterday at 23:59", "Sun"]);
    expect(await read("2026-12-22T12:00:00+05:30", "2026-12-28T12:00:00+05:30")).toEqual(["on Tue", "Tue"]);
    expect(await read("2026-12-20T12:00:00+05:30", "2026-12-28T12:00:00+05:30")).toEqual(["on 20 Dec", "20 Dec"]);
  });
});
