import { kLabels, test, expect, invoke } from "./program";

// The program's own windows, opened from the addresses it prints when started
// with --listen 0 --windows-listen 0: each page reads its own label from the
// page host, loads only from the host's origin, runs without a page error and
// drops its token from the address bar.
const kTitles: Record<(typeof kLabels)[number], string> = {
  main: "Vorn",
  tray: "Vorn",
  card: "What Vorn is doing",
  ring: "Vorn is working in this window",
  aura: "Vorn is using this computer",
};

for (const label of kLabels) {
  test(`the ${label} window's page opens inside the program`, async ({ page, program, open }) => {
    const errors: string[] = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    const requested: string[] = [];
    page.on("request", (request) => requested.push(request.url()));
    await open(label);
    await expect(page).toHaveTitle(kTitles[label]);
    expect(await page.evaluate(() =>
      (globalThis as unknown as { __VORN_SHELL__: { label(): string } }).__VORN_SHELL__.label())).toBe(label);
    await expect.poll(() => new URL(page.url()).search).toBe("");
    expect(new URL(page.url()).pathname).toBe(new URL(program.windows[label]).pathname);
    // The app queries the page host serves itself, with the program's facts;
    // the overlays are not granted them.
    expect(await invoke(page, "plugin:app|name")).toEqual(label === "ring" || label === "aura"
      ? { rejected: "Command plugin:app|name not allowed by ACL" } : "Vorn");
    expect(requested.filter((url) => !url.startsWith(program.origin + "/") && !url.startsWith("data:"))).toEqual([]);
    expect(errors).toEqual([]);
  });
}

test("a window's token opens another window's page under its own label", async ({ page, program }) => {
  // ring's token on main's page: the label is the token's, never the page's.
  const address = new URL(program.windows.ring);
  address.pathname = "/index.html";
  await page.goto(address.toString());
  await page.waitForFunction(() => (globalThis as { __VORN_SHELL__?: unknown }).__VORN_SHELL__ !== undefined);
  expect(await page.evaluate(() =>
    (globalThis as unknown as { __VORN_SHELL__: { label(): string } }).__VORN_SHELL__.label())).toBe("ring");
  // main's own commands are refused to ring.
  expect(await invoke(page, "session")).toEqual({ rejected: "Command session not allowed by ACL" });
});

test("the page interface's window queries answer from the simulated desktop", async ({ open }) => {
  const page = await open("main");
  const query = (name: string, args?: Record<string, unknown>) => invoke(page, `plugin:window|${name}`, args);
  const outer = await query("outer_position");
  expect(await query("inner_position")).toEqual(outer);
  expect(await query("inner_size")).toEqual(await query("outer_size"));
  expect(await query("is_fullscreen")).toBe(false);
  expect(await query("theme")).toBe("light");
  expect(await query("activity_name")).toBeNull();
  expect(await query("scene_identifier")).toBeNull();
  // The drag region's double click maximises the main window, and again restores it.
  expect(await query("is_maximized")).toBe(false);
  try {
    expect(await query("internal_toggle_maximize")).toBeNull();
    expect(await query("is_maximized")).toBe(true);
  } finally {
    await query("internal_toggle_maximize");
  }
  expect(await query("is_maximized")).toBe(false);
  // The monitor at a point; off every monitor none (MONITOR_DEFAULTTONULL).
  const [first] = (await query("available_monitors")) as unknown[];
  expect(await query("monitor_from_point", { x: 10, y: 10 })).toEqual(first);
  expect(await query("monitor_from_point", { x: -50_000, y: -50_000 })).toBeNull();
  expect(await query("monitor_from_point", { x: "10", y: 10 })).toEqual({
    rejected: "invalid args `x`, `y` for command `monitor_from_point`: expected two finite numbers" });
});
