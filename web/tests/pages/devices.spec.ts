// The devices screens against the stand-in service: the device rows, this
// computer inside the fixture shell, one device with the stand-in's fake
// viewer (its window messages, the full-window view, link freshness on the
// page's clock), the internet section and router page, and the add steps.
import AxeBuilder from "../harness/axe";
import type { FrameLocator, Page } from "@playwright/test";
import { fixtureState, test, expect } from "../harness/test";
import { scenarioFor, type ScenarioControl } from "../service/control_client";
import { kFilesHost } from "../harness/server";

const port = () => new URL(process.env.WEB_PAGES_ORIGIN!).port;
const viewerOrigin = () => `http://${kFilesHost}:${port()}`;
const viewerUrl = (fragment = "c=one", say: unknown[] = []) =>
  `${viewerOrigin()}/stand-in/viewer?say=${encodeURIComponent(JSON.stringify(say))}#${fragment}`;

const cloud = { id: "cloud-1", name: "Vorn's computer", kind: "cloud", platform: "linux", state: "online", useAllowed: true };
const desk = { id: "desk-1", name: "Desk", kind: "personal", platform: "macos", state: "awake", useAllowed: true };
const tv = { id: "tv-1", name: "Living room", kind: "personal", platform: "androidtv", state: "online", useAllowed: true, online: false };

async function open(page: Page, harness: { address(p: string): string }, route: unknown) {
  await page.goto(harness.address(`/gallery/screens.html?route=${encodeURIComponent(JSON.stringify(route))}`));
}

const routeOf = async (page: Page) => JSON.parse((await page.locator("[data-route]").getAttribute("data-route"))!) as Record<string, unknown>;
const calls = async (control: ScenarioControl, name: string) =>
  (await control.requests()).filter((r) => r.path.includes(name));
const viewer = (page: Page): FrameLocator => page.frameLocator("iframe[title=\"Vorn's computer\"]").first();
const heard = (page: Page) => viewer(page).locator("#heard li");
async function viewerSays(page: Page, message: unknown) {
  const frame = page.frames().find((f) => f.url().startsWith(viewerOrigin()));
  if (!frame) throw new Error("no viewer frame");
  await frame.evaluate((m) => (globalThis as unknown as { say(m: unknown): void }).say(m), message);
}

async function axe(page: Page) {
  const result = await new AxeBuilder({ page }).disableRules(["region"]).analyze();
  expect(result.violations.map((v) => v.id)).toEqual([]);
}

test.describe("devices", () => {
  test("rows with where and state; a row opens the device; Pair device opens the add steps", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.answer("vorn.devices.state", { computers: [cloud, { ...desk, useAllowed: false }, tv] });
    await open(page, harness, { name: "computer" });
    const rows = page.getByRole("button", { name: /Vorn's computer|Desk|Living room/ });
    await expect(rows).toHaveText([/Vorn's computerIn the cloudConnected/, /DeskYour MacOff for Vorn/, /Living roomYour TVConnected/]);
    await axe(page);
    await harness.screen(page, "devices-list");
    await page.getByRole("button", { name: "Pair device" }).click();
    expect(await routeOf(page)).toEqual({ name: "add", step: "choose" });
  });

  test("a failed device state shows its row; Try again reads again", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.fail("vorn.devices.state", "CONFLICT", "down", 2);
    await open(page, harness, { name: "computer" });
    await expect(page.getByText("Couldn't load your devices.")).toBeVisible();
    await control.answer("vorn.devices.state", { computers: [desk] });
    await page.getByRole("button", { name: "Try again" }).click();
    await expect(page.getByRole("button", { name: /Desk/ })).toBeVisible();
  });
});

test.describe("this computer", () => {
  const status = (over: Record<string, unknown>, settings: Record<string, unknown> = {}) => ({
    noun: "Mac", asks: true, shop: null, permissions: { screen: true, input: false }, agent: { running: true, connected: true },
    paused: false, settings: { shop: null, computer_id: null, folders: [], terminal: false, apps: null, paused: false,
      share_internet: false, ...settings }, doing: null, update: null, mic: null, internet: { carried: [] }, ...over,
  });

  test("unpaired: the Add this Mac card", async ({ page, context, harness }, info) => {
    await scenarioFor(context, info);
    await harness.shell(page, { label: "main", answers: { status: { value: status({}) } } });
    await open(page, harness, { name: "computer" });
    await expect(page.getByRole("heading", { name: "This Mac" })).toBeVisible();
    await expect(page.getByText("Let Vorn use this Mac too")).toBeVisible();
    await expect(page.getByRole("button", { name: "Add this Mac" })).toBeVisible();
  });

  test("paired and paused: the bar, Resume and its failure; the use card's line", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.answer("vorn.devices.state", { computers: [{ ...desk, id: "computer-1" }] });
    await harness.shell(page, { label: "main", answers: { status: { value: status({ paused: true }, { computer_id: "computer-1", paused: true }) },
      resume: { error: "no" } } });
    await open(page, harness, { name: "computer" });
    await expect(page.getByText("Paused: Vorn can't use this Mac until you resume it")).toBeVisible();
    await expect(page.getByText("Let it click and type below, then it can work here")).toBeVisible();
    await expect(page.getByRole("switch", { name: "Vorn can use this Mac" })).toHaveAttribute("aria-checked", "true");
    await harness.screen(page, "this-computer-paused");
    await axe(page);
    await page.getByRole("button", { name: "Resume" }).click();
    await expect(page.getByText("Couldn't resume Vorn. Try again.")).toBeVisible();
    expect((await fixtureState(page)).calls.filter((c) => c.command === "resume")).toHaveLength(1);
  });
});

test.describe("one device's screen", () => {
  test("the viewer hears held, its messages count only from its own frame and origin, and displays are picked", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.answer("vorn.devices.state", { computers: [cloud] });
    // The viewer speaks as soon as its script runs, before its frame has loaded.
    const link = viewerUrl("c=one", [{ vorn: "displays", displays: [1, 2], shown: 1 }]);
    await control.answer("vorn.computer.screen", { url: link, expiresAt: new Date(Date.now() + 600_000) });
    await open(page, harness, { name: "computer", id: "cloud-1" });
    await expect(page.getByRole("heading", { name: "Vorn's computer" })).toBeVisible();
    await expect(heard(page).first()).toHaveText(JSON.stringify({ vorn: "held", screen: true, windows: [] }));
    await expect(page.getByRole("button", { name: /^Display/ })).toHaveText(["Display 1", "Display 2"]);
    const src = await page.locator("iframe[title=\"Vorn's computer\"]").getAttribute("src");
    expect(src).toBe(`${link}&held=screen&words=app`);

    // Another window, or the page itself, cannot speak for the viewer.
    await page.evaluate(() => window.postMessage({ vorn: "connection", state: "refused", why: "forged" }, "*"));
    await page.evaluate(() => window.postMessage({ vorn: "displays", displays: [1, 2, 3] }, "*"));
    await viewerSays(page, { vorn: "displays", displays: [1, 2], shown: 1 });
    await expect(page.getByRole("button", { name: /^Display/ })).toHaveText(["Display 1", "Display 2"]);
    await expect(page.getByText("forged")).toHaveCount(0);
    await page.getByRole("button", { name: "Display 2" }).click();
    await expect(heard(page).last()).toHaveText(JSON.stringify({ vorn: "display", id: 2 }));
    await viewerSays(page, JSON.stringify({ vorn: "connection", state: "reconnecting" }));
    await expect(page.getByText("Reconnecting…")).toBeVisible();
    await viewerSays(page, { vorn: "connection", state: "refused" });
    await expect(page.getByText("This screen can't be shown right now.")).toBeVisible();
    await viewerSays(page, { vorn: "connection", state: "live" });
    await expect(page.getByText("This screen can't be shown right now.")).toHaveCount(0);
    await harness.screen(page, "device-with-viewer");
    await axe(page);
  });

  test("full window: the small view gives way; only Take over passes input; Tab steps displays while watching; Esc closes", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.answer("vorn.devices.state", { computers: [cloud] });
    await control.answer("vorn.computer.screen", { url: viewerUrl(), expiresAt: new Date(Date.now() + 600_000) });
    await open(page, harness, { name: "computer", id: "cloud-1" });
    await expect(heard(page)).toHaveCount(1);
    await viewerSays(page, { vorn: "displays", displays: [1, 2], shown: 1 });
    await page.getByRole("button", { name: "Watch full screen" }).click();
    const full = page.getByRole("dialog", { name: "Vorn's computer" });
    await expect(full).toBeVisible();
    await expect(page.locator("[data-empty-screen]")).toHaveCount(1);
    await expect(page.locator("iframe[title=\"Vorn's computer\"]")).toHaveCount(1);
    await expect(full.locator("iframe")).toHaveAttribute("inert", "");
    await expect(heard(page).first()).toBeAttached();
    // The viewer's word crosses to the page as a message, which the page may
    // read after a key pressed next: the keys wait until the page shows it.
    await viewerSays(page, { vorn: "displays", displays: [1, 2], shown: 2 });
    await expect(full.getByRole("button", { name: "Display 2" })).toHaveAttribute("aria-pressed", "true");
    await page.keyboard.press("Tab");
    await expect(heard(page).last()).toHaveText(JSON.stringify({ vorn: "display", id: 1 }));
    await page.keyboard.press("Shift+Tab");
    await expect(heard(page).last()).toHaveText(JSON.stringify({ vorn: "display", id: 2 }));
    await page.keyboard.press("Escape");
    await expect(full).toHaveCount(0);
    await expect(page.locator("[data-empty-screen]")).toHaveCount(0);
    await page.getByRole("button", { name: "Take over" }).click();
    await expect(full.locator("iframe")).not.toHaveAttribute("inert", "");
    await full.getByRole("button", { name: "Give it back to Vorn" }).click();
    await expect(full).toHaveCount(0);
  });

  test("the link is asked again 7 min before a 10 min expiry, on focus, and a same-page change replaces the frame's location", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await page.clock.install({ time: new Date("2026-12-28T10:00:00Z") });
    await control.answer("vorn.devices.state", { computers: [cloud] });
    await control.answer("vorn.computer.screen", { url: viewerUrl("c=one&k=1"), expiresAt: new Date("2026-12-28T10:10:00Z") });
    await open(page, harness, { name: "computer", id: "cloud-1" });
    await expect(heard(page)).toHaveCount(1);
    expect(await calls(control, "vorn.computer.screen")).toHaveLength(1);
    await control.answer("vorn.computer.screen", { url: viewerUrl("c=one&k=2"), expiresAt: new Date("2026-12-28T10:20:00Z") });
    await page.clock.runFor(6 * 60_000 + 50_000);
    expect(await calls(control, "vorn.computer.screen")).toHaveLength(1);
    await page.clock.runFor(11_000);
    await expect.poll(async () => (await calls(control, "vorn.computer.screen")).length).toBe(2);
    await expect(viewer(page).locator("#where")).toHaveText("#c=one&k=2&held=screen&words=app");
    await expect(page.locator("iframe[title=\"Vorn's computer\"]")).toHaveAttribute("data-load", "1");
    await expect(heard(page)).toHaveCount(1);

    // A new page identity reloads the frame with a new load number.
    await control.answer("vorn.computer.screen", { url: viewerUrl("c=two"), expiresAt: new Date("2026-12-28T10:30:00Z") });
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await expect(page.locator("iframe[title=\"Vorn's computer\"]")).toHaveAttribute("data-load", "2");
    await expect(viewer(page).locator("#where")).toHaveText("#c=two&held=screen&words=app");
    expect(await calls(control, "vorn.computer.screen")).toHaveLength(3);
  });

  test("a viewer not loaded within 20 s offers Try again, which loads it anew; a new load forgets what the earlier one said", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await page.clock.install({ time: new Date("2026-12-28T10:00:00Z") });
    await control.answer("vorn.devices.state", { computers: [cloud] });
    await control.answer("vorn.computer.screen", { url: viewerUrl("c=one"), expiresAt: new Date("2026-12-28T11:00:00Z") });
    // The first load of the viewer never answers.
    let first = true;
    await page.route("**/stand-in/viewer**", async (route) => {
      if (first) { first = false; return; }
      await route.continue();
    });
    await open(page, harness, { name: "computer", id: "cloud-1" });
    await expect(page.getByRole("status", { name: "Showing its screen" })).toBeVisible();
    await page.clock.runFor(19_000);
    await expect(page.getByText("Couldn't load its screen.")).toHaveCount(0);
    await page.clock.runFor(1_100);
    await expect(page.getByText("Couldn't load its screen.")).toBeVisible();
    await page.getByRole("button", { name: "Try again" }).click();
    const frame = page.locator("iframe[title=\"Vorn's computer\"]");
    await expect(frame).toHaveAttribute("data-load", "2");
    await expect(heard(page).first()).toHaveText(JSON.stringify({ vorn: "held", screen: true, windows: [] }));
    await expect(page.getByText("Couldn't load its screen.")).toHaveCount(0);

    // What this load said goes with it: a new page identity loads afresh, without the refusal.
    await viewerSays(page, { vorn: "connection", state: "refused", why: "Asleep for now." });
    await expect(page.getByText("Asleep for now.")).toBeVisible();
    await control.answer("vorn.computer.screen", { url: viewerUrl("c=two"), expiresAt: new Date("2026-12-28T11:00:00Z") });
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await expect(frame).toHaveAttribute("data-load", "3");
    await expect(viewer(page).locator("#where")).toHaveText("#c=two&held=screen&words=app");
    await expect(page.getByText("Asleep for now.")).toHaveCount(0);
  });

  test("a personal computer Vorn doesn't hold shows nothing; an asleep one waits with Wake screen, failing after 60 s", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await page.clock.install({ time: new Date("2026-12-28T10:00:00Z") });
    await control.answer("vorn.devices.state", { computers: [{ ...desk, state: "asleep" }] });
    await control.answer("vorn.computer.inUse", { screen: false, windows: [] });
    await open(page, harness, { name: "computer", id: "desk-1" });
    await expect(page.getByRole("switch", { name: "Vorn can use Desk" })).toBeVisible();
    await expect(page.locator("[data-device-screen]")).toHaveCount(0);
    await control.answer("vorn.computer.inUse", { screen: false, windows: [{ id: "w1" }] });
    await page.clock.runFor(3_100);
    await expect(page.getByText("Desk is asleep. It wakes when Vorn needs it.")).toBeVisible();
    await page.getByRole("button", { name: "Wake screen" }).click();
    await expect.poll(async () => (await calls(control, "vorn.computer.wake")).length).toBe(1);
    const before = (await calls(control, "vorn.devices.state")).length;
    await page.clock.runFor(2_100);
    await expect.poll(async () => (await calls(control, "vorn.devices.state")).length).toBeGreaterThan(before);
    await page.clock.runFor(58_000);
    await expect(page.getByText("It didn't wake. Try again in a moment.")).toBeVisible();
  });

  test("a hold that empties keeps the viewer 20 s", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await page.clock.install({ time: new Date("2026-12-28T10:00:00Z") });
    await control.answer("vorn.devices.state", { computers: [desk] });
    await control.answer("vorn.computer.inUse", { screen: false, windows: [{ id: "w 1" }] });
    await control.answer("vorn.computer.screen", { url: viewerUrl(), expiresAt: new Date("2026-12-28T11:00:00Z") });
    await open(page, harness, { name: "computer", id: "desk-1" });
    await expect(heard(page).first()).toHaveText(JSON.stringify({ vorn: "held", screen: false, windows: ["w 1"] }));
    await expect(page.locator("iframe[title=\"Vorn's computer\"]")).toHaveAttribute("src", /&held=w%201&words=app$/);
    await control.answer("vorn.computer.inUse", { screen: false, windows: [] });
    await page.clock.runFor(3_100);
    await page.clock.runFor(15_000);
    await expect(page.locator("[data-device-screen]")).toHaveCount(1);
    await page.clock.runFor(6_000);
    await expect(page.locator("[data-device-screen]")).toHaveCount(0);
  });
});

test.describe("internet and the router page", () => {
  const profile = ["[Interface]", "PrivateKey = aGVsbG8=", "Address = 10.0.0.2/32, fd00::2/128", "",
    "[Peer]", "PublicKey = d29ybGQ=", "Endpoint = home.example.net:51820"].join("\n");

  test("a failed choice is put back with its message; the router page reads a profile and connects with it", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.answer("vorn.devices.state", { computers: [cloud] });
    await control.answer("vorn.devices.internet", { choice: "fleet", router: false, state: null,
      options: [{ id: "desk-1", name: "Desk", platform: "macos" }] });
    await control.fail("vorn.devices.setInternet", "CONFLICT", "no", 1);
    await open(page, harness, { name: "computer", id: "cloud-1" });
    await page.getByRole("radio", { name: /^Desk/ }).click();
    await expect(page.getByText("That change didn't go through. Try again.")).toBeVisible();
    await expect(page.getByRole("radio", { name: /^Vorn's/ })).toHaveAttribute("aria-checked", "true");
    await expect(page.getByText("Through this Mac's internet, while it's awake.")).toBeVisible();

    await page.getByRole("radio", { name: /^Your router/ }).click();
    await expect(page.getByRole("heading", { name: "Your router", exact: true })).toBeVisible();
    await expect(page.getByRole("button", { name: "Connect" })).toBeDisabled();
    await page.getByLabel("The router's profile").setInputFiles({ name: "vorn.conf", mimeType: "text/plain",
      buffer: Buffer.from(`${profile}\n[Peer]\n`) });
    await expect(page.getByText("That isn't a WireGuard profile Vorn can use. Save the Vorn client's profile from your router again.")).toBeVisible();
    await page.getByLabel("The router's profile").setInputFiles({ name: "vorn.conf", mimeType: "text/plain", buffer: Buffer.from(profile) });
    await expect(page.locator("[data-profile=endpoint]")).toHaveText("home.example.net:51820");
    await expect(page.locator("[data-profile=address]")).toHaveText("10.0.0.2");
    await harness.screen(page, "router-page");
    await axe(page);
    await control.fail("vorn.devices.setInternet", "BAD_REQUEST", "The router didn't answer.", 1);
    await page.getByRole("button", { name: "Connect" }).click();
    await expect(page.getByText("The router didn't answer.")).toBeVisible();
    await page.getByRole("button", { name: "Connect" }).click();
    await expect(page.getByRole("heading", { name: "Internet" })).toBeVisible();
    const sent = (await calls(control, "vorn.devices.setInternet")).map((r) => r.body).at(-1)!;
    expect(sent).toContain("home.example.net:51820");
    expect(sent).toContain("\"choice\":\"router\"");
  });
});

test.describe("adding a device", () => {
  test("the TV steps: the code, the claim's errors, waiting for the TV, the name", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await page.clock.install({ time: new Date("2026-12-28T10:00:00Z") });
    await control.answer("vorn.devices.state", { computers: [desk] });
    await open(page, harness, { name: "add", step: "choose" });
    await harness.screen(page, "add-choose");
    await axe(page);
    await page.getByRole("button", { name: /^TV/ }).click();
    await harness.screen(page, "add-tv");
    await page.getByRole("button", { name: "Type the code" }).click();
    const code = page.getByLabel("Code");
    await expect(code).toBeFocused();
    await code.pressSequentially("k7q-4pm");
    await expect(page.getByRole("button", { name: "Continue" })).toBeEnabled();
    await code.fill("k7q-4");
    await expect(code).toHaveValue("K7Q 4");
    await expect(page.getByRole("button", { name: "Continue" })).toBeDisabled();
    await code.fill("k7q-4pm9");
    await expect(code).toHaveValue("K7Q 4PM");
    await harness.screen(page, "add-tv-code");
    await axe(page);
    await control.fail("vorn.devices.claim", "BAD_REQUEST", "That code has expired.", 1);
    await page.getByRole("button", { name: "Continue" }).click();
    await expect(page.getByText("That code has expired.")).toBeVisible();
    await control.fail("vorn.devices.claim", "CONFLICT", "internal words", 1);
    await page.getByRole("button", { name: "Continue" }).click();
    await expect(page.getByText("That didn't go through. Try again.")).toBeVisible();
    await control.answer("vorn.devices.state", { computers: [desk, tv] });
    await page.getByRole("button", { name: "Continue" }).click();
    await expect(page.getByText("Living room is yours")).toBeVisible();
    expect(await routeOf(page)).toEqual({ name: "add", step: "tv-allow", id: "tv-1" });
    await harness.screen(page, "add-tv-allow");
    await axe(page);
    await control.answer("vorn.devices.state", { computers: [desk, { ...tv, online: true }] });
    await page.clock.runFor(4_100);
    await expect(page.getByLabel("Name")).toHaveValue("Living room");
    await harness.screen(page, "add-tv-done");
    await axe(page);
    await page.getByRole("button", { name: "Done" }).click();
    expect(await routeOf(page)).toEqual({ name: "you" });
    expect(await calls(control, "vorn.devices.rename")).toHaveLength(0);
    expect((await calls(control, "vorn.devices.claim")).at(-1)!.body).toContain("K7Q 4PM");
  });

  test("the computer step names the first personal device that appears after the first reading", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await page.clock.install({ time: new Date("2026-12-28T10:00:00Z") });
    await control.answer("vorn.devices.state", { computers: [desk] });
    await open(page, harness, { name: "add", step: "computer" });
    await expect(page.getByText("robin@example.com")).toBeVisible();
    await expect(page.getByText("Waiting for it to sign in").last()).toBeVisible();
    await harness.screen(page, "add-computer");
    await axe(page);
    await control.answer("vorn.devices.state", { computers: [desk, cloud, { ...desk, id: "lap-1", name: "Laptop" }] });
    await page.clock.runFor(4_100);
    await expect(page.getByText("Laptop is yours now.")).toBeVisible();
    await page.getByRole("button", { name: "Done" }).click();
    expect(await routeOf(page)).toEqual({ name: "you" });
  });
});
