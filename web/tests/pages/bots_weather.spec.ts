// The bots and weather sections, connecting a bot and adding a place: texts,
// icons, keeping and removing, the suggested username, and a search that waits
// 350 ms after the last key (on the page's clock).
import type { Page } from "@playwright/test";
import AxeBuilder from "../harness/axe";
import type { FixtureConfig } from "../harness/fixture-shell";
import { inEachScheme, test, expect } from "../harness/test";
import { scenarioFor, type ScenarioControl } from "../service/control_client";

type Harness = { shell(p: Page, c: FixtureConfig): Promise<void>; address(p: string): string };

const kBots = { bots: [
  { id: "b1", username: "RobinVornBot", stands: "live", groups: [
    { about: "g1", title: "Family", state: "in", addedBy: "Robin", kept: false },
    { about: "g2", title: "", state: "refused", addedBy: "", kept: false },
    { about: "g3", title: "Old club", state: "left", addedBy: "Sam", kept: false },
  ] },
  { id: "b2", username: "ShopBot", stands: "unreachable", groups: [] },
] };

const kPlaces = { max: 3, places: [
  { id: "p1", name: "Home", phone: false, area: "Bergen, Vestland, Norway", now: { temp: "4°", sky: "Cloudy", rainSoon: null } },
  { id: "p2", name: "Home", phone: true, area: "Oslo, Oslo, Norway", now: { temp: "2°", sky: "Clear", rainSoon: "Rain in 20 min" } },
  { id: "p3", name: "The shop", phone: false, area: "Trondheim, Norway" },
] };

async function openRoute(page: Page, harness: Harness, route: Record<string, unknown>, screen: string) {
  await harness.shell(page, { label: "main", answers: { push_opened: { value: route } } });
  await page.addInitScript(() => {
    localStorage.setItem("vorn.setUpMac.done", "1");
    localStorage.setItem("vorn.firstPlan.user-1", "1");
  });
  await page.goto(harness.address("/gallery/window.html"));
  await expect(page.locator(`[data-screen=${screen}]`)).toBeVisible();
}

const calls = async (control: ScenarioControl, name: string) => (await control.requests()).filter((r) => r.path.includes(name));

test.describe("bots and weather", () => {
  test("the sections: bots with their groups, places with their icons; axe clean in both schemes", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.answer("vorn.apps.bots", kBots);
    await control.answer("vorn.apps.weather", kPlaces);
    await page.emulateMedia({ colorScheme: "dark" });
    await page.goto(harness.address("/gallery/sections.html?scheme=preference"));
    await inEachScheme(page, async (scheme) => {
      const bot = page.getByRole("listitem", { name: "@RobinVornBot" });
      await expect(bot).toContainText("Live");
      await expect(page.getByRole("listitem", { name: "@ShopBot" })).toContainText("Telegram can't reach it right now");
      await expect(bot).toContainText("FamilyAdded by Robin");
      await expect(bot).toContainText("A groupSomeone added it. They aren't one of your people, so it left.");
      await expect(bot).toContainText("Old clubIt isn't in this group any more.");
      await expect(page.getByRole("switch")).toHaveCount(1);
      await expect(page.getByText("Keep a group, and Vorn keeps what anyone says there.", { exact: false })).toBeVisible();
      await expect(page.getByRole("button", { name: "Connect another bot" })).toBeVisible();
      const home = page.getByRole("listitem", { name: "Home" });
      await expect(home.nth(0).locator("[data-icon]")).toHaveAttribute("data-icon", "house");
      await expect(home.nth(1).locator("[data-icon]")).toHaveAttribute("data-icon", "arrow");
      await expect(home.nth(1)).toContainText("Follows your phone, now in Oslo, Oslo");
      await expect(home.nth(1)).toContainText("Rain in 20 min");
      await expect(page.getByRole("listitem", { name: "The shop" }).locator("[data-icon]")).toHaveAttribute("data-icon", "pin");
      await expect(page.getByRole("button", { name: "Add a place" })).toBeDisabled();
      await expect(page.getByText("Vorn watches at most 3 places. Remove one to add another.")).toBeVisible();
      await harness.screen(page, `bots-weather-${scheme}`);
      const results = await new AxeBuilder({ page }).withTags(["wcag2a", "wcag2aa"]).analyze();
      expect(results.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`)).toEqual([]);
    });
  });

  test("keeping a group, removing a bot and its failure; an account this Vorn doesn't use can't connect", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.answer("vorn.apps.bots", kBots);
    await page.goto(harness.address("/gallery/sections.html"));
    const reads = (await calls(control, "vorn.apps.bots")).length;
    await page.getByRole("switch", { name: "Keep what's said in Family" }).click();
    await expect.poll(async () => (await calls(control, "vorn.apps.keep")).map((r) => r.body)).toEqual([expect.stringContaining('"keep":true')]);
    await expect.poll(async () => (await calls(control, "vorn.apps.bots")).length).toBeGreaterThan(reads);
    await control.fail("vorn.apps.botRemove", "BAD_REQUEST", "no", 1);
    await page.getByRole("listitem", { name: "@ShopBot" }).getByRole("button", { name: "Remove" }).click();
    await expect(page.getByRole("alertdialog", { name: "Remove @ShopBot?" })).toBeVisible();
    await page.getByRole("alertdialog").getByRole("button", { name: "Remove" }).click();
    await expect(page.getByRole("alert")).toHaveText("That didn't go through. Try again.");
    await page.getByRole("button", { name: "Connect another bot" }).click();
    await expect(page.getByTestId("went")).toHaveText('{"name":"bot-connect","screen":"make"}');
    await page.goto(harness.address("/gallery/sections.html?usable=0"));
    await expect(page.getByText("Turn on this account for this Vorn to connect a bot.")).toBeVisible();
  });

  test("connecting a bot: the suggested username, the key, a refusal in the service's words, done", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.answer("vorn.vorns", { vorns: [{ id: "v-main", name: "Café 42 assistant", main: true, paused: false, organisation: null }], make: "yes" });
    await openRoute(page, harness, { name: "bot-connect", screen: "make" }, "bot-connect");
    await expect(page.getByText("Give it a name, and a username ending in bot, like Cafe42AssistantBot.")).toBeVisible();
    await harness.screen(page, "bot-connect-make");
    await page.getByRole("button", { name: "I have its key" }).click();
    const field = page.getByLabel("Its key");
    await expect(field).toBeFocused();
    await expect(page.getByRole("button", { name: "Connect" })).toBeDisabled();
    await field.fill("123:ABC");
    await control.fail("vorn.apps.botConnect", "BAD_REQUEST", "That key isn't a bot's key.", 1);
    await field.press("Enter");
    await expect(page.getByRole("alert")).toHaveText("That key isn't a bot's key.");
    await harness.screen(page, "bot-connect-key");
    await control.answer("vorn.apps.botConnect", { username: "CafeBot" });
    await page.getByRole("button", { name: "Connect" }).click();
    await expect(page.getByRole("heading", { name: "@CafeBot is connected" })).toBeVisible();
    await expect(page.getByText("What's sent to it reaches Café 42 assistant.")).toBeVisible();
    await harness.screen(page, "bot-connect-done");
  });

  test("adding a place: one character sends nothing, fast typing one search 350 ms after the last key", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await page.clock.install();
    await openRoute(page, harness, { name: "weather-add" }, "weather-add");
    // The page's clock stands still from here: only runFor moves it, however
    // long the keys take to arrive.
    await page.clock.pauseAt(new Date(Date.now() + 60_000));
    const search = page.getByRole("searchbox", { name: "Search for a place" });
    await search.pressSequentially("O");
    await page.clock.runFor(1_000);
    expect(await calls(control, "vorn.apps.weatherFind")).toEqual([]);
    await search.pressSequentially("slo");
    await page.clock.runFor(349);
    expect(await calls(control, "vorn.apps.weatherFind")).toEqual([]);
    await page.clock.runFor(2);
    // The search is out; its answer renders on the page's timers.
    await page.clock.resume();
    await expect(page.getByRole("option", { name: /^Oslo/ })).toBeVisible();
    const finds = await calls(control, "vorn.apps.weatherFind");
    expect(finds.map((r) => decodeURIComponent(r.url))).toEqual([expect.stringContaining('"query":"Oslo"')]);
    await page.getByRole("option", { name: /^Oslo/ }).click();
    await expect(page.getByRole("textbox", { name: "Call it" })).toHaveValue("Oslo");
    await page.getByRole("textbox", { name: "Call it" }).fill("Mum's");
    await harness.screen(page, "weather-add");
    await page.getByRole("button", { name: "Add Mum's" }).click();
    await expect.poll(async () => (await calls(control, "vorn.apps.weatherAdd")).map((r) => JSON.parse(r.body)["0"].json)).toEqual([
      { name: "Mum's", latitude: 59.91, longitude: 10.75, area: "Oslo, Oslo, Norway", zone: "Europe/Oslo" }]);
  });

  test("adding the phone's place, and a search that finds nothing", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await openRoute(page, harness, { name: "weather-add" }, "weather-add");
    await page.getByRole("searchbox", { name: "Search for a place" }).fill("Zzyzx");
    await expect(page.getByText('No place called "Zzyzx". Try its town and country.')).toBeVisible();
    await page.getByRole("option", { name: /^Where you are/ }).click();
    await expect(page.getByRole("textbox", { name: "Call it" })).toHaveValue("Where you are");
    await page.getByRole("button", { name: "Add Where you are" }).click();
    await expect.poll(async () => (await calls(control, "vorn.apps.weatherAdd")).map((r) => JSON.parse(r.body)["0"].json)).toEqual([
      { phone: true, name: "Where you are" }]);
  });
});
