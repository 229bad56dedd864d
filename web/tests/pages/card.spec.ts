// The activity card, on the fixture shell and outside it.
import AxeBuilder from "../harness/axe";
import type { Page } from "@playwright/test";
import { fixtureState, test, expect } from "../harness/test";

// Polls of the page's own state settle within a few milliseconds.
const soon = { intervals: [5, 10, 20, 50] };
import type { Scripted } from "../harness/fixture-shell";

// The card window's size.
test.use({ viewport: { width: 448, height: 112 } });

type Fixture = { __fixture__: { emit(event: string, payload: unknown): void } };

async function open(page: Page, harness: { shell: Function; address(p: string): string },
  answers: Record<string, Scripted> = {}) {
  await harness.shell(page, { label: "card", answers: { overlay_drawn: { value: true }, ...answers } });
  await page.goto(harness.address("/card.html"));
  await expect.poll(async () => (await fixtureState(page)).listeners.map((l) => l.event), soon).toContain("activity");
  await send(page, "covers", { holes: [], seq: 1 });
}

async function send(page: Page, event: string, payload: unknown): Promise<void> {
  await page.evaluate(([e, p]) => (globalThis as unknown as Fixture).__fixture__.emit(e, p), [event, payload] as const);
}

async function reports(page: Page): Promise<unknown[]> {
  return (await fixtureState(page)).calls.filter((c) => c.command === "card_stop").map((c) => c.args?.at);
}

async function stopBox(page: Page) {
  const box = await page.getByRole("button", { name: "Stop" }).evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  });
  return box;
}

test("Working until an activity; its text in one line with an ellipsis; the esc key cap", async ({ page, harness }) => {
  await open(page, harness);
  const pill = page.locator(".pill");
  await expect(pill).toContainText("Working");
  await harness.screen(page, "card-working");

  await send(page, "activity", { active: true, text: "Typing in Notes", esc: false });
  await expect(pill).toContainText("Typing in Notes");
  await expect(pill.locator("kbd")).toHaveCount(0);

  const long = "Clicking in a window whose name goes on and on well past the width of the card's pill";
  await send(page, "activity", { active: true, text: long, esc: true });
  const text = pill.getByText(long);
  await expect(text).toHaveCSS("text-overflow", "ellipsis");
  await expect(text).toHaveCSS("white-space", "nowrap");
  expect(await text.evaluate((el) => el.scrollWidth > el.clientWidth)).toBe(true);
  const stop = page.getByRole("button", { name: "Stop" });
  await expect(stop.locator("kbd")).toHaveText("esc");
  // The pill stays inside the window, 24 pixels from its top and right.
  const box = (await pill.boundingBox())!;
  expect(Math.round(box.y)).toBe(24);
  expect(Math.round(box.x + box.width)).toBe(448 - 24);
  await harness.screen(page, "card-long-esc");

  // A payload that is no record is ignored; fields of the wrong kind read as none.
  await send(page, "activity", "Typing");
  await expect(pill).toContainText("Clicking in a window");
  await send(page, "activity", { active: true, text: 42, esc: "yes" });
  await expect(pill).toContainText("Working");
  await expect(stop.locator("kbd")).toHaveCount(0);
});

test("Stop calls pause once; failing, it shows its own text as an alert", async ({ page, harness }) => {
  await open(page, harness, { pause: { error: "the agent is busy" } });
  const stop = page.getByRole("button", { name: "Stop" });
  await stop.evaluate((el: HTMLElement) => { el.click(); el.click(); });
  await expect(page.getByRole("alert")).toHaveText("Couldn't stop it. Try again.");
  await expect(page.getByText("the agent is busy")).toHaveCount(0);
  expect((await fixtureState(page)).calls.filter((c) => c.command === "pause")).toHaveLength(1);
  await harness.screen(page, "card-stop-failed");
});

test("card_stop reports the Stop button's box at show and after a resize", async ({ page, harness }) => {
  await open(page, harness);
  // Reported at show; the web font may then widen or narrow the button,
  // which reports again: the last report is the box once the fonts are in.
  await expect.poll(async () => (await reports(page)).length, soon).toBeGreaterThanOrEqual(1);
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
  await expect.poll(async () => (await reports(page)).at(-1), soon).toEqual(await stopBox(page));
  await page.setViewportSize({ width: 400, height: 112 });
  const moved = await stopBox(page);
  expect(moved.x).toBeLessThan(400 - 24);
  await expect.poll(async () => (await reports(page)).at(-1), soon).toEqual(moved);

  // A wider button (the key cap) is reported too.
  await send(page, "activity", { active: true, text: null, esc: true });
  await expect(page.getByRole("button", { name: "Stop" }).locator("kbd")).toBeVisible();
  const wider = await stopBox(page);
  expect(wider.width).toBeGreaterThan(moved.width);
  await expect.poll(async () => (await reports(page)).at(-1), soon).toEqual(wider);
});

test("Tab reaches Stop, named Stop; axe finds no serious violation; the card follows the system's scheme", async ({ page, harness }) => {
  await page.emulateMedia({ colorScheme: "dark" });
  await open(page, harness);
  await send(page, "activity", { active: true, text: "Typing in Notes", esc: true });
  await page.keyboard.press("Tab");
  await expect(page.getByRole("button", { name: "Stop", exact: true })).toBeFocused();
  const results = await new AxeBuilder({ page }).withTags(["wcag2a", "wcag2aa"]).analyze();
  const grave = results.violations.filter((v) => v.impact === "serious" || v.impact === "critical");
  expect(grave.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`)).toEqual([]);
  expect(await page.evaluate(() => document.documentElement.dataset.scheme)).toBe("dark");

  await page.emulateMedia({ colorScheme: "light" });
  await expect(page.locator("html")).toHaveAttribute("data-scheme", "light");
  await harness.screen(page, "card-light");
});

test("outside the shell: Working, a Stop that fails with its text, no card_stop and no activity listener", async ({ page, harness }) => {
  // The interface appears only after the page's scripts ran: the page is outside the shell.
  await harness.shell(page, { label: "card", deferred: true });
  await page.addInitScript(() => document.addEventListener("DOMContentLoaded", () =>
    (globalThis as unknown as { __installFixtureShell__(): void }).__installFixtureShell__()));
  await page.goto(harness.address("/card.html"));
  await expect(page.locator(".pill")).toContainText("Working");
  await page.getByRole("button", { name: "Stop" }).click();
  await expect(page.getByRole("alert")).toHaveText("Couldn't stop it. Try again.");
  await page.setViewportSize({ width: 400, height: 112 });
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  expect((await fixtureState(page)).calls).toEqual([]);
});
