// Drag regions (the kit's `drag-region` class) against the fixture shell and
// in a plain browser: inside the shell a press of the primary button on the
// main window's title strip, or on the unreachable page around its button,
// calls start_dragging once; other buttons, the page below the strip and a
// control inside a region call nothing; outside the shell a region calls
// nothing and throws nothing.
import type { Page } from "@playwright/test";
import { fixtureState, test, expect } from "../harness/test";
import type { FixtureConfig } from "../harness/fixture-shell";
import { scenarioFor } from "../service/control_client";

async function openMain(page: Page, harness: { shell(p: Page, c: FixtureConfig): Promise<void>; address(p: string): string },
  config: Partial<FixtureConfig> = {}) {
  await harness.shell(page, { label: "main", ...config });
  await page.addInitScript(() => {
    localStorage.setItem("vorn.setUpMac.done", "1");
    localStorage.setItem("vorn.firstPlan.user-1", "1");
  });
  await page.goto(harness.address("/gallery/window.html"));
}

const drags = async (page: Page) =>
  (await fixtureState(page)).calls.filter((c) => c.command === "plugin:window|start_dragging");

async function press(page: Page, x: number, y: number, button: "left" | "right" | "middle" = "left") {
  await page.mouse.move(x, y);
  await page.mouse.down({ button });
  await page.mouse.up({ button });
}

test("inside the shell a primary press on the title strip starts the drag, other buttons and the page below do not",
  async ({ page, context, harness }, info) => {
    await scenarioFor(context, info);
    const errors: string[] = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    await openMain(page, harness);
    await expect(page.locator("[data-screen=chat]")).toBeVisible();
    const strip = (await page.locator("main > .drag-region").boundingBox())!;
    expect(strip.height).toBe(52);
    await press(page, strip.x + strip.width / 2, strip.y + 20);
    await expect.poll(() => drags(page)).toHaveLength(1);
    expect((await drags(page))[0]!.args).toBeNull();
    // The right and middle buttons, and a press on the screen below the strip.
    await press(page, strip.x + strip.width / 2, strip.y + 20, "right");
    await press(page, strip.x + strip.width / 2, strip.y + 20, "middle");
    await press(page, strip.x + strip.width / 2, strip.y + strip.height + 60);
    // The sidebar's head is a region too; its wordmark is no control.
    const head = (await page.locator("nav[aria-label=Vorn] > .drag-region").boundingBox())!;
    await press(page, head.x + head.width - 20, head.y + head.height / 2);
    await expect.poll(() => drags(page)).toHaveLength(2);
    expect(errors).toEqual([]);
  });

test("a control inside a drag region keeps its press: the unreachable page's Try again", async ({ page, context, harness }, info) => {
  await scenarioFor(context, info);
  await openMain(page, harness, { answers: { session: { error: "no session store" } } });
  const retry = page.getByRole("button", { name: "Try again" });
  await expect(retry).toBeVisible();
  await retry.click();
  // Around the button the page is a region.
  await press(page, 20, 20);
  await expect.poll(() => drags(page)).toHaveLength(1);
  const calls = (await fixtureState(page)).calls.map((c) => c.command);
  expect(calls.filter((c) => c === "session").length).toBeGreaterThanOrEqual(2);
});

test("outside the shell a drag region is a style: a press calls nothing and throws nothing", async ({ page, harness }) => {
  const errors: string[] = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.goto(harness.address("/gallery/window.html"));
  await page.evaluate(() => {
    const region = document.createElement("div");
    region.className = "drag-region";
    region.style.cssText = "position:fixed;inset:0 0 auto 0;height:52px;z-index:1000";
    document.body.append(region);
  });
  await press(page, 200, 20);
  await press(page, 200, 20);
  expect(await page.evaluate(() => "__VORN_SHELL__" in globalThis)).toBe(false);
  expect(errors).toEqual([]);
});
