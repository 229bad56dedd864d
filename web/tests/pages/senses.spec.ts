// Vorn's senses in the signed-in window: the sidebar's senses-only stream
// marks tasks by what they hear, see or speak; the main chat's senses button
// and its popover, and the side panel's "Senses" rows, send `shut` and `leave`.
import AxeBuilder from "../harness/axe";
import type { Page } from "@playwright/test";
import { test, expect } from "../harness/test";
import type { FixtureConfig } from "../harness/fixture-shell";
import { scenarioFor, type ScenarioControl } from "../service/control_client";

type Harness = { shell(p: Page, c: FixtureConfig): Promise<void>; address(p: string): string };
const kNow = new Date("2026-12-28T10:00:00Z");

async function openChat(page: Page, harness: Harness, control: ScenarioControl) {
  await control.answer("vorn.tasks", { tasks: [
    { id: "r1", title: "Move the photos", line: "copying the albums", state: "running", at: kNow, startedAt: kNow, unread: false },
  ] });
  await control.answer("vorn.devices.state", { computers: [{ id: "mac-1", useAllowed: true, name: "Ana's Mac" }] });
  await harness.shell(page, { label: "main" });
  await page.clock.install({ time: kNow });
  await page.addInitScript(() => {
    if (sessionStorage.getItem("test.seeded")) return;
    sessionStorage.setItem("test.seeded", "1");
    localStorage.setItem("vorn.setUpMac.done", "1");
    localStorage.setItem("vorn.firstPlan.user-1", "1");
    localStorage.setItem("vorn.chat.panel", "1");
  });
  await page.goto(harness.address("/gallery/window.html"));
  // The window's first paint parses the whole bundle: on busy cores that alone can pass the 3 s of an action.
  await expect(page.locator("[data-screen=chat]")).toBeVisible({ timeout: 10_000 });
}

const heard = async (control: ScenarioControl) => (await control.watchHeard()).heard.map((h) => JSON.parse(h) as Record<string, unknown>);

test.describe("senses", () => {
  test("the sidebar's stream, the senses button and its popover, the side panel's rows", async ({ page, context, harness }, info) => {
    // Screenshots and axe in both schemes take their time on two cores.
    test.slow();
    const control = await scenarioFor(context, info);
    await openChat(page, harness, control);
    const senses = JSON.stringify({ type: "senses", senses: [
      { presence: "p1", task: null, kind: "hear", on: "mac-1", leftS: 120 },
      { presence: "p2", task: null, kind: "see", on: "pc-1", shut: true },
      { presence: "p3", task: "r1", kind: "speak", on: "call" },
    ] });
    // Until the chat's stream and the sidebar's both have it.
    await expect.poll(() => control.watchSend(senses), { timeout: 5_000 }).toBe(2);
    // The sidebar asked for senses only; the chat for its watch.
    await expect.poll(async () => (await heard(control)).map((f) => f.type).sort()).toEqual(["senses", "watch"]);

    const nav = page.getByRole("navigation", { name: "Vorn" });
    await expect(nav.locator("[data-senses]")).toHaveAttribute("data-senses", "Speaking");
    const panel = page.getByRole("complementary", { name: "What Vorn is doing" });
    await expect(panel.getByRole("button", { name: /Move the photos/ }).locator("[data-senses]")).toHaveAttribute("data-senses", "Speaking");
    const rows = panel.getByRole("listitem");
    await expect(rows).toHaveText([/^Hearing Ana's Mac[12]:\d\d leftMuteStop$/, /^Not seeing the cloud computerShowStop$/]);

    const button = page.getByRole("button", { name: "Vorn is hearing" });
    await button.click();
    const popover = page.getByRole("dialog", { name: "Vorn is with you" });
    // Two minutes from when it was heard, counted down with the page's clock, however fast this machine is.
    const left = async () => {
      const found = /Ends by itself in (\d):(\d\d) if Vorn isn't needed/.exec((await popover.textContent()) ?? "");
      return found ? Number(found[1]) * 60 + Number(found[2]) : Number.NaN;
    };
    const before = await left();
    expect(before).toBeLessThanOrEqual(120);
    expect(before).toBeGreaterThan(60);
    await page.clock.runFor(5_000);
    await expect.poll(left).toBeLessThanOrEqual(before - 5);
    // A report heard between two of the countdown's ticks counts from when it was heard (the clock paused
    // there), in the popover and in the panel's row.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1_000));
    await page.clock.runFor(500);
    await expect.poll(() => control.watchSend(senses)).toBe(2);
    await expect.poll(left).toBe(120);
    await expect(rows.first()).toContainText("2:00 left");
    await page.clock.resume();
    await expect(popover.getByRole("switch", { name: "Hearing" })).toHaveAttribute("aria-checked", "true");
    await expect(popover.getByRole("switch", { name: "Seeing" })).toHaveAttribute("aria-checked", "false");
    await expect(popover).toContainText("Not seeing the cloud computer");
    for (const scheme of ["dark", "light"] as const) {
      await page.emulateMedia({ colorScheme: scheme });
      await harness.screen(page, `chat-senses-${scheme}`);
      const results = await new AxeBuilder({ page }).withTags(["wcag2a", "wcag2aa"]).analyze();
      expect(results.violations.map((v) => `${v.id} ${v.nodes.map((n) => n.html.slice(0, 200)).join(" | ")}`)).toEqual([]);
    }
    await popover.getByRole("switch", { name: "Seeing" }).click();
    await expect.poll(async () => (await heard(control)).filter((f) => f.type === "shut"))
      .toEqual([{ type: "shut", presence: "p2", kind: "see", shut: false }]);
    await popover.getByRole("button", { name: "End" }).click();
    await expect(popover).toHaveCount(0);
    await expect.poll(async () => (await heard(control)).filter((f) => f.type === "leave").map((f) => f.presence)).toEqual(["p1", "p2"]);

    await rows.first().getByRole("button", { name: "Mute" }).click();
    await expect.poll(async () => (await heard(control)).filter((f) => f.type === "shut").length).toBe(2);
    expect((await heard(control)).filter((f) => f.type === "shut")[1]).toEqual({ type: "shut", presence: "p1", kind: "hear", shut: true });
  });

  test("with nothing heard, seen or spoken: no senses button, the panel says so", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await openChat(page, harness, control);
    await expect.poll(() => control.watchSend(JSON.stringify({ type: "senses", senses: [] })), { timeout: 5_000 }).toBe(2);
    const panel = page.getByRole("complementary", { name: "What Vorn is doing" });
    await expect(panel.getByText("Not hearing, seeing or speaking")).toBeVisible();
    await expect(page.getByRole("button", { name: /^Vorn is/ })).toHaveCount(0);
    await expect(page.getByRole("navigation", { name: "Vorn" }).locator("[data-senses]")).toHaveCount(0);
  });
});
