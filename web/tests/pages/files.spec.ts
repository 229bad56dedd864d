// The file list, the viewer, the share popover and the shared links screen
// against the stand-in service, whose file views sit on another origin.
import AxeBuilder from "../harness/axe";
import type { Page } from "@playwright/test";
import { test, expect } from "../harness/test";
import { kFilesHost } from "../harness/server";
import { scenarioFor, type ScenarioControl } from "../service/control_client";

const files = () => `http://${kFilesHost}:${new URL(process.env.WEB_PAGES_ORIGIN!).port}/stand-in/files`;
const picture = (n: number) => ({ name: `p${n}.png`, bytes: 40_000 + n, mediaType: "image/png", width: 40, height: 30,
  source: { from: "storage", key: `pic-${n}` }, view: `${files()}/p${n}.png` });
const list = () => [
  ...[1, 2, 3, 4, 5, 6, 7].map(picture),
  { name: "Trips", folder: true, files: 3, more: true, source: { from: "storage", key: "trips" } },
  { name: "run.log", bytes: 999, mediaType: "text/plain", source: { from: "computer", path: "/home/vorn/run.log" }, view: `${files()}/notes.txt` },
  { name: "page.txt", bytes: 1, mediaType: "text/plain", source: { from: "storage", key: "page" }, view: `${files()}/page.txt` },
  { name: "mislabelled.txt", bytes: 1_500_000, mediaType: "text/plain", source: { from: "storage", key: "mis" }, view: `${files()}/mislabelled.txt` },
];

async function open(page: Page, harness: { address(p: string): string }, items: unknown[] = list()) {
  await page.goto(harness.address(`/gallery/screens.html?files=${encodeURIComponent(JSON.stringify(items))}`));
}
const calls = async (control: ScenarioControl, name: string) => (await control.requests()).filter((r) => r.path.includes(name));
const row = (page: Page, name: string) => page.locator(`[data-file-row="${name}"]`);
async function axe(page: Page) {
  const result = await new AxeBuilder({ page }).disableRules(["region"]).analyze();
  expect(result.violations.map((v) => v.id)).toEqual([]);
}

test.describe("file list", () => {
  test("seven pictures make six tiles, the last with +1; rows describe themselves; a computer file has no share button", async ({ page, context, harness }, info) => {
    await scenarioFor(context, info);
    await open(page, harness);
    const tiles = page.locator("[data-file-list] .grid > div");
    await expect(tiles).toHaveCount(6);
    await expect(tiles.last().getByRole("button")).toHaveAccessibleName("Open p6.png and 1 more");
    await expect(tiles.last()).toContainText("+1");
    await expect(row(page, "s:trips")).toContainText("3+ files, in your files");
    await expect(row(page, "c:/home/vorn/run.log")).toContainText("999 bytes, on Vorn's computer");
    await expect(row(page, "s:mis")).toContainText("1.5 MB, in your files");
    await expect(page.getByRole("button", { name: "Share a link to run.log" })).toHaveCount(0);
    await expect(page.getByRole("button", { name: "Share a link to page.txt" })).toBeVisible();
    await expect(page.getByRole("button", { name: "Download Trips as a zip" })).toBeVisible();
    await expect(tiles.first().locator("img")).toHaveAttribute("src", `${files()}/p1.png`);
  });

  test("a folder opens in place; Show more keeps the rows shown; a row's download sends a name only for stored files", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await open(page, harness);
    await page.getByRole("button", { name: "Open Trips" }).click();
    await expect(row(page, "s:inner")).toBeVisible();
    await expect(row(page, "s:deeper")).toContainText("2 files");
    // Only a stored image asks for its thumbnail, and it is shown from the files origin.
    await expect(row(page, "s:snap").locator("img")).toHaveAttribute("src", `${files()}/thumb.png`);
    await expect(row(page, "c:/home/vorn/screen.png").locator("img")).toHaveCount(0);
    const thumbs = (await calls(control, "vorn.files.thumbnail")).map((r) => decodeURIComponent(r.url));
    expect(thumbs).toHaveLength(1);
    expect(thumbs[0]).toContain("\"key\":\"snap\"");
    await page.getByRole("button", { name: "Show more" }).click();
    await expect(row(page, "s:later")).toBeVisible();
    await expect(row(page, "s:inner")).toBeVisible();
    await expect(page.getByRole("button", { name: "Show more" })).toHaveCount(0);
    await harness.screen(page, "file-list");
    await axe(page);
    await page.getByRole("button", { name: "Close Trips" }).click();
    await expect(row(page, "s:inner")).toHaveCount(0);

    await page.getByRole("button", { name: "Download run.log" }).click();
    await page.getByRole("button", { name: "Download page.txt" }).click();
    await expect.poll(async () => (await calls(control, "vorn.files.download")).length).toBe(2);
    const [computer, stored] = (await calls(control, "vorn.files.download")).map((r) => JSON.parse(r.body) as Record<string, { json: Record<string, unknown> }>);
    expect(computer!["0"]!.json).toEqual({ source: { from: "computer", path: "/home/vorn/run.log" } });
    expect(stored!["0"]!.json).toEqual({ source: { from: "storage", key: "page" }, name: "page.txt" });
    await control.fail("vorn.files.download", "BAD_REQUEST", "That file is gone.", 1);
    await page.getByRole("button", { name: "Download mislabelled.txt" }).click();
    await expect(row(page, "s:mis").getByRole("alert")).toHaveText("That file is gone.");
  });
});

test.describe("viewer", () => {
  test("arrows stop at the ends; Esc closes and gives the focus back; a click outside the file closes", async ({ page, context, harness }, info) => {
    await scenarioFor(context, info);
    await open(page, harness);
    const first = page.getByRole("button", { name: "Open p1.png", exact: true });
    await first.click();
    const viewer = page.getByRole("dialog", { name: "p1.png" });
    await expect(viewer).toContainText("1 of 10");
    await page.keyboard.press("ArrowLeft");
    await expect(viewer).toContainText("1 of 10");
    for (let i = 0; i < 10; i += 1) await page.keyboard.press("ArrowRight");
    await expect(page.getByRole("dialog", { name: "mislabelled.txt" })).toContainText("10 of 10");
    await expect(page.getByRole("button", { name: "Next" })).toBeDisabled();
    await page.getByRole("button", { name: "Show p1.png" }).click();
    await expect(viewer).toBeVisible();
    await expect(page.getByRole("button", { name: "Previous" })).toBeDisabled();
    await harness.screen(page, "file-viewer");
    await axe(page);
    // The focus stays inside the viewer.
    for (let i = 0; i < 16; i += 1) await page.keyboard.press("Tab");
    expect(await page.evaluate(() => !!document.activeElement?.closest("[role=dialog]"))).toBe(true);
    await page.keyboard.press("Escape");
    await expect(viewer).toHaveCount(0);
    await expect(first).toBeFocused();

    await first.click();
    await page.locator("[data-viewer-area]").click({ position: { x: 5, y: 5 } });
    await expect(viewer).toHaveCount(0);
  });

  test("text files show in a frame that runs no script, even when served as markup", async ({ page, context, harness }, info) => {
    await scenarioFor(context, info);
    await open(page, harness);
    await page.getByRole("button", { name: "Open page.txt" }).click();
    const frame = page.locator("iframe[title='page.txt']");
    await expect(frame).toHaveAttribute("sandbox", "");
    await expect(page.frameLocator("iframe[title='page.txt']").locator("body")).toContainText("<p id=\"made\">made by markup</p><script>");
    await page.keyboard.press("ArrowRight");
    const mislabelled = page.frameLocator("iframe[title='mislabelled.txt']");
    await expect(mislabelled.locator("#made")).toHaveText("made by markup");
    await expect(mislabelled.locator("#ran")).toHaveCount(0);
    expect(await page.evaluate(() => document.body.dataset.reached ?? null)).toBeNull();
  });
});

test.describe("share popover", () => {
  test("makes a link, Copy reads Copied for 1.5 s with the address on the clipboard, Esc closes only the popover", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    await page.clock.install({ time: new Date("2026-12-28T10:00:00") });
    await open(page, harness);
    await page.getByRole("button", { name: "Open p2.png" }).click();
    const viewer = page.getByRole("dialog", { name: "p2.png" });
    const share = viewer.getByRole("button", { name: "Share a link" });
    await share.click();
    const popover = page.getByRole("dialog", { name: "Share a link" });
    await expect(popover.getByRole("radio", { name: /A week/ })).toHaveAttribute("aria-checked", "true");
    await expect(popover.getByRole("radio", { name: /A week/ })).toContainText("Until 4 Jan 2027");
    await popover.getByRole("radio", { name: /Until I stop it/ }).click();
    await popover.getByRole("button", { name: "Make the link" }).click();
    await expect(popover).toContainText("p2.png is shared");
    await expect(popover).toContainText("Anyone with this link can open it until you stop it");
    await expect(popover.getByRole("button", { name: "Until you stop it" })).toBeVisible();
    await expect(popover.getByLabel("The link")).toHaveValue("vorn.example/s/pic-2");
    await expect(viewer).toContainText("Shared until you stop it");
    expect(JSON.parse((await calls(control, "vorn.files.share"))[0]!.body)["0"].json).toEqual({ key: "pic-2", name: "p2.png", length: "always" });
    await popover.getByRole("button", { name: "Copy" }).click();
    await expect(popover.getByRole("button", { name: "Copied" })).toBeVisible();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe("https://vorn.example/s/pic-2");
    await page.clock.runFor(1_400);
    await expect(popover.getByRole("button", { name: "Copied" })).toBeVisible();
    await page.clock.runFor(200);
    await expect(popover.getByRole("button", { name: "Copy" })).toBeVisible();
    await harness.screen(page, "share-popover");
    await axe(page);
    for (let i = 0; i < 8; i += 1) await page.keyboard.press("Tab");
    expect(await page.evaluate(() => !!document.activeElement?.closest("[aria-label='Share a link'][role=dialog]"))).toBe(true);
    await page.keyboard.press("Escape");
    await expect(popover).toHaveCount(0);
    await expect(viewer).toBeVisible();
    await expect(share).toBeFocused();
  });
});

test.describe("shared links screen", () => {
  test("open and ended links with their end texts; Copy and Stop", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    const now = new Date();
    const tomorrow = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, 12);
    await control.answer("vorn.files.shares", {
      open: [{ id: "s1", key: "k1", name: "report.pdf", url: "https://vorn.example/s/1", until: null },
        { id: "s2", key: "k2", name: "p1.png", url: "https://vorn.example/s/2", until: tomorrow }],
      ended: [{ id: "s3", name: "old.txt", url: "https://vorn.example/s/3", until: new Date(2025, 1, 3), ended: "expired" },
        { id: "s4", name: "gone.txt", url: "https://vorn.example/s/4", until: new Date(2025, 1, 3), ended: "stopped" }],
    });
    await page.goto(harness.address(`/gallery/screens.html?route=${encodeURIComponent(JSON.stringify({ name: "shared-links" }))}`));
    await expect(page.getByText("Until you stop it")).toBeVisible();
    await expect(page.getByText("Until tomorrow")).toBeVisible();
    await expect(page.getByText("Ended on 3 Feb 2025")).toBeVisible();
    await expect(page.getByText("You stopped it")).toBeVisible();
    await harness.screen(page, "shared-links");
    await axe(page);
    await page.getByRole("button", { name: "Copy the link to report.pdf" }).click();
    await expect(page.getByRole("button", { name: "Copy the link to report.pdf" })).toContainText("Copied");
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe("https://vorn.example/s/1");
    const before = (await calls(control, "vorn.files.shares")).length;
    await control.fail("vorn.files.stopShare", "BAD_REQUEST", "That link is already stopped.", 1);
    await page.getByRole("button", { name: "Stop" }).first().click();
    await expect(page.getByText("That link is already stopped.")).toBeVisible();
    await page.getByRole("button", { name: "Stop" }).first().click();
    await expect.poll(async () => (await calls(control, "vorn.files.shares")).length).toBeGreaterThan(before);
  });

  test("none yet; a failed read offers Try again", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.fail("vorn.files.shares", "CONFLICT", "down", 2);
    await page.goto(harness.address(`/gallery/screens.html?route=${encodeURIComponent(JSON.stringify({ name: "shared-links" }))}`));
    await expect(page.getByText("Couldn't reach Vorn.")).toBeVisible();
    await page.getByRole("button", { name: "Try again" }).click();
    await expect(page.getByText("You haven't shared a link to a file yet. Open one of your files and choose Share a link.")).toBeVisible();
  });
});
