// The tray page on the fixture shell, with the page's clock held still.
import AxeBuilder from "../harness/axe";
import type { Page } from "@playwright/test";
import { fixtureState, script, test, expect } from "../harness/test";

// Polls of the page's own state settle within a few milliseconds.
const soon = { intervals: [5, 10, 20, 50] };
import type { Scripted } from "../harness/fixture-shell";

const kStart = 1_000_000;

// The tray window's size.
test.use({ viewport: { width: 300, height: 270 } });

// A status in the backend's shape; `computer` null is an unpaired computer.
function status(over: { computer?: string | null; connected?: boolean; paused?: boolean; doing?: string | null;
  update?: string | null } = {}) {
  const computer = over.computer === undefined ? "computer-1" : over.computer;
  return {
    noun: "PC", asks: false, shop: "shop-1", permissions: { screen: true, input: true },
    agent: { running: true, connected: over.connected ?? true }, paused: over.paused ?? false,
    settings: { shop: "shop-1", computer_id: computer, folders: [], terminal: false, apps: null,
      paused: over.paused ?? false, share_internet: false },
    doing: over.doing ?? null, update: over.update ?? null, mic: null, internet: { carried: [] },
  };
}

async function open(page: Page, harness: { shell: Function; address(p: string): string },
  answers: Record<string, Scripted> = {}) {
  await harness.shell(page, { label: "tray", answers });
  // pauseAt installs the clock paused at kStart for the page loaded next. An install first
  // would let the blank page's clock run in real time, past kStart on a slow machine.
  await page.clock.pauseAt(kStart);
  await page.goto(harness.address("/tray.html"));
}

async function count(page: Page, command: string): Promise<number> {
  return (await fixtureState(page)).calls.filter((c) => c.command === command).length;
}

const card = (page: Page) => page.locator("main");

test("reads at start, every second and on every changed; the timer and listener go with the page", async ({ page, harness }) => {
  await open(page, harness);
  await expect(page.getByText("This PC isn't Vorn's yet")).toBeVisible();
  expect(await count(page, "status")).toBe(1);
  await page.clock.runFor(999);
  expect(await count(page, "status")).toBe(1);
  await page.clock.runFor(1);
  await expect.poll(() => count(page, "status"), soon).toBe(2);
  await page.clock.runFor(1_000);
  await expect.poll(() => count(page, "status"), soon).toBe(3);

  await page.evaluate(() => (globalThis as unknown as { __fixture__: { emitBare(e: string): void } }).__fixture__.emitBare("changed"));
  await expect.poll(() => count(page, "status"), soon).toBe(4);

  // The listen was for "changed" on every window.
  const listens = (await fixtureState(page)).listeners.filter((l) => l.event === "changed");
  expect(listens.map((l) => l.target)).toEqual([{ kind: "any" }]);

  await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent("pagehide")));
  await page.clock.runFor(3_000);
  const state = await fixtureState(page);
  expect(state.calls.filter((c) => c.command === "status")).toHaveLength(4);
  expect(state.listeners.filter((l) => l.event === "changed")).toEqual([]);
});

test("while a read is under way, the poll and changed start no other", async ({ page, harness }) => {
  await harness.shell(page, { label: "tray", answers: { status: { hold: true } } });
  // pauseAt installs the clock paused at kStart for the page loaded next. An install first
  // would let the blank page's clock run in real time, past kStart on a slow machine.
  await page.clock.pauseAt(kStart);
  await page.goto(harness.address("/tray.html"));
  await expect.poll(() => count(page, "status"), soon).toBe(1);
  // The first read never answers: the poll and "changed" start nothing more.
  await page.clock.runFor(3_000);
  await page.evaluate(() => (globalThis as unknown as { __fixture__: { emitBare(e: string): void } }).__fixture__.emitBare("changed"));
  expect(await count(page, "status")).toBe(1);
  await expect(card(page)).toHaveAttribute("aria-busy", "true");
});

test("before the first answer: the busy placeholder card, faded in late", async ({ page, harness }) => {
  await open(page, harness, { status: { hold: true } });
  const waiting = card(page);
  await expect(waiting).toHaveAttribute("aria-busy", "true");
  // Faded in late: the wrapper waits 0.18 s before it shows.
  const later = page.locator(".later").first();
  await expect(later).toHaveCSS("animation-delay", "0.18s");
  await harness.screen(page, "tray-waiting");
});

test("the card in each state", async ({ page, harness }) => {
  await open(page, harness, { status: { error: "no backend" } });
  const alert = page.getByRole("alert");
  await expect(alert.getByText("Couldn't reach Vorn on this computer.")).toBeVisible();
  await expect(alert.getByRole("button", { name: "Try again" })).toBeVisible();
  await expect(alert.getByRole("button", { name: "Quit Vorn" })).toBeVisible();
  await harness.screen(page, "tray-unreachable");
  await alert.getByRole("button", { name: "Quit Vorn" }).click();
  await expect.poll(() => count(page, "quit"), soon).toBe(1);

  // Try again reads at once.
  await script(page, "status", { value: status({ computer: null }) });
  await alert.getByRole("button", { name: "Try again" }).click();
  await expect(page.getByTestId("status-line")).toHaveText("This PC isn't Vorn's yet");
  await harness.screen(page, "tray-unpaired");

  const states: [string, ReturnType<typeof status>, string][] = [
    ["connecting", status({ connected: false }), "Connecting…"],
    ["ready", status(), "Vorn can use this PC"],
    ["paused", status({ paused: true, doing: "Typing in Notes" }), "Paused: Vorn can't use this PC"],
    ["working", status({ doing: "Typing in Notes" }), "Vorn can use this PC"],
  ];
  for (const [name, value, line] of states) {
    await script(page, "status", { value });
    await page.clock.runFor(1_000);
    await expect(page.getByTestId("status-line")).toHaveText(line);
    const figure = card(page).locator("svg [data-pose]").first();
    if (name === "paused") {
      await expect(figure).toHaveAttribute("data-pose", "sleep");
      await expect(page.getByText("Using this PC now")).toHaveCount(0);
      await expect(page.getByRole("button", { name: "Resume Vorn" })).toBeVisible();
    } else if (name === "working") {
      await expect(figure).toHaveAttribute("data-pose", "type");
      await expect(page.getByText("Using this PC now")).toBeVisible();
      await expect(page.getByText("Typing in Notes")).toBeVisible();
      await expect(page.getByRole("button", { name: "Pause Vorn on this PC" })).toBeVisible();
    } else {
      await expect(figure).toHaveAttribute("data-pose", "rest");
    }
    await harness.screen(page, `tray-${name}`);
  }

  // A read that fails after a success changes nothing shown.
  await script(page, "status", { error: "gone" });
  await page.clock.runFor(1_000);
  await expect.poll(() => count(page, "status"), soon).toBeGreaterThanOrEqual(7);
  await expect(page.getByText("Typing in Notes")).toBeVisible();
  await expect(page.getByText("Couldn't reach Vorn on this computer.")).toHaveCount(0);

  // Always the dark scheme.
  expect(await page.evaluate(() => document.documentElement.dataset.scheme)).toBe("dark");
});

test("pause, open and quit; a failed pause shows its text and a second press sends nothing", async ({ page, harness }) => {
  await open(page, harness, { status: { value: status() } });
  const pauseButton = page.getByRole("button", { name: "Pause Vorn on this PC" });
  await expect(pauseButton).toBeVisible();

  await script(page, "pause", { hold: true });
  await pauseButton.evaluate((el: HTMLElement) => { el.click(); el.click(); });
  await expect(pauseButton).toHaveAttribute("aria-busy", "true");
  expect(await count(page, "pause")).toBe(1);

  await page.reload();
  await script(page, "status", { value: status() });
  await script(page, "pause", { error: "the agent is busy" });
  await page.getByRole("button", { name: "Pause Vorn on this PC" }).click();
  await expect(page.getByRole("alert")).toHaveText("That didn't go through. Try again.");
  await expect(page.getByText("the agent is busy")).toHaveCount(0);
  await harness.screen(page, "tray-pause-failed");

  // Paused in the backend: the press resumes and reads at once.
  await script(page, "status", { value: status({ paused: true }) });
  await page.clock.runFor(1_000);
  await script(page, "resume", { value: null });
  const before = await count(page, "status");
  await page.getByRole("button", { name: "Resume Vorn" }).click();
  await expect.poll(() => count(page, "resume"), soon).toBe(1);
  await expect.poll(() => count(page, "status"), soon).toBe(before + 1);
  await expect(page.getByRole("alert")).toHaveCount(0);

  await page.getByRole("button", { name: "Open Vorn" }).click();
  await page.getByRole("button", { name: "Quit Vorn" }).click();
  const commands = (await fixtureState(page)).calls.map((c) => c.command);
  expect(commands).toContain("show_settings");
  expect(commands).toContain("quit");
});

test("updates: the ready row, a failed relaunch, and the check's answers", async ({ page, harness }) => {
  await open(page, harness, { status: { value: status({ update: "0.1.73" }) }, install_update: { error: "no" } });
  await expect(page.getByText("Version 0.1.73 is ready")).toBeVisible();
  await expect(page.getByRole("button", { name: "Check for updates" })).toHaveCount(0);
  await harness.screen(page, "tray-update");
  await page.getByRole("button", { name: "Relaunch" }).click();
  await expect(page.getByRole("alert")).toHaveText("Couldn't relaunch to update. Try again.");
  await harness.screen(page, "tray-relaunch-failed");

  await script(page, "status", { value: status() });
  await page.clock.runFor(1_000);
  const check = page.getByRole("button", { name: "Check for updates" });
  await script(page, "check_update", { value: null });
  await check.click();
  await expect(page.getByText("This is the newest version of Vorn.")).toBeVisible();
  await harness.screen(page, "tray-newest");

  await script(page, "check_update", { hold: true });
  await check.click();
  await expect(page.getByRole("button", { name: "Checking…" })).toBeDisabled();

  await page.reload();
  await script(page, "status", { value: status() });
  await page.clock.runFor(1_000);
  await script(page, "check_update", { value: "0.1.73" });
  await page.getByRole("button", { name: "Check for updates" }).click();
  await expect.poll(() => count(page, "check_update"), soon).toBe(1);
  await expect(page.getByText("This is the newest version of Vorn.")).toHaveCount(0);
  await script(page, "status", { value: status({ update: "0.1.73" }) });
  await page.clock.runFor(1_000);
  await expect(page.getByText("Version 0.1.73 is ready")).toBeVisible();

  await script(page, "check_update", { error: "offline" });
  await script(page, "status", { value: status() });
  await page.clock.runFor(1_000);
  await page.getByRole("button", { name: "Check for updates" }).click();
  await expect(page.getByRole("alert")).toHaveText("Couldn't check for updates. Try again.");
});

test("axe finds no serious violation on the tray", async ({ page, harness }) => {
  // On the real clock: axe waits on timers of its own.
  await harness.shell(page, { label: "tray", answers: { status: { value: status({ doing: "Typing in Notes", update: "0.1.73" }) } } });
  await page.goto(harness.address("/tray.html"));
  await expect(page.getByText("Version 0.1.73 is ready")).toBeVisible();
  const results = await new AxeBuilder({ page }).withTags(["wcag2a", "wcag2aa"]).analyze();
  const grave = results.violations.filter((v) => v.impact === "serious" || v.impact === "critical");
  expect(grave.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`)).toEqual([]);
});
