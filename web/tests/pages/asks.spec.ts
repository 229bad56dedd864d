// Asks in the conversation screen, against the fixture shell and the stand-in
// service: the stack and its keys, the sheet and its order, answering and the
// reply's statuses, seen marks, form checks, the date picker, hold-to-confirm.
import AxeBuilder from "../harness/axe";
import type { Page } from "@playwright/test";
import { fixtureState, test, expect } from "../harness/test";
import type { FixtureConfig } from "../harness/fixture-shell";
import { scenarioFor, type ScenarioControl } from "../service/control_client";
import { kFilesHost } from "../harness/server";

type Harness = { shell(p: Page, c: FixtureConfig): Promise<void>; address(p: string): string; screen(p: Page, n: string): Promise<unknown> };

const id = (n: number) => `ak_${n.toString(16).padStart(32, "0")}`;
const question = (n: number, title: string, answer: Record<string, unknown>, card: Record<string, unknown> = {}) => ({
  id: id(n), tool: "ask__new", card: { title, ...card }, answer, input: {}, createdAt: new Date(Date.now() - 60_000).toISOString(),
  task: "t-1", taskTitle: "Weekly report",
});
const choose = (...labels: string[]) => ({ choose: labels.map((label) => ({ value: label.toLowerCase(), label })) });

async function openChat(page: Page, harness: Harness, control: ScenarioControl, asks: unknown[], config: Partial<FixtureConfig> = {},
  messages = 0) {
  await control.thread(messages);
  await control.answer("vorn.asks.pile", { asks });
  await harness.shell(page, { label: "main", ...config });
  await page.addInitScript(() => {
    localStorage.setItem("vorn.setUpMac.done", "1");
    localStorage.setItem("vorn.firstPlan.user-1", "1");
    localStorage.setItem("vorn.chat.panel", "0");
  });
  await page.goto(harness.address("/gallery/window.html"));
  await expect(page.locator("[data-screen=chat]")).toBeVisible();
}

const bodies = async (control: ScenarioControl, name: string) => (await control.requests())
  .filter((r) => r.path.startsWith("/api/trpc/") && r.path.slice(10).split(",").includes(name))
  .flatMap((r) => {
    const names = r.path.slice(10).split(",");
    const body = JSON.parse(r.body) as Record<string, { json: unknown }>;
    return names.map((n, at) => (n === name ? body[String(at)]!.json : null)).filter((x) => x !== null);
  });

async function checkScreen(page: Page, harness: Harness, name: string) {
  for (const scheme of ["dark", "light"] as const) {
    await page.emulateMedia({ colorScheme: scheme });
    await harness.screen(page, `${name}-${scheme}`);
    const results = await new AxeBuilder({ page }).withTags(["wcag2a", "wcag2aa"]).analyze();
    expect(results.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`)).toEqual([]);
  }
}

const stack = (page: Page) => page.getByRole("region", { name: "What Vorn needs from you" });
const front = (page: Page) => page.locator("[data-ask-card][data-depth='0']");

test.describe("the stack", () => {
  test("three cards tilted behind the front one; Left and Right go through them, not while typing", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await openChat(page, harness, control, [question(1, "Which day?", choose("Monday", "Tuesday")),
      question(2, "Which room?", choose("Red", "Blue")), question(3, "Send it?", { confirm: { yes: "Send", no: "Not now" } })]);
    await expect(stack(page)).toHaveAttribute("aria-roledescription", "stack of cards, arrow keys go through them");
    await expect(front(page)).toContainText("Which day?");
    await expect(front(page)).toContainText("1 of 3");
    await checkScreen(page, harness, "asks-stack");
    const angle = await page.locator("[data-depth='1']").evaluate((n) => getComputedStyle(n).transform);
    expect(angle).not.toBe("none");
    await page.locator("body").click({ position: { x: 5, y: 5 } });
    await page.keyboard.press("ArrowRight");
    await expect(front(page)).toContainText("Which room?");
    await page.keyboard.press("ArrowLeft");
    await expect(front(page)).toContainText("Which day?");
    await page.getByRole("textbox", { name: "Ask Vorn, or give it a job" }).focus();
    await page.keyboard.press("ArrowRight");
    await expect(front(page)).toContainText("Which day?");
  });

  test("a vault use's head says where its secret goes, by its recipient, instead of the task", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    const use = (n: number, to: string) => ({ ...question(n, "Use your card?", {}), tool: "vault__use",
      card: { title: "Use your card?", button: "Use it", vault: { kind: "use", vault: "vlt_1", item: "itm_1", use: `use_${n}`, to,
        place: "web:https://shop.example/", recipient: "AAAA" } } });
    await openChat(page, harness, control, [use(1, "computer:pc_1"), use(2, "device:web"), question(3, "Which day?", choose("Monday", "Tuesday"))]);
    await expect(front(page)).toContainText("On Vorn's computer, 1 min ago");
    await expect(front(page)).not.toContainText("Weekly report");
    await page.locator("body").click({ position: { x: 5, y: 5 } });
    await page.keyboard.press("ArrowRight");
    await expect(front(page)).toContainText("On your device, 1 min ago");
    await page.keyboard.press("ArrowRight");
    await expect(front(page)).toContainText("Weekly report, 1 min ago");
  });

  test("answering one option sends {chose} and the card leaves; seen marks go once, only well-formed ids", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    const odd = { ...question(9, "Odd id", choose("A", "B")), id: `ak_${"A".repeat(32)}` };
    await openChat(page, harness, control, [question(1, "Which day?", choose("Monday", "Tuesday")), odd]);
    await page.bringToFront();
    await expect.poll(async () => (await bodies(control, "vorn.asks.seen")).length).toBeGreaterThan(0);
    const seen = await bodies(control, "vorn.asks.seen");
    expect(seen).toEqual([{ ids: [id(1)] }]);
    await control.answer("vorn.asks.pile", { asks: [odd] });
    await front(page).getByRole("button", { name: "Monday" }).click();
    await expect(page.locator("[data-ask-card]")).toHaveCount(1);
    await expect(front(page)).toContainText("Odd id");
    expect(await bodies(control, "vorn.asks.answer")).toEqual([{ id: id(1), value: { chose: ["monday"] }, surface: "web" }]);
    expect((await bodies(control, "vorn.asks.seen")).length).toBe(1);
  });
});

test.describe("answering: the reply's statuses", () => {
  test("not recorded or not reached: the ask comes back with the notice", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await openChat(page, harness, control, [question(1, "Which day?", choose("Monday", "Tuesday"))]);
    for (const [reply, fail, notice] of [
      [{ status: "open", recorded: false, error: "That card expired." }, false, "That card expired."],
      [{ status: "open", recorded: false }, false, `Your answer to "Which day?" didn't go through. It's waiting for you again.`],
      [null, true, `Couldn't reach Vorn with your answer to "Which day?". It's waiting for you again.`],
    ] as const) {
      if (fail) await control.fail("vorn.asks.answer", "PRECONDITION_FAILED", "down", 1);
      else await control.answer("vorn.asks.answer", reply);
      await front(page).getByRole("button", { name: "Monday" }).click();
      await expect(page.getByRole("status").filter({ hasText: notice })).toBeVisible();
      await expect(front(page)).toContainText("Which day?");
    }
  });
});

test.describe("the sheet", () => {
  test("a form: checks by field, then {fields}; focus is trapped and given back", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await openChat(page, harness, control, [question(1, "Your booking", { fields: [
      { name: "seats", type: "number", label: "Seats" }, { name: "code", label: "Code" }] })]);
    const open = front(page).getByRole("button", { name: "Open" });
    await open.click();
    const sheet = page.getByRole("dialog", { name: "Your booking" });
    await expect(sheet).toBeVisible();
    await sheet.getByRole("button", { name: "Send" }).click();
    await expect(sheet.getByText("Seats is needed")).toBeVisible();
    await sheet.getByRole("textbox", { name: "Code" }).fill("X1");
    await sheet.getByRole("spinbutton", { name: "Seats" }).fill("2");
    await checkScreen(page, harness, "asks-sheet-form");
    for (let i = 0; i < 8; i++) await page.keyboard.press("Tab");
    expect(await sheet.evaluate((n) => n.contains(document.activeElement))).toBe(true);
    await sheet.getByRole("button", { name: "Send" }).click();
    await expect(sheet).toBeHidden();
    await expect.poll(() => bodies(control, "vorn.asks.answer"))
      .toEqual([{ id: id(1), value: { fields: { seats: "2", code: "X1" } }, surface: "web" }]);
  });

  test("scrolled away from the end, the lead line takes the stack's place and opens the sheet; a second edge shows under it", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await openChat(page, harness, control, [question(1, "Which day?", choose("Monday", "Tuesday")),
      { ...question(2, "Which room?", choose("Red", "Blue")), task: null, taskTitle: null }], {}, 40);
    await expect(front(page)).toContainText("Which day?");
    const lead = page.getByTestId("above").getByRole("button", { name: "2 need you: Which day?" });
    await expect(lead).toHaveCount(0);
    await page.getByTestId("chat-list").evaluate((n) => { n.scrollTop = 0; n.dispatchEvent(new Event("scroll")); });
    await expect(lead).toBeVisible();
    await expect(stack(page)).toHaveCount(0);
    // The first two asks' colours: the task's, then the brand's for the ask without a task.
    await expect(lead.locator("svg")).toHaveCount(2);
    await harness.screen(page, "asks-lead-line");
    await lead.click();
    const sheet = page.getByRole("dialog", { name: "Which day?" });
    await expect(sheet).toBeVisible();
    await expect(page.getByTestId("sheet-edge")).toHaveCount(1);
    await sheet.getByRole("button", { name: "Monday" }).click();
    await expect(page.getByRole("dialog", { name: "Which room?" })).toBeVisible();
    await expect(page.getByTestId("sheet-edge")).toHaveCount(0);
  });

  test("a route naming an ask opens the sheet at it once the pile has loaded", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.hold("vorn.asks.pile");
    await openChat(page, harness, control, [question(1, "First?", {}), question(2, "Second?", {})],
      { answers: { push_opened: { value: { name: "chat", asks: `ak_gone,${id(2)}` } } } });
    await expect.poll(async () => (await control.requests()).some((r) => r.path.includes("vorn.asks.pile"))).toBe(true);
    const sheet = page.getByRole("dialog", { name: "Second?" });
    await expect(sheet).toHaveCount(0);
    await control.release("vorn.asks.pile");
    await expect(sheet).toBeVisible();
    await expect(sheet).toContainText("2 of 2");
    await sheet.getByRole("button", { name: "Next" }).click();
    await expect(page.getByRole("dialog", { name: "First?" })).toBeVisible();
  });

  test("Escape and the backdrop close it, and the focus returns; the date picker: weeks from Monday, arrow keys, a day sets the value", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await openChat(page, harness, control, [question(1, "When?", { fields: [{ name: "day", type: "date", label: "Day" }] })]);
    const open = front(page).getByRole("button", { name: "Open" });
    await test.step("Escape and the backdrop close it, and the focus returns", async () => {
      await open.click();
      await page.keyboard.press("Escape");
      await expect(page.getByRole("dialog")).toBeHidden();
      await expect(open).toBeFocused();
      await open.click();
      await page.getByTestId("sheet-backdrop").click({ position: { x: 5, y: 5 } });
      await expect(page.getByRole("dialog")).toBeHidden();
    });
    await open.click();
    const sheet = page.getByRole("dialog", { name: "When?" });
    await sheet.getByRole("button", { name: /Day Choose a date/ }).click();
    const calendar = sheet.getByRole("dialog", { name: "Day: calendar" });
    await expect(calendar).toBeVisible();
    await expect(calendar.locator("thead th").first()).toHaveAttribute("aria-label", /Monday/);
    await checkScreen(page, harness, "asks-date-picker");
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("Enter");
    await expect(calendar).toBeHidden();
    const tomorrow = new Date(Date.now() + 86_400_000);
    const months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
    await expect(sheet.getByRole("button", { name: new RegExp(`${tomorrow.getDate()} ${months[tomorrow.getMonth()]} ${tomorrow.getFullYear()}`) })).toBeVisible();
  });
});

// Both run on the page's clock. A test that installs a clock has the context reset for the next one (see
// tests/harness/reused_page.ts: the HTTP cache cleared too), so the two clocked checks share one test,
// each a step of its own, in one window started again for the second.
test.describe("on the page's clock", () => {
  test("an ask answered on the phone while shown stays 1.5 s, then the next; closes after the last. Hold to confirm: Space held 700 ms answers; released early, nothing", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await page.clock.install();
    await test.step("an ask answered on the phone while shown stays 1.5 s, then the next; closes after the last", async () => {
      await openChat(page, harness, control, [question(1, "First?", {}), question(2, "Second?", {})]);
      await front(page).getByRole("button", { name: "Open" }).click();
      await expect(page.getByRole("dialog", { name: "First?" })).toBeVisible();
      await control.answer("vorn.asks.pile", { asks: [question(2, "Second?", {})] });
      await control.watchSend(JSON.stringify({ type: "ask", id: id(1), status: "resolved", surface: "phone" }));
      await page.clock.runFor(1000);
      const sheet = page.getByRole("dialog", { name: "First?" });
      await expect(sheet.getByText("Answered on your phone")).toBeVisible();
      await page.clock.runFor(1600);
      await expect(page.getByRole("dialog", { name: "Second?" })).toBeVisible();
      // The window reports the settled ask to the shell, once.
      const settled = (await fixtureState(page)).calls.filter((c) => c.command === "ask_settled");
      expect(settled.map((c) => (c as { args?: unknown }).args)).toEqual([{ id: id(1) }]);
    });
    await test.step("hold to confirm: Space held 700 ms answers; released early, nothing", async () => {
      // The same fixture shell and stored marks (their init scripts stay); only the pile is another.
      await control.answer("vorn.asks.pile", { asks: [{ id: id(5), tool: "bank__pay", input: {}, createdAt: new Date().toISOString(),
        card: { title: "Pay Ann?", button: "Pay", hold: true, rows: [] }, answer: {} }] });
      await page.goto(harness.address("/gallery/window.html"));
      await expect(page.locator("[data-screen=chat]")).toBeVisible();
      await front(page).getByRole("button", { name: "Open" }).click();
      const hold = page.getByRole("dialog").getByRole("button", { name: "Hold to pay" });
      await hold.focus();
      await page.keyboard.down(" ");
      await page.clock.runFor(400);
      await page.keyboard.up(" ");
      await page.clock.runFor(1000);
      expect(await bodies(control, "vorn.asks.answer")).toEqual([]);
      await page.keyboard.down(" ");
      await expect(page.getByRole("dialog").getByRole("button", { name: "Keep holding" })).toBeVisible();
      await page.clock.runFor(750);
      await page.keyboard.up(" ");
      await expect.poll(() => bodies(control, "vorn.asks.answer")).toEqual([{ id: id(5), value: { yes: true }, surface: "web" }]);
    });
  });
});

test.describe("a take-over ask", () => {
  const viewer = () => `http://${kFilesHost}:${new URL(process.env.WEB_PAGES_ORIGIN!).port}/stand-in/viewer?say=%5B%5D#c=one`;
  const cloud = { id: "cloud-1", name: "Vorn's computer", kind: "cloud", platform: "linux", state: "online", useAllowed: true };

  test("the computer as it is now; Take over opens its screen to work in; Escape gives it back, the sheet stays; then Done, carry on", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.answer("vorn.devices.state", { computers: [cloud] });
    await control.answer("vorn.computer.screen", { url: viewer(), expiresAt: new Date(Date.now() + 3_600_000) });
    await openChat(page, harness, control, [{ id: id(7), tool: "computer__ask", input: {}, createdAt: new Date().toISOString(),
      card: { mode: "take_over", title: "Sign in to the bank", message: "It wants a code only you have." }, answer: {} }]);
    await front(page).getByRole("button", { name: "Open" }).click();
    const sheet = page.getByRole("dialog", { name: "Sign in to the bank" });
    const now = sheet.getByRole("group", { name: "Vorn's computer now. Take over" });
    await expect(now.locator("iframe[title=\"Vorn's computer\"]")).toHaveAttribute("inert", "");
    await expect(sheet).toContainText("Vorn's computer, as it is now");
    expect(await now.evaluate((n) => n.getBoundingClientRect().height)).toBe(240);
    await checkScreen(page, harness, "asks-take-over");
    await sheet.getByRole("button", { name: "Take over" }).click();
    const full = page.getByRole("dialog", { name: "Vorn's computer" });
    await expect(full.locator("iframe")).not.toHaveAttribute("inert", "");
    await expect(full.getByRole("button", { name: "Give it back to Vorn" })).toBeFocused();
    await page.keyboard.press("Escape");
    await expect(full).toHaveCount(0);
    await expect(sheet).toBeVisible();
    const done = sheet.getByRole("button", { name: "Done, carry on" });
    await expect(done).toBeFocused();
    expect(await bodies(control, "vorn.asks.answer")).toEqual([]);
    await done.click();
    await expect.poll(() => bodies(control, "vorn.asks.answer"))
      .toEqual([{ id: id(7), value: { yes: true, computer: { action: "done" } }, surface: "web" }]);
  });
});
