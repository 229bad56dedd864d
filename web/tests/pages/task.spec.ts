// The task screen against the fixture shell and the stand-in service: where
// the task stands in each state, the headline and outputs, schedules, the
// status line, seen once per time, the folded activity and Stop.
import AxeBuilder from "../harness/axe";
import type { Page } from "@playwright/test";
import { test, expect } from "../harness/test";
import type { FixtureConfig } from "../harness/fixture-shell";
import { scenarioFor, type ScenarioControl } from "../service/control_client";
import { kFilesHost } from "../harness/server";

test.use({ timezoneId: "Europe/Dublin" });

const kNow = new Date("2026-12-28T12:00:00Z");
const ago = (ms: number) => new Date(kNow.getTime() - ms);
const minute = 60_000;

const kTasks = [
  { id: "t-run", title: "Book a train", line: "checking seats", state: "running", at: ago(5 * minute), startedAt: ago(60 * minute), unread: false,
    about: "The 9:40 to Cork" },
  { id: "t-ask", title: "Pay the plumber", line: "waiting for your yes", state: "needs_you", at: ago(10 * minute), startedAt: ago(90 * minute), unread: true },
  { id: "t-two", title: "Morning digest", line: "", state: "scheduled", at: ago(120 * minute), startedAt: ago(900 * minute), unread: false,
    schedules: [{ origin: "o", line: "0 7 * * *", next: { kind: "at", at: new Date("2026-12-29T07:00:00Z") } },
      { origin: "o", line: "30 2 31 2 *", next: { kind: "never" } }] },
  { id: "t-one", title: "Water bill", line: "", state: "scheduled", at: ago(120 * minute), startedAt: ago(900 * minute), unread: false,
    schedules: [{ origin: "o", line: "0 18 28 * *", next: { kind: "at", at: new Date("2026-12-28T18:00:00Z") } }] },
  { id: "t-done", title: "Sort receipts", line: "all sorted", state: "done", at: ago(30 * minute), startedAt: ago(300 * minute), unread: false,
    result: "Filed **12** receipts.", computerId: "computer-1" },
  { id: "t-stop", title: "Clean up", line: "stopped early", state: "stopped", at: ago(40 * minute), startedAt: ago(300 * minute), unread: false },
];

const kSummary = { summary: { at: ago(3 * minute), outputs: [
  { kind: "text", text: "Booked the 9:40 train. Seat 14A." },
  { kind: "table", title: "Seats", columns: ["Coach", "Seat"], rows: [["C", "14A"]] },
] } };

let seq = 0;
function message(direction: "inbound" | "outbound", text: string, output: unknown = null) {
  const at = seq++;
  return { id: `m${at}`, direction, source: direction === "inbound" ? "owner" : "reply", text, output, trace: null, hasImage: false,
    failed: false, imageUrl: null, recordedAt: new Date(kNow.getTime() - (100 - at) * minute).toISOString() };
}

async function openTask(page: Page, harness: { shell(p: Page, c: FixtureConfig): Promise<void>; address(p: string): string },
  id: string, config: Partial<FixtureConfig> = {}) {
  await harness.shell(page, { label: "main", answers: { push_opened: { value: { name: "task", id } } }, ...config });
  await page.clock.setFixedTime(kNow);
  await page.addInitScript(() => {
    if (sessionStorage.getItem("test.seeded")) return;
    sessionStorage.setItem("test.seeded", "1");
    localStorage.setItem("vorn.setUpMac.done", "1");
    localStorage.setItem("vorn.firstPlan.user-1", "1");
  });
  await page.goto(harness.address("/gallery/window.html"));
  await expect(page.locator("[data-screen=task]")).toBeVisible();
}

async function setUp(control: ScenarioControl, messages: unknown[] = []) {
  await control.answer("vorn.tasks", { tasks: kTasks });
  await control.answer("vorn.taskSummary", kSummary);
  await control.thread(messages);
}

const stands = (page: Page) => page.getByRole("region", { name: "Where it stands" });

test.describe("task screen", () => {
  test("each state: status line, headline, outputs, schedules and how it ended; axe clean", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await setUp(control);
    const rows: [string, string, string][] = [
      ["t-run", "Working now. Summary written 3 min ago", "Booked the 9:40 train."],
      ["t-ask", "Waiting on you, asked 10 min ago", "Booked the 9:40 train."],
      ["t-two", "Next run tomorrow at 07:00, and 1 more. Last ran 3 min ago", "Booked the 9:40 train."],
      ["t-one", "Next run today at 18:00. Last ran 3 min ago", "Booked the 9:40 train."],
      ["t-done", "Done 30 min ago", "Booked the 9:40 train."],
      ["t-stop", "Stopped 40 min ago", "Booked the 9:40 train."],
    ];
    for (const [id, status, headline] of rows) {
      await openTask(page, harness, id);
      await expect(stands(page).getByTestId("status-line")).toHaveText(status);
      await expect(stands(page).getByTestId("headline")).toHaveText(headline);
      await expect(stands(page).getByTestId("stands-outputs")).toContainText("Seat 14A.");
      await expect(stands(page).locator("[data-output=table]")).toContainText("1 row");
      await expect(stands(page).getByText("When it runs")).toHaveCount(id === "t-two" ? 1 : 0);
      await expect(stands(page).getByText("How it ended")).toHaveCount(id === "t-done" ? 1 : 0);
      await harness.screen(page, `task-${id}`);
      const results = await new AxeBuilder({ page }).include("[data-screen=task]").withTags(["wcag2a", "wcag2aa"]).analyze();
      expect(results.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`)).toEqual([]);
      await page.evaluate(() => sessionStorage.removeItem("test.seeded"));
    }
  });

  test("two schedules list when each runs; a summary without outputs gives the task's line or the result", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await setUp(control);
    await control.answer("vorn.taskSummary", { summary: null });
    await openTask(page, harness, "t-two");
    await expect(stands(page).getByText("Tomorrow at 07:00", { exact: true })).toBeVisible();
    await expect(stands(page).getByText("Never runs: no day has that date")).toBeVisible();
    await expect(stands(page).getByText("30 2 31 2 *")).toHaveCSS("font-family", /mono/i);
    await page.evaluate(() => sessionStorage.removeItem("test.seeded"));
    await openTask(page, harness, "t-done");
    await expect(stands(page).getByTestId("headline")).toHaveText("Filed **12** receipts.");
    await expect(page.getByRole("region", { name: "What it's on now" })).toHaveCount(0);
    await page.evaluate(() => sessionStorage.removeItem("test.seeded"));
    await openTask(page, harness, "t-run");
    await expect(stands(page).getByTestId("headline")).toHaveText("Checking seats");
  });

  test("a task the list no longer holds; a list that can't be read", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await setUp(control);
    await openTask(page, harness, "t-gone");
    await expect(page.getByText("This task isn't here any more.")).toBeVisible();
    await harness.screen(page, "task-gone");
    await control.fail("vorn.tasks", "BAD_REQUEST", "down", 20);
    await page.evaluate(() => sessionStorage.removeItem("test.seeded"));
    await openTask(page, harness, "t-run");
    await expect(page.getByText("Couldn't reach Vorn.")).toBeVisible({ timeout: 10_000 });
  });

  test("seen once per time", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await setUp(control);
    await openTask(page, harness, "t-ask");
    await expect(stands(page).getByTestId("headline")).toBeVisible();
    const seen = async () => (await control.requests()).filter((r) => r.path.includes("vorn.taskSeen"));
    await expect.poll(async () => (await seen()).length).toBe(1);
    expect((await seen())[0]!.body).toContain("t-ask");
    // The list is read again afterwards, and the same time is never sent twice.
    await expect.poll(async () => (await control.requests()).filter((r) => r.path.includes("vorn.tasks")).length).toBeGreaterThan(1);
    expect((await seen()).length).toBe(1);
  });

  test("the activity folds what came before the newest message; older pages load only once it is opened", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    seq = 0;
    const thread = Array.from({ length: 40 }, (_, i) => message(i % 2 === 0 ? "inbound" : "outbound", `line ${i}`));
    await setUp(control, [...thread, message("inbound", "newest ask"), message("outbound", "newest answer")]);
    await openTask(page, harness, "t-stop");
    const activity = page.getByRole("region", { name: "Activity" });
    await expect(activity.getByText("newest answer")).toBeVisible();
    await expect(activity.getByText("line 39")).toHaveCount(0);
    const fold = activity.getByRole("button", { name: /earlier/ });
    // The first page holds 30 messages: 28 before the person's newest one, the first of them the person's (10:32).
    await expect(fold).toHaveText("28 earlier, first at 10:32");
    await expect(activity.getByText(/^Read /).first()).toBeVisible();
    const older = async () => (await control.requests()).filter((r) => r.path.includes("vorn.thread") && r.url.includes("cursor")).length;
    expect(await older()).toBe(0);
    await fold.click();
    await expect(activity.getByRole("button", { name: "Hide earlier" })).toBeVisible();
    await expect(activity.getByText("line 39")).toBeVisible();
    await expect.poll(older).toBe(1);
    await expect(page.getByRole("textbox", { name: "Tell this task something" })).toBeVisible();
  });

  test("Stop asks first, then stops", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await setUp(control);
    await control.running({ id: "turn-1", messageId: null, steps: [{ text: "checking seats" }] });
    await openTask(page, harness, "t-run");
    const hello = JSON.stringify({ type: "hello", protocol: 1, turn: { id: "turn-1", running: true, seq: 0, messageId: null, answering: null } });
    // Until both the task's stream and the sidebar's have it.
    await expect.poll(() => control.watchSend(hello), { timeout: 5_000 }).toBe(2);
    const stop = page.locator("header").getByRole("button", { name: "Stop", exact: true });
    // The work state changed: the task and its summary are read again.
    const reads = async (name: string) => (await control.requests()).filter((r) => r.path.includes(name)).length;
    await expect(stop).toBeVisible({ timeout: 10_000 });
    await expect.poll(() => reads("vorn.taskSummary")).toBeGreaterThanOrEqual(2);
    await expect(stands(page).getByTestId("status-line")).toHaveText("Working now. Summary written 3 min ago");
    await expect(page.getByTestId("above")).toContainText("Working");
    await stop.click();
    const confirm = page.getByRole("alertdialog");
    await expect(confirm).toHaveAccessibleName("Stop this task?");
    await expect(confirm).toContainText("It stops where it is. Tell it something to carry on.");
    await confirm.getByRole("button", { name: "Stop", exact: true }).click();
    await expect.poll(async () => (await control.requests()).filter((r) => r.path.includes("vorn.stop")).length).toBe(1);
  });

  test("open asks change the composer's words; the task's presences and its computer show under what it's on now", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    seq = 0;
    await setUp(control, [message("inbound", "Pay it?"),
      message("outbound", "", { kind: "ask", ask: { id: "a-1", kind: "buttons", text: "Pay now?", buttons: [{ text: "Yes" }, { text: "No" }] } })]);
    await control.answer("vorn.tasks", { tasks: kTasks.map((t) => (t.id === "t-ask" ? { ...t, computerId: "computer-1" } : t)) });
    await openTask(page, harness, "t-ask");
    await expect(page.getByRole("textbox", { name: "Or tell this task something" })).toBeVisible();
    const now = page.getByRole("region", { name: "What it's on now" });
    await expect(now.getByText("On its computer")).toBeVisible();
    const senses = JSON.stringify({ type: "senses", senses: [{ presence: "p-1", task: "t-ask", kind: "see", on: "computer-1" },
      { presence: "p-2", task: "t-other", kind: "hear", on: "computer-1" }] });
    await expect.poll(() => control.watchSend(senses), { timeout: 5_000 }).toBe(2);
    await expect(now.getByRole("listitem")).toHaveText(["Seeing"]);
  });

  test("tall outputs fold at 210 pixels with Read all and Show less; the header fades in as the page scrolls", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await setUp(control);
    const lines = Array.from({ length: 30 }, (_, i) => `Line ${i} of the summary.`).join("\n\n");
    await control.answer("vorn.taskSummary", { summary: { at: ago(minute), outputs: [{ kind: "text", text: `All booked.\n\n${lines}` }] } });
    await page.setViewportSize({ width: 1000, height: 600 });
    await openTask(page, harness, "t-stop");
    const outputs = stands(page).getByTestId("stands-outputs");
    await expect(stands(page).getByRole("button", { name: "Read all" })).toBeVisible();
    expect(await outputs.evaluate((n) => n.getBoundingClientRect().height)).toBe(210);
    await stands(page).getByRole("button", { name: "Read all" }).click();
    await expect(stands(page).getByRole("button", { name: "Show less" })).toBeVisible();
    expect(await outputs.evaluate((n) => n.getBoundingClientRect().height)).toBeGreaterThan(234);
    const head = page.getByTestId("header-task");
    await expect(head).toHaveCSS("opacity", "0");
    await page.getByTestId("task-scroll").evaluate((n) => { n.scrollTop = 44; });
    await expect(head).toHaveCSS("opacity", "0.5");
    await page.getByTestId("task-scroll").evaluate((n) => { n.scrollTop = 200; });
    await expect(head).toHaveCSS("opacity", "1");
  });
});

test.describe("on its computer", () => {
  const viewer = () => `http://${kFilesHost}:${new URL(process.env.WEB_PAGES_ORIGIN!).port}/stand-in/viewer?say=%5B%5D#c=one`;
  const desk = { id: "computer-2", name: "Desk", kind: "cloud", platform: "linux", state: "online", useAllowed: true };

  test("the computer's live screen: its name with Take over beside it, Watch full screen small on the screen; the task's asks above the composer", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await setUp(control);
    await control.answer("vorn.tasks", { tasks: [{ ...kTasks[0]!, computerId: "computer-2" }] });
    await control.answer("vorn.devices.state", { computers: [desk] });
    await control.answer("vorn.computer.screen", { url: viewer(), expiresAt: new Date(kNow.getTime() + 3_600_000) });
    await control.answer("vorn.asks.pile", { asks: [{ id: `ak_${"1".padStart(32, "0")}`, tool: "ask__new", input: {}, task: "t-run",
      taskTitle: "Book a train", createdAt: kNow.toISOString(), card: { title: "Window or aisle?" },
      answer: { choose: [{ value: "window", label: "Window" }, { value: "aisle", label: "Aisle" }] } }] });
    await openTask(page, harness, "t-run");
    const on = page.getByRole("region", { name: "What it's on now" });
    const screen = on.locator("[data-device-screen=computer-2]");
    await expect(screen).toHaveAttribute("data-placement", "task");
    await expect(screen.locator("iframe[title=\"Vorn's computer\"]")).toHaveAttribute("src", /&held=screen&words=app$/);
    const head = screen.locator("> div").first();
    await expect(head).toContainText("Desk");
    await expect(head.getByRole("button", { name: "Take over" })).toBeVisible();
    await expect(screen.locator("[data-live] button[aria-label='Watch full screen']")).toBeVisible();
    // The task's ask, in the stack above the composer.
    await expect(page.getByRole("region", { name: "What Vorn needs from you" })).toContainText("Window or aisle?");
    await harness.screen(page, "task-live-screen");
    await screen.locator("[data-live] button[aria-label='Watch full screen']").click();
    const full = page.getByRole("dialog", { name: "Vorn's computer" });
    await expect(full.locator("iframe")).toHaveAttribute("inert", "");
    await page.keyboard.press("Escape");
    await expect(full).toHaveCount(0);
    await head.getByRole("button", { name: "Take over" }).click();
    await expect(full.locator("iframe")).not.toHaveAttribute("inert", "");
    await full.getByRole("button", { name: "Give it back to Vorn" }).click();
    await expect(full).toHaveCount(0);
  });
});
