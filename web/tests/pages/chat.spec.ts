// The conversation screen in the signed-in window against the fixture shell
// and the stand-in service: greeting and starters, the composer's keys, the
// tray's limits, the list's scrolling rules, queued edits, the side panel
// and the welcome-back cards.
import AxeBuilder from "@axe-core/playwright";
import type { Page } from "@playwright/test";
import { script, test, expect } from "../harness/test";
import type { FixtureConfig } from "../harness/fixture-shell";
import { scenarioFor } from "../service/control_client";

declare const __fixture__: { emit(e: string, p: unknown): void };

type Harness = { shell(p: Page, c: FixtureConfig): Promise<void>; address(p: string): string };

async function openChat(page: Page, harness: Harness, storage: Record<string, string> = { "vorn.chat.panel": "0" }) {
  await harness.shell(page, { label: "main" });
  await page.addInitScript((stored) => {
    if (sessionStorage.getItem("spec.seeded")) return;
    sessionStorage.setItem("spec.seeded", "1");
    localStorage.setItem("vorn.setUpMac.done", "1");
    localStorage.setItem("vorn.firstPlan.user-1", "1");
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
  }, storage);
  await page.goto(harness.address("/gallery/window.html"));
  await expect(page.locator("[data-screen=chat]")).toBeVisible();
}

const composer = (page: Page) => page.getByRole("textbox", { name: "Ask Vorn, or give it a job" });
const list = (page: Page) => page.getByTestId("chat-list");
const fromBottom = (page: Page) => list(page).evaluate((n) => n.scrollHeight - n.scrollTop - n.clientHeight);

test.describe("greeting", () => {
  test("six starters in two columns below 640 pixels, three from 640; a starter fills the composer", async ({ page, context, harness }, info) => {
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
