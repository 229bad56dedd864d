// Helpers of the apps page tests: opening the main window on a route, the
// shell calls it made, and the inputs it sent to a procedure.
import type { Page } from "@playwright/test";
import { expect, fixtureState, type Harness } from "../harness/test";
import type { ScenarioControl } from "../service/control_client";

export async function openRoute(page: Page, harness: Harness, route: unknown, scheme: "dark" | "light" = "dark") {
  await page.emulateMedia({ colorScheme: scheme });
  await harness.shell(page, { label: "main", answers: { push_opened: { value: route } } });
  await page.addInitScript(() => {
    localStorage.setItem("vorn.setUpMac.done", "1");
    localStorage.setItem("vorn.firstPlan.user-1", "1");
  });
  await page.goto(harness.address("/gallery/window.html"));
}

/** Opens a route in the running window, as the shell does when the person opens a notification. */
export async function openInWindow(page: Page, route: unknown) {
  await page.evaluate((r) => (globalThis as unknown as { __fixture__: { emit(e: string, p: unknown): void } }).__fixture__
    .emit("push-open", r), route);
}

/**
 * Runs the paused or installed clock on in steps of `step` ms until the check holds (calls batch on the
 * clock too). Small steps by default, so the clock stops soon after the check first holds; a larger step
 * where the test reads no time after it, so a wait of seconds on the page's clock is not run 50 ms a look.
 */
export async function runUntil(page: Page, check: () => Promise<boolean>, step = 50) {
  await expect.poll(async () => {
    await page.clock.runFor(step);
    return check();
  }, { intervals: [10], timeout: 5_000 }).toBe(true);
}

export const calls = async (page: Page, command: string) =>
  (await fixtureState(page)).calls.filter((c) => c.command === command);

/** The inputs the page sent to one procedure, in order. */
export async function sentTo(control: ScenarioControl, procedure: string): Promise<Record<string, unknown>[]> {
  const found: Record<string, unknown>[] = [];
  for (const request of await control.requests()) {
    const names = decodeURIComponent(request.path.slice("/api/trpc/".length)).split(",");
    if (!names.includes(procedure)) continue;
    if (request.method === "GET") {
      const input = JSON.parse(new URL(request.url, "http://x").searchParams.get("input") ?? "{}") as Record<string, { json: unknown }>;
      names.forEach((name, at) => { if (name === procedure) found.push(input[String(at)]?.json as Record<string, unknown>); });
    } else {
      const body = JSON.parse(request.body) as Record<string, { json: unknown }>;
      names.forEach((name, at) => { if (name === procedure) found.push(body[String(at)]?.json as Record<string, unknown>); });
    }
  }
  return found;
}


/**
 * Saves the screen in both schemes (the page follows the preference as it changes), the scheme it shows
 * first: one change of scheme a screen, and the page is left in the other scheme.
 */
export async function screens(page: Page, harness: Harness, name: string) {
  const shown = await page.evaluate(() => document.documentElement.dataset.scheme);
  for (const scheme of shown === "light" ? ["light", "dark"] as const : ["dark", "light"] as const) {
    await page.emulateMedia({ colorScheme: scheme });
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.scheme), { intervals: [10] }).toBe(scheme);
    await harness.screen(page, `${name}-${scheme}`);
  }
}
