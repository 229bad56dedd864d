// The streaming reveal in the page: cuts while streaming, the whole text once
// ended, newly shown words fading in, reduced motion showing all at once, and
// a change early in the text drawn again where it changed.
import type { Page } from "@playwright/test";
import { test, expect } from "../harness/test";

declare const __reply__: { set(text: string, streaming: boolean): void };

const set = (page: Page, text: string, streaming: boolean) => page.evaluate(([t, s]) => __reply__.set(t, s), [text, streaming] as const);
const shown = (page: Page) => page.getByTestId("reply");

test.describe("the streaming reveal", () => {
  test("an unclosed pair, link or backtick waits while streaming; the ended text shows whole", async ({ page, harness }) => {
    await page.goto(harness.address("/gallery/replies.html"));
    await set(page, "Hello **wor", true);
    await expect(shown(page)).toHaveText("Hello");
    await set(page, "Hello **world** and [a link](https://exa", true);
    await expect(shown(page)).toHaveText("Hello world and");
    await set(page, "Hello **world** and [a link](https://example.com) then `code", true);
    await expect(shown(page)).toHaveText("Hello world and a link then");
    await expect(shown(page).getByRole("link", { name: "a link" })).toHaveAttribute("href", "https://example.com/");
    await set(page, "Hello **world** and [a link](https://example.com) then `code", false);
    await expect(shown(page)).toHaveText("Hello world and a link then `code");
  });

  test("newly shown words fade in; with reduced motion a long text shows at once", async ({ page, harness }) => {
    await page.goto(harness.address("/gallery/replies.html"));
    const long = "word ".repeat(2_000).trim();
    await set(page, "Start", true);
    await set(page, `Start ${long}`, true);
    await expect(shown(page).locator("[data-fresh]").first()).toBeAttached();
    await page.emulateMedia({ reducedMotion: "reduce" });
    await page.reload();
    await set(page, long, true);
    // One frame later everything is there.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    expect((await shown(page).textContent())!.length).toBe(long.length);
  });

  test("a text that changes before its end shows the change in its earlier blocks and outputs", async ({ page, harness }) => {
    await page.goto(harness.address("/gallery/replies.html"));
    const reply = (word: string, price: string) => `## Plan\n\nFirst **${word}** here.\n\n| Name | Price |\n|---|---|\n| Tea | ${price} |\n\nThe end.`;
    await set(page, reply("bold", "2"), false);
    await expect(shown(page)).toContainText("First bold here.");
    await expect(shown(page).getByRole("cell", { name: "2", exact: true })).toBeVisible();
    await set(page, reply("brave", "3"), true);
    await set(page, reply("brave", "3"), false);
    await expect(shown(page)).toContainText("First brave here.");
    await expect(shown(page)).not.toContainText("bold");
    await expect(shown(page).getByRole("cell", { name: "3", exact: true })).toBeVisible();
    await expect(shown(page).getByRole("cell", { name: "2", exact: true })).toHaveCount(0);
  });
});
