// The main window on the demo desktop, through the program: the badge its
// page sets is the one overlay of its taskbar button (the taskbar as the
// desktop paints it: a thousand calls leave what one call of the last count
// leaves, and null and 0 clear it), and a press on its title strip followed
// by a drag of the desktop's pointer moves the window by the pointer's
// travel. A program of its own: the main window is shown and moved here.
import { PNG } from "pngjs";
import type { Page } from "@playwright/test";
import { test, expect, invoke, callTool, type Program } from "./program";

test.use({ programOptions: { register: [] } });

// The demo desktop's taskbar band (its window's rectangle, 1920 × 48 at the screen's bottom).
const kTaskbar = { top: 1032, bottom: 1080 };

/** The painted taskbar, as the desktop's screenshot shows it: its rows of RGBA bytes. */
async function taskbar(program: Program): Promise<Buffer> {
  const shot = (await callTool(program, "get_desktop_state", {}, { acts: false })) as unknown as {
    content: { type: string; data?: string }[];
  };
  const image = shot.content.find((c) => c.type === "image");
  if (!image?.data) throw new Error("get_desktop_state gave no picture");
  const png = PNG.sync.read(Buffer.from(image.data, "base64"));
  expect([png.width, png.height]).toEqual([1920, 1080]);
  return png.data.subarray(kTaskbar.top * png.width * 4, kTaskbar.bottom * png.width * 4);
}

const badge = (page: Page, count: number | null) => invoke(page, "plugin:window|set_badge_count", { count });

async function showMain(page: Page, program: Program): Promise<void> {
  // The main window starts hidden; the tray's "Open Vorn" shows it.
  await page.goto(program.windows.tray);
  await page.waitForFunction(() => (globalThis as { __VORN_SHELL__?: unknown }).__VORN_SHELL__ !== undefined);
  expect(await invoke(page, "show_settings")).toBeNull();
}

test("1,000 badge calls leave one count on the main window's taskbar button; null and 0 clear it", async ({ page, open, program }) => {
  await showMain(page, program);
  const main = await open("main");
  await expect.poll(() => invoke(main, "plugin:window|is_visible")).toBe(true);
  const plain = await taskbar(program);

  // A thousand calls at once, as fast as the page can send them.
  expect(await main.evaluate(async () => {
    const shell = (globalThis as unknown as { __VORN_SHELL__: { invoke(c: string, a: unknown): Promise<unknown> } })
      .__VORN_SHELL__;
    const answers = await Promise.all(Array.from({ length: 1000 }, (_, i) =>
      shell.invoke("plugin:window|set_badge_count", { count: i + 1 })));
    return answers.every((a) => a === null);
  })).toBe(true);
  await expect.poll(async () => (await taskbar(program)).equals(plain)).toBe(false);
  const thousand = await taskbar(program);

  // Cleared with null: the taskbar as it was; one call of the last count shows what the thousand left.
  expect(await badge(main, null)).toBeNull();
  await expect.poll(async () => (await taskbar(program)).equals(plain)).toBe(true);
  expect(await badge(main, 1000)).toBeNull();
  await expect.poll(async () => (await taskbar(program)).equals(thousand)).toBe(true);
  // Another count shows another badge; 0 clears it too.
  expect(await badge(main, 7)).toBeNull();
  await expect.poll(async () => { const now = await taskbar(program); return !now.equals(plain) && !now.equals(thousand); })
    .toBe(true);
  expect(await badge(main, 0)).toBeNull();
  await expect.poll(async () => (await taskbar(program)).equals(plain)).toBe(true);
  // A count of another type is refused and changes nothing.
  expect(await badge(main, "3" as unknown as number)).toEqual({
    rejected: "invalid args `count` for command `set_badge_count`: expected an integer or null" });
});

test("a drag on the main window's title strip moves the window by the desktop pointer's travel", async ({ page, open, program }) => {
  await showMain(page, program);
  const main = await open("main");
  await expect.poll(() => invoke(main, "plugin:window|is_visible")).toBe(true);
  const position = () => invoke(main, "plugin:window|outer_position") as Promise<{ x: number; y: number }>;
  const from = await position();
  const cursor = (await callTool(program, "get_cursor_position", {}, { acts: false })).structuredContent as
    { x: number; y: number };

  // The person presses the title strip (the sign-in screen's); the window's move loop begins where the
  // desktop's pointer is. An answer from the main thread after it: the loop is on.
  const strip = (await main.locator(".drag-region").first().boundingBox())!;
  await main.mouse.move(strip.x + strip.width / 2, strip.y + strip.height / 2);
  await main.mouse.down();
  await main.mouse.up();
  expect(await position()).toEqual(from);

  // The pointer travels 150 right and 90 down with the button held, then lets go: the window follows.
  const travel = { x: 150, y: 90 };
  const dragged = await callTool(program, "drag", { scope: "desktop", from_x: cursor.x, from_y: cursor.y,
    to_x: cursor.x + travel.x, to_y: cursor.y + travel.y, duration_ms: 200, steps: 5 });
  expect(dragged.isError ?? false).toBe(false);
  await expect.poll(position).toEqual({ x: from.x + travel.x, y: from.y + travel.y });
  // Released: the pointer's later moves leave it there.
  await callTool(program, "drag", { scope: "desktop", from_x: 20, from_y: 20, to_x: 60, to_y: 40, duration_ms: 0,
    steps: 1 });
  expect(await position()).toEqual({ x: from.x + travel.x, y: from.y + travel.y });
  // A press of another button starts no drag.
  await main.mouse.down({ button: "right" });
  await main.mouse.up({ button: "right" });
  await callTool(program, "drag", { scope: "desktop", from_x: 20, from_y: 20, to_x: 80, to_y: 80, duration_ms: 0,
    steps: 1 });
  expect(await position()).toEqual({ x: from.x + travel.x, y: from.y + travel.y });
});
