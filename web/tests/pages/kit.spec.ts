// The kit gallery in both schemes.
import AxeBuilder from "../harness/axe";
import type { CDPSession, Page } from "@playwright/test";
import { pixel, test, expect } from "../harness/test";

declare const __gallery__: { runs: number; settle: ((ok: boolean) => void) | null; refetches: number;
  endRefetch: (() => void) | null };

const kSchemes = ["dark", "light"] as const;

async function gallery(page: Page, address: (p: string) => string, scheme: string) {
  await page.goto(address(`/gallery/index.html?scheme=${scheme}`));
  await expect(page.getByTestId("start")).toBeVisible();
}

async function style(page: Page, selector: string, property: string): Promise<string> {
  return page.locator(selector).first().evaluate((el, p) => getComputedStyle(el).getPropertyValue(p), property);
}

for (const scheme of kSchemes) {
  test.describe(`${scheme} scheme`, () => {
    test("buttons, the action hook, the avatar and the identifier colour", async ({ page, harness }) => {
      await gallery(page, harness.address, scheme);
      expect(await page.evaluate(() => document.documentElement.dataset.scheme)).toBe(scheme);

      const busy = page.getByTestId("busy");
      await expect(busy).toBeDisabled();
      await expect(busy).toHaveAttribute("aria-busy", "true");
      await expect(busy).toHaveCSS("opacity", "1");
      await expect(busy.locator("svg.spinner")).toBeVisible();
      await expect(page.getByTestId("disabled")).toHaveCSS("opacity", "0.5");
      await expect(page.getByTestId("disabled")).toHaveCSS("pointer-events", "none");

      // Pressed twice: one run; the failure shows the fixed text only.
      const start = page.getByTestId("start");
      await start.evaluate((el: HTMLElement) => { el.click(); el.click(); });
      await expect(start).toHaveAttribute("aria-busy", "true");
      expect(await page.evaluate(() => __gallery__.runs)).toBe(1);
      await page.evaluate(() => __gallery__.settle!(false));
      const failure = page.getByRole("alert").filter({ hasText: "Couldn't start it. Try again." });
      await expect(failure).toBeVisible();
      await expect(page.getByText("disk quota")).toHaveCount(0);
      await expect(start).toBeEnabled();

      await expect(page.getByTestId("avatar-broken").locator("[data-avatar-initial]")).toHaveText("R");
      await expect(page.getByTestId("avatar-broken").locator("img")).toHaveCount(0);

      const swatch = await page.getByTestId("swatch-abc").boundingBox();
      const shot = await harness.screen(page, `gallery-${scheme}`);
      expect(pixel(shot, swatch!.x + 20, swatch!.y + 20)).toBe("#f2c14e");
    });

    test("switch, segmented choice and accessibility", async ({ page, harness }) => {
      await gallery(page, harness.address, scheme);
      const share = page.getByRole("switch", { name: "Share this computer's internet" });
      await expect(share).toHaveAttribute("aria-checked", "false");
      await share.click();
      await expect(share).toHaveAttribute("aria-checked", "true");
      await expect(page.getByRole("switch", { name: "Always on" })).toBeDisabled();

      const group = page.getByRole("radiogroup", { name: "Period" });
      await group.getByRole("radio", { name: "Day" }).focus();
      await page.keyboard.press("ArrowRight");
      await expect(group.getByRole("radio", { name: "Week" })).toHaveAttribute("aria-checked", "true");
      await expect(group.getByRole("radio", { name: "Week" })).toBeFocused();
      await page.keyboard.press("ArrowLeft");
      await page.keyboard.press("ArrowLeft");
      await expect(group.getByRole("radio", { name: "Month" })).toHaveAttribute("aria-checked", "true");
      await expect(group.getByRole("radio", { name: "Day" })).toHaveAttribute("aria-checked", "false");

      const results = await new AxeBuilder({ page }).withTags(["wcag2a", "wcag2aa"]).analyze();
      const grave = results.violations.filter((v) => v.impact === "serious" || v.impact === "critical");
      expect(grave.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`)).toEqual([]);
    });
  });
}

test("Tab reaches every enabled control in order; the brand ring shows on keyboard focus only", async ({ page, harness }) => {
  await gallery(page, harness.address, "dark");
  const expected = await page.evaluate(() => {
    const all = [...document.querySelectorAll<HTMLElement>("button, input, [tabindex]")];
    return all.filter((el) => !(el as HTMLButtonElement).disabled && el.tabIndex >= 0)
      .map((el) => el.outerHTML.slice(0, 80));
  });
  await page.evaluate(() => {
    const reached: string[] = [];
    document.addEventListener("focusin", (e) => reached.push((e.target as HTMLElement).outerHTML.slice(0, 80)));
    Object.assign(globalThis, { __reached__: reached });
  });
  for (let i = 0; i < expected.length; i++) await page.keyboard.press("Tab");
  const reached = await page.evaluate(() => (globalThis as unknown as { __reached__: string[] }).__reached__);
  expect(reached).toEqual(expected);
  const disabled = await page.evaluate(() => [...document.querySelectorAll(":disabled")]
    .map((el) => getComputedStyle(el).pointerEvents));
  expect(disabled.length).toBeGreaterThan(0);
  expect(new Set(disabled)).toEqual(new Set(["none"]));

  await page.evaluate(() => (document.activeElement as HTMLElement).blur());
  const primary = page.getByTestId("primary");
  await primary.focus();
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Tab");
  await expect(primary).toBeFocused();
  await expect(primary).toHaveCSS("box-shadow", "rgba(190, 52, 109, 0.6) 0px 0px 0px 2px");
  await page.getByTestId("start").click();
  await expect(page.getByTestId("start")).toHaveCSS("box-shadow", "none");
});

test("reduced motion: late pieces at once, placeholders still, the spinner turning", async ({ page, harness }) => {
  await page.emulateMedia({ reducedMotion: "reduce" });
  await gallery(page, harness.address, "dark");
  expect(await style(page, "[data-testid=later]", "animation-name")).toBe("none");
  expect(await style(page, "[data-testid=later]", "opacity")).toBe("1");
  expect(await style(page, "[data-placeholder]", "animation-name")).toBe("none");
  expect(await style(page, "[data-testid=spinner] svg", "animation-name")).toBe("vorn-spin");

  await page.emulateMedia({ reducedMotion: "no-preference" });
  expect(await style(page, "[data-testid=later]", "animation-delay")).toBe("0.18s");
  expect(await style(page, "[data-placeholder]", "animation-name")).toBe("vorn-fade, vorn-pulse");
});

test("the tray stays dark when the system prefers light; the card follows the system", async ({ page, harness }) => {
  await page.emulateMedia({ colorScheme: "light" });
  await page.goto(harness.address("/tray.html"));
  await expect(page.locator("html")).toHaveAttribute("data-scheme", "dark");
  expect(await page.evaluate(() => document.documentElement.style.getPropertyValue("--background"))).toBe("0 0 0");
  await harness.screen(page, "tray");
  await page.goto(harness.address("/card.html"));
  await expect(page.locator("html")).toHaveAttribute("data-scheme", "light");
  expect(await page.evaluate(() => document.documentElement.style.getPropertyValue("--card"))).toBe("243 243 244");
  await harness.screen(page, "card-light");

  // A scheme change writes only custom properties, color-scheme and data-scheme.
  await page.evaluate(() => {
    const changed: string[] = [];
    new MutationObserver((records) => {
      for (const r of records) changed.push(r.attributeName ?? r.type);
    }).observe(document.documentElement, { attributes: true, childList: true, subtree: true, characterData: true });
    Object.assign(globalThis, { __changed__: changed });
  });
  await page.emulateMedia({ colorScheme: "dark" });
  await expect(page.locator("html")).toHaveAttribute("data-scheme", "dark");
  const written = await page.evaluate(() => {
    const style = document.documentElement.style;
    const names = Array.from({ length: style.length }, (_, i) => style.item(i));
    return {
      changed: [...new Set((globalThis as unknown as { __changed__: string[] }).__changed__)].sort(),
      plain: names.filter((n) => !n.startsWith("--")),
      custom: names.filter((n) => n.startsWith("--")).length,
    };
  });
  expect(written).toEqual({ changed: ["data-scheme", "style"], plain: ["color-scheme"], custom: 23 });
  expect(await page.evaluate(() => document.documentElement.style.getPropertyValue("--card"))).toBe("20 20 20");
});

async function touch(cdp: CDPSession, type: "touchStart" | "touchMove" | "touchEnd", x: number, y: number) {
  await cdp.send("Input.dispatchTouchEvent", { type, touchPoints: type === "touchEnd" ? [] : [{ x, y }] });
}

// Touches reach the page after the call returns: each state is awaited (bounded).
async function pullBy(page: Page, cdp: CDPSession, distance: number, moves: string): Promise<void> {
  const area = (await page.getByTestId("pull-area").boundingBox())!;
  const x = area.x + 40;
  const y = area.y + 20;
  await touch(cdp, "touchStart", x, y);
  for (let step = 1; step <= 5; step++) await touch(cdp, "touchMove", x, y + (distance * step) / 5);
  await expect.poll(() => page.getByTestId("pull-area").locator("[data-pull-content]").evaluate((el) => (el as HTMLElement).style.transform))
    .toBe(moves);
  await touch(cdp, "touchEnd", x, y + distance);
}

test.describe("pull to refresh", () => {
  test.use({ hasTouch: true });

  test("a short pull springs back; a long one refreshes once", async ({ page, harness }) => {
    await gallery(page, harness.address, "dark");
    await page.getByTestId("pull-area").scrollIntoViewIfNeeded();
    const cdp = await page.context().newCDPSession(page);
    const content = page.getByTestId("pull-area").locator("[data-pull-content]");

    await pullBy(page, cdp, 100, "translateY(55px)");
    await expect.poll(() => content.evaluate((el) => (el as HTMLElement).style.transform)).toBe("translateY(0px)");
    await expect(page.getByRole("progressbar", { name: "Refreshing" })).toHaveCount(0);
    expect(await page.evaluate(() => __gallery__.refetches)).toBe(0);

    await pullBy(page, cdp, 150, "translateY(82.5px)");
    await expect(page.getByRole("progressbar", { name: "Refreshing" })).toBeVisible();
    expect(await content.evaluate((el) => (el as HTMLElement).style.transform)).toBe("translateY(48px)");
    expect(await page.evaluate(() => __gallery__.refetches)).toBe(1);
    await page.evaluate(() => __gallery__.endRefetch!());
    await expect(page.getByRole("progressbar", { name: "Refreshing" })).toHaveCount(0);
    expect(await content.evaluate((el) => (el as HTMLElement).style.transform)).toBe("translateY(0px)");
  });
});
