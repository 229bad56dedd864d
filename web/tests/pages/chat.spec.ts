// The conversation screen in the signed-in window against the fixture shell
// and the stand-in service: greeting and starters, the composer's keys, the
// tray's limits, the list's scrolling rules, queued edits, the side panel,
// work groups' pills and calls, call cards, the person's attachments, the
// line above the composer, the keyboard's path and the welcome-back cards.
import AxeBuilder from "../harness/axe";
import type { Page } from "@playwright/test";
import { script, test, expect } from "../harness/test";
import type { FixtureConfig } from "../harness/fixture-shell";
import { kFilesHost } from "../harness/server";
import { scenarioFor } from "../service/control_client";

declare const __fixture__: { emit(e: string, p: unknown): void };

type Harness = { shell(p: Page, c: FixtureConfig): Promise<void>; address(p: string): string };

async function openChat(page: Page, harness: Harness, storage: Record<string, string> = { "vorn.chat.panel": "0" },
  config: Partial<FixtureConfig> = {}, screen = "chat") {
  await harness.shell(page, { label: "main", ...config });
  await page.addInitScript((stored) => {
    if (sessionStorage.getItem("test.seeded")) return;
    sessionStorage.setItem("test.seeded", "1");
    localStorage.setItem("vorn.setUpMac.done", "1");
    localStorage.setItem("vorn.firstPlan.user-1", "1");
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
  }, storage);
  await page.goto(harness.address("/gallery/window.html"));
  // The window's first paint parses the whole bundle: on busy cores that alone can pass the 3 s of an action.
  await expect(page.locator(`[data-screen=${screen}]`)).toBeVisible({ timeout: 10_000 });
}

const composer = (page: Page) => page.getByRole("textbox", { name: "Ask Vorn, or give it a job" });
const list = (page: Page) => page.getByTestId("chat-list");
const fromBottom = (page: Page) => list(page).evaluate((n) => n.scrollHeight - n.scrollTop - n.clientHeight);

test.describe("greeting", () => {
  test("six starters in two columns below 640 pixels, three from 640; a starter fills the composer", async ({ page, context, harness }, info) => {
    // Screenshots and axe in both schemes take their time on two cores.
    test.slow();
    const control = await scenarioFor(context, info);
    await control.thread(0);
    await page.setViewportSize({ width: 900, height: 700 }); // 640 beside the 260-pixel sidebar
    await openChat(page, harness);
    await expect(page.getByRole("heading", { name: "Hi, I'm Vorn." })).toBeVisible();
    const starters = page.getByTestId("starters").getByRole("button");
    await expect(starters).toHaveCount(6);
    const columns = () => page.getByTestId("starters").evaluate((n) => getComputedStyle(n).gridTemplateColumns.split(" ").length);
    await expect.poll(columns).toBe(3);
    for (const scheme of ["dark", "light"] as const) {
      await page.emulateMedia({ colorScheme: scheme });
      await harness.screen(page, `chat-greeting-${scheme}`);
      const results = await new AxeBuilder({ page }).withTags(["wcag2a", "wcag2aa"]).analyze();
      expect(results.violations.map((v) => v.id)).toEqual([]);
    }
    await page.setViewportSize({ width: 899, height: 700 });
    await expect.poll(columns).toBe(2);
    await starters.filter({ hasText: "Cheap flights" }).click();
    await expect(composer(page)).toHaveValue("Find me a cheap flight to ");
    await expect(composer(page)).toBeFocused();
  });
});

test.describe("composer", () => {
  test("Enter while composing does not send; Shift+Enter breaks the line; the box grows to 160 pixels; Enter sends", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.thread(4);
    await openChat(page, harness);
    const box = composer(page);
    const height = () => box.evaluate((n) => n.getBoundingClientRect().height);
    await box.fill("konnichiwa");
    expect(await height()).toBeLessThan(48);
    await box.evaluate((n) => {
      n.dispatchEvent(new CompositionEvent("compositionstart", { bubbles: true, data: "" }));
      n.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", code: "Enter", keyCode: 229, isComposing: true, bubbles: true, cancelable: true }));
      n.dispatchEvent(new CompositionEvent("compositionend", { bubbles: true, data: "" }));
    });
    await box.press("Shift+Enter");
    await box.pressSequentially("second");
    await expect(box).toHaveValue("konnichiwa\nsecond");
    expect(await control.sent()).toEqual([]);
    for (let i = 0; i < 12; i++) await box.press("Shift+Enter");
    expect(await height()).toBe(160);
    await box.fill("konnichiwa\nsecond");
    await box.press("Enter");
    await expect(box).toHaveValue("");
    await expect.poll(async () => (await control.sent()).map((s) => (s as { text?: string }).text)).toEqual(["konnichiwa\nsecond"]);
    await expect(page.locator("li[data-type=owner]").last()).toContainText("konnichiwa");
  });

  test("eleven dropped files add ten and say so; a folder among them says so; a failed one blocks sending", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.thread(2);
    await openChat(page, harness);
    const paths = Array.from({ length: 11 }, (_, i) => `/home/robin/f${i + 1}.txt`);
    await page.evaluate(() => __fixture__.emit("drag-drop", { type: "enter" }));
    await expect(page.getByText("Drop to attach for Vorn")).toBeVisible();
    await page.evaluate((p) => __fixture__.emit("drag-drop", { type: "drop", paths: p }), paths);
    await expect(page.getByText("Drop to attach for Vorn")).toHaveCount(0);
    const tray = page.getByRole("list", { name: "Attachments" }).getByRole("listitem");
    await expect(tray).toHaveCount(10);
    await expect(page.getByText("Up to 10 files in one message.")).toBeVisible();
    await expect(page.locator("li[data-state=ready]")).toHaveCount(10);
    await expect(page.getByRole("button", { name: "Send" })).toBeEnabled();

    for (const name of ["f1.txt", "f2.txt"]) await page.getByRole("button", { name: `Remove ${name}` }).click();
    await expect(tray).toHaveCount(8);

    await page.reload();
    await expect(page.locator("[data-screen=chat]")).toBeVisible();
    await script(page, "file_facts", { value: [{ path: "/a/x.txt", name: "x.txt", mediaType: "text/plain", bytes: 1536, thumb: null }] });
    await script(page, "upload_file", { value: 403 });
    await page.evaluate(() => __fixture__.emit("drag-drop", { type: "drop", paths: ["/a/x.txt", "/a/folder"] }));
    await expect(page.getByText("Folders can't be attached. Drop the files inside them.")).toBeVisible();
    await expect(tray).toHaveCount(1);
    await expect(tray).toContainText("2 KB");
    await expect(page.getByRole("button", { name: "Try x.txt again" })).toHaveAttribute("title", "x.txt didn't upload (403). Try again.");
    await composer(page).fill("with the file");
    await expect(page.getByRole("button", { name: "Send" })).toBeDisabled();
    await composer(page).press("Enter");
    expect(await control.sent()).toEqual([]);
    await script(page, "upload_file", { value: 200 });
    await page.getByRole("button", { name: "Try x.txt again" }).click();
    await expect(page.getByRole("button", { name: "Send" })).toBeEnabled();
    await composer(page).press("Enter");
    await expect.poll(async () => (await control.sent()).map((s) => (s as { files?: unknown[] }).files?.length)).toEqual([1]);
    await expect(tray).toHaveCount(0);
  });
});

test.describe("the list", () => {
  test("reading up stays put while Vorn replies; own message scrolls to it; jump button past 160 px; older pages near the top", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.thread(60);
    // Everything seen, so the jump button is not replaced by the unseen one.
    await control.answer("vorn.seenAt", { seenAt: new Date("2026-12-28T11:00:00.000Z") });
    // After the thread's last message, so the person's new one is the newest.
    await page.clock.setFixedTime(new Date("2026-12-28T10:10:00.000Z"));
    await openChat(page, harness);
    const rows = page.locator("li[data-type=owner], li[data-type=reply]");
    await expect(rows).toHaveCount(30);
    await expect.poll(() => fromBottom(page)).toBeLessThan(2);
    await expect(page.getByRole("button", { name: "Jump to latest" })).toHaveCount(0);

    // Up 400 pixels: past 160, far from the top.
    await list(page).evaluate((n) => { n.scrollTop = n.scrollHeight - n.clientHeight - 400; });
    await expect(page.getByRole("button", { name: "Jump to latest" })).toBeVisible();
    const before = await list(page).evaluate((n) => n.scrollTop);
    await control.watchSend(JSON.stringify({ type: "hello", protocol: 1, turn: { id: "t9", running: true, seq: 0, messageId: "m59", answering: null } }));
    await control.watchSend(JSON.stringify({ type: "event", event: { type: "message", turn: "t9", seq: 1,
      message: { id: "live-1", direction: "outbound", text: "a fresh reply", recordedAt: "2026-12-28T10:05:00.000Z" } } }));
    await expect(page.locator("li[data-type=reply]").filter({ hasText: "a fresh reply" })).toHaveCount(1);
    expect(Math.abs((await list(page).evaluate((n) => n.scrollTop)) - before)).toBeLessThan(2);

    // While the turn runs the service queues the message, so it stays in the list.
    await control.running({ id: "t9", messageId: "m59", steps: [] });
    // The person's own new message wins: its top goes to the top padding less 8 pixels, or as near as
    // the list's end allows.
    await composer(page).fill("my own question");
    await composer(page).press("Enter");
    const own = page.locator("li[data-type=owner], li[data-type=queued]").filter({ hasText: "my own question" });
    await expect(own).toHaveCount(1);
    await expect.poll(async () => {
      const box = await own.boundingBox();
      if (!box) return false; // between the queued bubble and the sent message
      const top = Math.round(box.y - (await list(page).boundingBox())!.y);
      return top === 64 || (await fromBottom(page)) < 2;
    }).toBe(true);
    await expect(own).toBeInViewport();

    // Near the top: older pages, with the spinner while they load.
    await control.delay("vorn.thread", 800);
    await list(page).evaluate((n) => { n.scrollTop = 300; n.dispatchEvent(new Event("scroll")); });
    await expect(page.getByRole("status", { name: "Loading earlier messages" })).toBeVisible();
    await expect(page.locator("li[data-type=owner], li[data-type=reply]").first()).toHaveText("message 0");
    await page.getByRole("button", { name: "Jump to latest" }).click();
    await expect.poll(() => fromBottom(page)).toBeLessThan(2);
  });

  test("a queued message's Edit joins its text to the draft with a blank line and puts its files back as ready", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.thread(4);
    await control.queue([{ id: "q1", text: "later please", hasImage: false, createdAt: "2026-12-28T10:00:00Z",
      files: [{ key: "k1", name: "list.txt", mediaType: "text/plain", bytes: 12 }] }]);
    await openChat(page, harness);
    const queued = page.locator("li[data-type=queued]");
    await expect(queued).toContainText("Queued with 1 file");
    await composer(page).fill("first this");
    await queued.getByRole("button", { name: "Edit" }).click();
    await expect(composer(page)).toHaveValue("first this\n\nlater please");
    await expect(page.locator("li[data-state=ready]")).toContainText("list.txt");
    await expect(queued).toHaveCount(0);
  });
});

test.describe("side panel and welcome back", () => {
  test("the panel lies over the conversation below 600 pixels and beside it from 600; its toggle and edge by keyboard", async ({ page, context, harness }, info) => {
    // Screenshots and axe in both schemes take their time on two cores.
    test.slow();
    const control = await scenarioFor(context, info);
    await control.thread(6);
    await page.setViewportSize({ width: 860, height: 700 }); // 600 beside the sidebar
    await openChat(page, harness, {});
    const panel = page.getByRole("complementary", { name: "What Vorn is doing" });
    await expect(panel).toBeVisible();
    await expect(panel).not.toHaveAttribute("data-over");
    await expect(panel.getByRole("button", { name: "computer-1" })).toBeVisible();
    for (const scheme of ["dark", "light"] as const) {
      await page.emulateMedia({ colorScheme: scheme });
      await harness.screen(page, `chat-side-panel-${scheme}`);
      const results = await new AxeBuilder({ page }).withTags(["wcag2a", "wcag2aa"]).analyze();
      expect(results.violations.map((v) => v.id)).toEqual([]);
    }
    await page.setViewportSize({ width: 859, height: 700 });
    await expect(panel).toHaveAttribute("data-over", "");
    const edge = page.getByRole("separator", { name: "Side panel width" });
    await edge.focus();
    await page.keyboard.press("ArrowLeft");
    await expect(edge).toHaveAttribute("aria-valuenow", "284");
    expect(await page.evaluate(() => localStorage.getItem("vorn.chat.panelWidth"))).toBe("284");
    await panel.getByRole("button", { name: "Devices" }).click();
    expect(await page.evaluate(() => localStorage.getItem("vorn.panel.Devices"))).toBe("0");
    const toggle = page.getByRole("button", { name: "Hide what Vorn is doing" });
    await toggle.focus();
    await page.keyboard.press("Enter");
    await expect(panel).toHaveCount(0);
    expect(await page.evaluate(() => localStorage.getItem("vorn.chat.panel"))).toBe("0");
    await expect(page.getByRole("button", { name: "What Vorn is doing" })).toBeFocused();
  });

  test("a folded work group's pill shows its kinds of work as icons; a step opens its calls with facts, error, input and result", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    const at = (minute: number) => new Date(Date.parse("2026-12-28T09:00:00Z") + minute * 60_000).toISOString();
    await control.thread([
      { id: "q1", direction: "inbound", text: "find it", recordedAt: at(0) },
      { id: "a1", direction: "outbound", text: "Found it.", recordedAt: at(1), trace: [
        { type: "tool_call", name: "web__search", input: { q: "flights" } },
        { type: "tool_result", name: "web__search", ok: true, data: "3 fares", ms: 12 },
        { type: "tool_call", name: "computer__act", input: { click: 1 } },
        { type: "tool_result", name: "computer__act", ok: false, data: { error: "no window" } },
      ] },
    ]);
    await openChat(page, harness);
    const pill = page.locator("[data-group-state=folded] > button");
    await expect(pill).toContainText("2 steps");
    await expect(pill.locator("[data-marks] svg")).toHaveCount(2);
    await pill.click();
    const step = page.getByRole("button", { name: /Computer__act/ });
    await step.click();
    const call = page.locator("[data-call='computer__act']");
    await expect(call).toContainText("error: no window");
    await expect(call).toContainText('{"click":1}');
    await page.getByRole("button", { name: /Web__search/ }).click();
    await expect(page.locator("[data-call='web__search']")).toContainText("12 ms");
    await expect(page.locator("[data-call='web__search']")).toContainText("3 fares");
  });

  test("call cards: started lines, an ended call's summary and transcript with its failure, a live call counting up with its caption", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    const at = (minute: number) => new Date(Date.parse("2026-12-28T09:00:00Z") + minute * 60_000).toISOString();
    await control.thread([
      { id: "c1", direction: "outbound", text: "", recordedAt: at(0), output: { kind: "call", call: "call-1", phase: "started", startedAt: at(0), from: "vorn" } },
      { id: "c2", direction: "outbound", text: "", recordedAt: at(5), output: { kind: "call", call: "call-1", phase: "ended", startedAt: at(0),
        title: "Call about the dentist", seconds: 3_725, summary: "Booked Tuesday at 10." } },
    ]);
    await control.fail("vorn.callLines", "BAD_REQUEST", "down", 1);
    await control.answer("vorn.callLines", { lines: [{ who: "person", text: "Hi" }, { who: "vorn", text: "Hello, booking now" }] });
    await page.clock.install({ time: new Date("2026-12-28T10:00:00Z") });
    await openChat(page, harness);
    await expect(page.getByText(/^Called you at \d\d:\d\d$/)).toBeVisible();
    const ended = page.locator("li[data-type=call]").filter({ hasText: "Call about the dentist" });
    await expect(ended).toContainText(/Picked up \d\d:\d\d, 1:02:05/);
    await expect(ended).toContainText("Booked Tuesday at 10.");
    await ended.getByRole("button", { name: "Transcript" }).click();
    await expect(ended.getByText("Couldn't load the transcript.")).toBeVisible();
    await ended.getByRole("button", { name: "Try again" }).click();
    await expect(ended.getByRole("list", { name: "Transcript" }).getByRole("listitem")).toHaveText(["You: Hi", "Vorn: Hello, booking now"]);
    await ended.getByRole("button", { name: "Hide transcript" }).click();
    await expect(ended.getByRole("list", { name: "Transcript" })).toHaveCount(0);

    await expect.poll(() => control.watchSend(JSON.stringify({ type: "hello", protocol: 1,
      turn: { id: "t7", running: true, seq: 0, messageId: "c2", answering: null } })), { timeout: 5_000 }).toBe(2);
    const event = (seq: number, extra: Record<string, unknown>) => control.watchSend(JSON.stringify({ type: "event",
      event: { type: "call", turn: "t7", seq, event: extra } }));
    await event(1, { phase: "live", call: "call-2", startedAt: "2026-12-28T09:59:50Z", from: "vorn" });
    await event(2, { phase: "line", by: "owner", text: "Are you there?" });
    await event(3, { phase: "caption", by: "vorn", text: "Yes, I am" });
    const live = page.locator("li[data-type=liveCall]");
    await expect(live).toContainText("On a call with you");
    await expect(live).toContainText("Vorn: Yes, I am");
    // It began 10 s before the page's clock started; it counts up with that clock, however fast this machine is.
    const length = async () => Number(/, 0:(\d\d)/.exec((await live.textContent()) ?? "")?.[1] ?? Number.NaN);
    const before = await length();
    expect(before).toBeGreaterThanOrEqual(10);
    await page.clock.runFor(5_000);
    await expect.poll(length).toBeGreaterThanOrEqual(before + 5);
    await live.getByRole("button", { name: "Transcript" }).click();
    await expect(live.getByRole("list", { name: "Transcript" }).getByRole("listitem")).toHaveText(["You: Are you there?", "Vorn: Yes, I am"]);
    await live.getByRole("button", { name: "Hang up" }).click();
    await expect.poll(async () => (await control.watchHeard()).heard.some((h) => JSON.parse(h).type === "stop")).toBe(true);
  });

  test("the line above the composer: the ask lead while the end is out of view, the glow, the running tasks and their list", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    const ask = (n: number, title: string, task: string) => ({ id: `ak_${String(n).padStart(32, "0")}`, tool: "ask__new", card: { title },
      answer: { choose: [{ value: "a", label: "A" }, { value: "b", label: "B" }] }, input: {}, createdAt: new Date(Date.now() - 60_000).toISOString(),
      task, taskTitle: `Task ${task}` });
    await control.answer("vorn.asks.pile", { asks: [ask(1, "Which fare?", "t-1"), ask(2, "Which seat?", "t-2")] });
    const now = new Date();
    await control.answer("vorn.tasks", { tasks: [
      { id: "r1", title: "Move the photos", line: "copying the albums", state: "running", at: now, startedAt: new Date(now.getTime() - 5 * 60_000), unread: false },
      { id: "r2", title: "Find a flight", line: "comparing fares", state: "running", at: new Date(now.getTime() - 60_000), startedAt: now, unread: false },
    ] });
    await openChat(page, harness);
    await expect(page.locator("li[data-type=reply]").first()).toBeVisible();
    await expect.poll(() => fromBottom(page)).toBeLessThan(2);
    const above = page.getByTestId("above");
    // At the end, the stack is in view: no lead; the running tasks with the first one's line.
    await expect(above).toHaveText(/^2 workingMove the photos: copying the albums5 min$/);
    await expect(page.locator("[data-glow]")).toHaveCount(1);
    await above.getByRole("button", { name: /2 working/ }).click();
    const running = page.getByRole("list", { name: "Running tasks" });
    await expect(running.getByRole("button")).toHaveText([/Move the photos.*Copying the albums.*5 min/, /Find a flight.*Comparing fares.*1 min/]);

    await list(page).evaluate((n) => { n.scrollTop = 0; });
    const lead = above.getByRole("button", { name: "2 need you: Which fare?" });
    await expect(lead).toBeVisible();
    await expect(lead.locator("svg")).toHaveCount(2);
    await expect(running).toHaveCount(0);
    await expect(above).toHaveText(/^2 need you: Which fare\?2 working$/);
    await lead.click();
    await expect(page.getByRole("dialog", { name: "Which fare?" })).toBeVisible();
  });

  test("the person's attachments: a picture as a thumbnail of at most 192 by 240, a file as a chip; each opens the viewer at it", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    const files = `http://${kFilesHost}:${new URL(process.env.WEB_PAGES_ORIGIN!).port}/stand-in/files`;
    await control.thread([{ id: "o1", direction: "inbound", text: "see these", recordedAt: "2026-12-28T09:00:00.000Z", files: [
      { key: "snap", name: "beach.png", mediaType: "image/png", bytes: 1_000 },
      { key: "doc", name: "notes.pdf", mediaType: "application/pdf", bytes: 2_000 }] }]);
    await openChat(page, harness);
    const picture = page.getByRole("button", { name: "Open beach.png" });
    await expect(picture.locator("img")).toHaveAttribute("src", `${files}/thumb.png`);
    const box = (await picture.boundingBox())!;
    expect(box.width).toBeLessThanOrEqual(192);
    expect(box.height).toBeLessThanOrEqual(240);
    await picture.click();
    const viewer = page.getByRole("dialog", { name: "beach.png" });
    await expect(viewer.locator("img").first()).toHaveAttribute("src", `${files}/thumb.png`);
    await page.keyboard.press("ArrowRight");
    await expect(page.getByRole("dialog", { name: "notes.pdf" })).toContainText("This file couldn't be shown. Download it instead.");
    await page.keyboard.press("Escape");
    await expect(page.getByRole("dialog")).toHaveCount(0);
    await page.getByRole("button", { name: "Open notes.pdf" }).click();
    await expect(page.getByRole("dialog", { name: "notes.pdf" })).toBeVisible();
  });

  test("keyboard: Tab walks the sidebar's rows, the side-panel toggle and the list, and leaves the list for the composer", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.answer("vorn.tasks", { tasks: [{ id: "r1", title: "Move the photos", line: "copying", state: "running",
      at: new Date(), startedAt: new Date(), unread: false }] });
    await openChat(page, harness);
    await expect(page.locator("li[data-type=reply]").first()).toBeVisible();
    await page.getByRole("navigation", { name: "Vorn" }).getByRole("button", { name: "Chat" }).focus();
    const walked: string[] = [];
    for (let i = 0; i < 30 && !walked.includes("textbox:Ask Vorn, or give it a job"); i++) {
      await page.keyboard.press("Tab");
      walked.push(await page.evaluate(() => {
        const at = document.activeElement as HTMLElement | null;
        const role = at?.getAttribute("role") ?? at?.tagName.toLowerCase() ?? "";
        return `${role === "textarea" ? "textbox" : role}:${at?.getAttribute("aria-label") ?? at?.textContent?.trim().slice(0, 30) ?? ""}`;
      }));
    }
    const at = (entry: string | RegExp) => walked.findIndex((w) => (typeof entry === "string" ? w === entry : entry.test(w)));
    expect(at(/^button:Move the photos\./)).toBeGreaterThan(-1);
    expect(at("button:What Vorn is doing")).toBeGreaterThan(at(/^button:Move the photos\./));
    expect(at("region:Conversation")).toBeGreaterThan(at("button:What Vorn is doing"));
    expect(at("textbox:Ask Vorn, or give it a job")).toBeGreaterThan(at("region:Conversation"));
  });

  for (const [hours, shown] of [[71, false], [72, true]] as const) {
    test(`welcome-back cards after ${hours} hours: ${shown ? "shown, six at most, put away" : "absent"}`, async ({ page, context, harness }, info) => {
      const control = await scenarioFor(context, info);
      const now = Date.now();
      const at = (ms: number) => new Date(now - ms);
      const wrote = now - hours * 3_600_000 - 60_000;
      await control.thread([
        { id: "w0", direction: "inbound", source: "owner", text: "see you", recordedAt: new Date(wrote).toISOString() },
        { id: "w1", direction: "outbound", source: "reply", text: "bye", recordedAt: new Date(wrote + 1000).toISOString() },
      ]);
      await control.answer("vorn.tasks", { tasks: Array.from({ length: 8 }, (_, i) => ({
        id: `t${i}`, title: `Task ${i}`, line: "", state: i < 2 ? "needs_you" : "done", at: at((i + 1) * 3_600_000),
        startedAt: at(80 * 3_600_000), unread: true })) });
      await openChat(page, harness);
      const cards = page.getByRole("region", { name: "Welcome back." });
      await expect(page.locator("li[data-type=reply]")).toHaveCount(1);
      if (!shown) {
        await expect(cards).toHaveCount(0);
        return;
      }
      await expect(cards.getByRole("listitem")).toHaveCount(6);
      await expect(cards.getByRole("listitem").first()).toContainText("Needs you,");
      await cards.getByRole("button", { name: "Put this away" }).click();
      await expect(cards).toHaveCount(0);
      expect(await page.evaluate(() => localStorage.getItem("vorn.welcomeBack.putAway.main"))).not.toBeNull();
      await page.reload();
      await expect(page.locator("li[data-type=reply]")).toHaveCount(1);
      await expect(cards).toHaveCount(0);
    });
  }
});

test.describe("a Vorn's conversation", () => {
  test("Back and the name button; a running turn's work group; a failed message resends; screenshots and axe", async ({ page, context, harness }, info) => {
    // Screenshots and axe in both schemes take their time on two cores.
    test.slow();
    const control = await scenarioFor(context, info);
    await control.answer("vorn.vorns", { vorns: [
      { id: "v-main", name: "Vorn", main: true, paused: false, organisation: null },
      { id: "v2", name: "Juniper", main: false, paused: false, organisation: null }] });
    await control.thread(4);
    await control.fail("vorn.send", "BAD_REQUEST", "no", 1);
    await openChat(page, harness, { "vorn.chat.panel": "0" },
      { answers: { push_opened: { value: { name: "vorn", vorn: "v2" } } } }, "vorn");
    const box = page.getByRole("textbox", { name: "Message Juniper" });
    await box.fill("plan my week");
    await box.press("Enter");
    const failed = page.getByRole("button", { name: "Didn't send. Click to try again." });
    await expect(failed).toBeVisible();
    for (const scheme of ["dark", "light"] as const) {
      await page.emulateMedia({ colorScheme: scheme });
      await harness.screen(page, `chat-failed-message-${scheme}`);
      const results = await new AxeBuilder({ page }).withTags(["wcag2a", "wcag2aa"]).analyze();
      expect(results.violations.map((v) => v.id)).toEqual([]);
    }
    await failed.click();
    await expect(failed).toHaveCount(0);
    await expect.poll(async () => (await control.sent()).map((s) => (s as { text?: string; vorn?: string }).vorn)).toEqual(["v2"]);

    await control.watchSend(JSON.stringify({ type: "hello", protocol: 1, turn: { id: "t5", running: true, seq: 0, messageId: "m3", answering: null } }));
    for (const [seq, text] of [[1, "reading your calendar"], [2, "checking the weather"]] as const) {
      await control.watchSend(JSON.stringify({ type: "event", event: { type: "activity", turn: "t5", seq, text, past: text, pose: "reading" } }));
    }
    const group = page.locator("li[data-type=steps] [data-group-state=running]");
    await expect(group).toContainText("Reading your calendar");
    await expect(group).toContainText("Checking the weather");
    await expect(page.getByRole("button", { name: "Stop Vorn" })).toBeVisible();
    for (const scheme of ["dark", "light"] as const) {
      await page.emulateMedia({ colorScheme: scheme });
      await harness.screen(page, `chat-running-turn-${scheme}`);
      const results = await new AxeBuilder({ page }).withTags(["wcag2a", "wcag2aa"]).analyze();
      expect(results.violations.flatMap((v) => v.nodes.map((n) => `${v.id} ${n.html}`))).toEqual([]);
    }

    await page.getByRole("main").getByRole("button", { name: "Juniper, open its page" }).click();
    await expect(page.locator("[data-screen=settings]").getByRole("heading", { name: "Juniper", level: 1 })).toBeVisible();
  });

  test("Back from a Vorn's conversation opens the main chat", async ({ page, context, harness }, info) => {
    await scenarioFor(context, info);
    await openChat(page, harness, { "vorn.chat.panel": "0" },
      { answers: { push_opened: { value: { name: "vorn", vorn: "v2" } } } }, "vorn");
    await page.getByRole("main").getByRole("button", { name: "Back" }).click();
    await expect(page.locator("[data-screen=chat]")).toBeVisible();
  });
});

test.describe("replies by their outputs", () => {
  test("a plan request shows its reply's text; a hostile reply's malformed card is left out and the rest still renders", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    const errors: string[] = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    const at = (minute: number) => new Date(Date.parse("2026-12-28T09:00:00Z") + minute * 60_000).toISOString();
    await control.thread([
      { id: "q1", direction: "inbound", text: "book the room", recordedAt: at(0) },
      { id: "a1", direction: "outbound", text: "That needs **Vorn Plus**. Pick a plan and I'll book it.", recordedAt: at(1),
        output: { kind: "needsPlan", plan: "plus" } },
      { id: "q2", direction: "inbound", text: "what are the options", recordedAt: at(2) },
      { id: "a2", direction: "outbound", text: "Here are the rooms I found.", recordedAt: at(3),
        output: { kind: "cards", title: "Rooms", cards: [{ title: "Red", content: "Seats 8" }, { title: "Blue", content: 5 }] } },
      { id: "a3", direction: "outbound", text: "Links too.", recordedAt: at(4), output: { kind: "links", links: [{ title: "No address" }] } },
      { id: "a4", direction: "outbound", text: "Booked the red room.", recordedAt: at(5) },
    ]);
    await openChat(page, harness);
    const chat = list(page);
    await expect(chat.getByText("Booked the red room.")).toBeVisible();
    await expect(chat.locator("li[data-type=output] strong")).toHaveText("Vorn Plus");
    await expect(chat.locator("li[data-type=output]")).toContainText("Pick a plan and I'll book it.");
    await expect(chat).not.toContainText("needsPlan");
    await expect(page.locator("[data-stand-in]")).toHaveCount(0);
    // The malformed outputs are as if absent: their replies' texts show, their views do not.
    await expect(chat.getByText("Here are the rooms I found.")).toBeVisible();
    await expect(chat.getByText("Links too.")).toBeVisible();
    await expect(page.locator("[data-output]")).toHaveCount(0);
    await expect(chat).not.toContainText("Seats 8");
    expect(errors).toEqual([]);
  });
});

test.describe("work groups", () => {
  test("the turn's computer ask is a row among its steps, in time order", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.thread([{ id: "q1", direction: "inbound", text: "sign me in", recordedAt: new Date().toISOString() }]);
    await openChat(page, harness);
    await expect.poll(() => control.watchSend(JSON.stringify({ type: "hello", protocol: 1,
      turn: { id: "t7", running: true, seq: 0, messageId: "q1", answering: null } })), { timeout: 5_000 }).toBe(2);
    const event = (seq: number, body: Record<string, unknown>) =>
      control.watchSend(JSON.stringify({ type: "event", event: { turn: "t7", seq, ...body } }));
    await event(1, { type: "activity", text: "opening the bank's page", past: "opened the bank's page", pose: "computer" });
    await event(2, { type: "computer", event: { computerId: "pc_1", computerName: "Vorn's computer", kind: "ask", askId: "ca_1",
      mode: "confirm", title: "Approve the sign-in", message: "", fields: [] } });
    // One that hands the computer over is not among the rows.
    await event(3, { type: "computer", event: { computerId: "pc_1", computerName: "Vorn's computer", kind: "ask", askId: "ca_2",
      mode: "take_over", title: "Take over", message: "", fields: [] } });
    await event(4, { type: "activity", text: "typing the code", past: "typed the code", pose: "computer" });
    const rows = page.locator("li[data-type=steps] [data-group-state=running] li[data-row]");
    await expect(rows).toHaveText([/^Opening the bank's page/, "Asked you on its computer", /^Typing the code/]);
    await expect(rows.nth(1).locator("svg")).toHaveCount(1);
  });

  test("a group that folds on screen keeps its rows for 1 s of the page's clock, then its pill opens and closes them over 0.2 s", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    const at = (second: number) => new Date(Date.parse("2026-12-28T09:00:00Z") + second * 1_000).toISOString();
    const asked = { id: "q1", direction: "inbound", source: "owner", text: "plan my day", output: null, trace: null, hasImage: false,
      failed: false, imageUrl: null, recordedAt: at(0) };
    const reply = { ...asked, id: "a1", direction: "outbound", source: "reply", text: "Your day is planned.", recordedAt: at(30) };
    const steps = (["reading your calendar", "checking the weather"] as const).map((text, i) => ({ id: `s${i}`, turn: "t5", text,
      past: text, pose: "reading", recordedAt: at(10 + 10 * i) }));
    const thread = (messages: unknown[]) => control.answer("vorn.thread", { messages, moments: [], resolutions: {}, steps, nextCursor: null });
    await thread([asked]);
    await page.clock.install();
    await openChat(page, harness);
    await expect.poll(() => control.watchSend(JSON.stringify({ type: "hello", protocol: 1,
      turn: { id: "t5", running: true, seq: 0, messageId: "q1", answering: null } })), { timeout: 5_000 }).toBe(2);
    const group = page.locator("li[data-type=steps]");
    await expect(group.locator("[data-group-state=running]")).toContainText("Checking the weather");

    // From here the page's clock moves only by runFor.
    await page.clock.pauseAt(new Date(Date.now() + 2_000));
    await thread([asked, reply]);
    await control.watchSend(JSON.stringify({ type: "event", event: { type: "done", turn: "t5", seq: 1, inbound: null, outbounds: [reply] } }));
    await expect(page.getByText("Your day is planned.")).toBeVisible();
    await expect(group).toHaveCount(1);
    await expect(group.locator("[data-group-state=folding]")).toContainText("Reading your calendar");
    await page.clock.runFor(990);
    await expect(group.locator("[data-group-state=folding]")).toContainText("Checking the weather");
    await page.clock.runFor(20);
    const pill = group.locator("[data-group-state=folded] > button");
    await expect(pill).toContainText("2 steps");
    await expect(group.getByText("Reading your calendar")).toHaveCount(0);

    const rows = group.locator("[data-fold]");
    await pill.click();
    await expect(rows).toHaveAttribute("data-fold", "opening");
    expect(await rows.evaluate((n) => [getComputedStyle(n).animationName, getComputedStyle(n).animationDuration]))
      .toEqual(["vorn-fold-open", "0.2s"]);
    await expect(rows).toContainText("Checking the weather");
    await page.clock.runFor(200);
    await expect(rows).toHaveAttribute("data-fold", "open");
    await pill.click();
    await expect(rows).toHaveAttribute("data-fold", "closing");
    expect(await rows.evaluate((n) => [getComputedStyle(n).animationName, (n as HTMLElement).inert])).toEqual(["vorn-fold-close", true]);
    await page.clock.runFor(200);
    await expect(rows).toHaveCount(0);

    // With reduced motion the rows open and close at once.
    await page.emulateMedia({ reducedMotion: "reduce" });
    await pill.click();
    await expect(rows).toHaveAttribute("data-fold", "open");
    await pill.click();
    await expect(rows).toHaveCount(0);
  });
});
