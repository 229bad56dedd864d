// Replies and their outputs in the conversation, against the fixture shell (or
// a plain browser) and the stand-in service: markdown blocks and the outputs
// found in them, the output kinds, links that may and may not open, the
// access card's controls.
import AxeBuilder from "../harness/axe";
import type { Page } from "@playwright/test";
import { fixtureState, script, test, expect } from "../harness/test";
import type { FixtureConfig } from "../harness/fixture-shell";
import { scenarioFor, type ScenarioControl } from "../service/control_client";

type Harness = { shell(p: Page, c: FixtureConfig): Promise<void>; address(p: string): string; screen(p: Page, n: string): Promise<unknown> };

const start = Date.parse("2026-12-28T09:00:00.000Z");
let seq = 0;
function message(direction: "inbound" | "outbound", text: string, output: unknown = null) {
  const at = seq++;
  return { id: `r${at}`, direction, source: direction === "inbound" ? "owner" : "reply", text, output, trace: null, hasImage: false,
    failed: false, imageUrl: null, recordedAt: new Date(start + at * 60_000).toISOString() };
}

const kStatus = (screen: boolean, terminal = false) => ({
  noun: "Mac", asks: false, shop: "shop-1", permissions: { screen, input: true }, agent: { running: true, connected: true }, paused: false,
  settings: { shop: "shop-1", computer_id: "computer-1", folders: [], terminal, apps: null, paused: false, share_internet: false },
  doing: null, update: null, mic: null, internet: { carried: [] },
});

async function open(page: Page, harness: Harness, inShell = true, config: Partial<FixtureConfig> = {}) {
  if (inShell) await harness.shell(page, { label: "main", ...config });
  await page.addInitScript(() => {
    if (sessionStorage.getItem("test.seeded")) return;
    sessionStorage.setItem("test.seeded", "1");
    localStorage.setItem("vorn.setUpMac.done", "1");
    localStorage.setItem("vorn.firstPlan.user-1", "1");
    localStorage.setItem("vorn.chat.panel", "0");
  });
  await page.goto(harness.address("/gallery/window.html"));
  await expect(page.locator("[data-screen=chat]")).toBeVisible();
}

const kReply = [
  "Here is what I found.",
  "",
  "**Sources:**",
  "",
  "- [Timetable](https://www.rail.example/times) – the winter timetable",
  "- Fares: https://fares.example/a",
  "- https://www.seats.example/map",
  "",
  "Options, in order:",
  "",
  "1. **Fast:** the 9:40, *direct*",
  "2. **Cheap.** the 11:10 with a change",
  "",
  "| Train | Price |",
  "|---|---|",
  "| 9:40 | €40 |",
  "| 11:10 |",
  "",
  "```",
  "seat = 14A",
  "```",
  "",
  "<img src=x onerror=alert(1)>",
  "",
  "Don't [click this](javascript:alert(1)) or [this](data:text/html,<script>alert(1)</script>).",
  "",
  "• one line",
  "• another",
].join("\n");

const kOutputs = [
  { kind: "chart", title: "Fares by month", chartKind: "bar", format: "currency", categories: ["Jan", "Feb", "Mar"],
    series: [{ name: "2026", data: [40, 52.5, 61] }, { name: "2025", data: [38, 50, 58] }] },
  { kind: "chart", title: "Trips", series: [{ data: [3, 5, 4, 6], xValues: ["W1", "W2", "W3", "W4"] }] },
  { kind: "chart", title: "Load", chartKind: "area", format: "percent", series: [{ data: [0.2, 0.5, 0.4] }] },
  { kind: "chart", title: "Spend", chartKind: "donut", format: "currency", categories: ["Rail", "Bus", "None"], series: [{ data: [60, 40, 0] }] },
  { kind: "links", title: "Read more", links: [{ url: "data:text/html,<script>alert(1)</script>", title: "Sneaky" },
    { url: "https://www.news.example/story", title: "The story", note: "from today" }] },
  { kind: "files", title: "Tickets", items: [{ name: "ticket.pdf", folder: false, bytes: 2048, source: { from: "storage", key: "k1" } }] },
  { kind: "tasks", title: "Related", tasks: ["t-1", "t-gone"] },
  { kind: "needsAccess", what: "location" },
];

async function withReplies(control: ScenarioControl) {
  seq = 0;
  await control.thread([message("inbound", "Find me a train"), message("outbound", kReply),
    ...kOutputs.map((o) => message("outbound", "", o))]);
}

test.describe("replies", () => {
  test("markdown blocks and the outputs in them; every output kind; axe clean", async ({ page, context, harness }, info) => {
    await withReplies(await scenarioFor(context, info));
    await page.setViewportSize({ width: 1100, height: 2400 });
    await open(page, harness);
    const reply = page.locator("[data-reply]").filter({ hasText: "Here is what I found." });
    await expect(reply).toBeVisible();
    const links = reply.locator("[data-output=links]");
    await expect(links.getByRole("heading", { name: "Sources" })).toBeVisible();
    await expect(links).toContainText("3 links");
    await expect(links.getByRole("link")).toHaveText([
      "Timetablerail.example. the winter timetable", "Faresfares.example", "seats.exampleseats.example"]);
    const cards = reply.locator("[data-output=cards]");
    await expect(cards).toContainText("2 items");
    await expect(cards.locator("li")).toHaveText(["1. Fastthe 9:40, direct", "2. Cheapthe 11:10 with a change"]);
    const table = reply.locator("[data-output=table]");
    await expect(table.locator("th")).toHaveText(["Train", "Price"]);
    await expect(table.locator("tbody tr").nth(1).locator("td")).toHaveText(["11:10", ""]);
    await expect(reply.getByText("seat = 14A")).toBeVisible();
    await expect(reply.getByText("<img src=x onerror=alert(1)>")).toBeVisible();
    await expect(reply.locator("img")).toHaveCount(0);
    await expect(reply.getByText("one line")).toBeVisible();

    const charts = page.locator("[data-output=chart]");
    await expect(charts).toHaveCount(4);
    await expect(page.locator("[data-chart=bar] [data-guide]")).toHaveText(["€0", "€30.5", "€61"]);
    await expect(page.locator("[data-chart=line] [data-category]")).toHaveText(["W1", "W2", "W3", "W4"]);
    await expect(page.locator("[data-chart=area] [data-category]")).toHaveText(["#1", "#2", "#3"]);
    await expect(page.locator("[data-chart=donut] li")).toHaveText(["Rail: €60", "Bus: €40"]);
    await expect(page.locator("[data-output=files]")).toContainText("1 item");
    const tasks = page.locator("[data-output=tasks]");
    await expect(tasks).toContainText("1 task");
    await expect(tasks.getByRole("button")).toHaveText(["Weekly reportwriting the summary"]);
    await expect(page.locator("[data-output=needsAccess]")).toContainText("In Vorn on your phone: You › Where you are");

    for (const scheme of ["dark", "light"] as const) {
      await page.emulateMedia({ colorScheme: scheme });
      await harness.screen(page, `replies-${scheme}`);
      const results = await new AxeBuilder({ page }).include("[data-screen=chat]").withTags(["wcag2a", "wcag2aa"]).analyze();
      expect(results.violations.map((v) => v.id)).toEqual([]);
    }
    await tasks.getByRole("button").click();
    await expect(page.locator("[data-screen=task]")).toBeVisible();
  });

  for (const inShell of [true, false]) {
    test(`script and data addresses are text ${inShell ? "in the shell" : "in a browser"}; web addresses open ${inShell ? "through open_link" : "in a new tab"}`,
      async ({ page, context, harness }, info) => {
        const control = await scenarioFor(context, info);
        await withReplies(control);
        if (!inShell) await control.accounts([{ userId: "user-1", email: "a@example.com" }], [0], 0);
        await page.setViewportSize({ width: 1100, height: 2400 });
        const dialogs: string[] = [];
        page.on("dialog", (d) => { dialogs.push(d.message()); void d.dismiss(); });
        await open(page, harness, inShell);
        const reply = page.locator("[data-reply]").filter({ hasText: "Here is what I found." });
        await expect(reply.getByText("click this")).toBeVisible();
        await reply.getByText("click this").click();
        await expect(reply.getByText("click this")).toContainText("Don't click this or this.");
        await page.locator("[data-output=links]").filter({ hasText: "Sneaky" }).getByText("Sneaky").click();
        const hrefs = await page.locator("a[href]").evaluateAll((all) => all.map((a) => a.getAttribute("href")!));
        expect(hrefs.filter((h) => !/^https?:|^mailto:/.test(h))).toEqual([]);
        for (const rel of await page.locator("[data-reply] a, [data-output] a").evaluateAll((all) => all.map((a) => [a.getAttribute("rel"), a.getAttribute("target")]))) {
          expect(rel).toEqual(["noopener noreferrer", "_blank"]);
        }
        if (inShell) {
          await page.locator("[data-output=links]").getByRole("link", { name: /The story/ }).click();
          await expect.poll(async () => (await fixtureState(page)).calls.filter((c) => c.command === "open_link").map((c) => c.args))
            .toEqual([{ url: "https://www.news.example/story" }]);
        } else {
          const opened = context.waitForEvent("page");
          await page.locator("[data-output=links]").getByRole("link", { name: /The story/ }).click();
          const tab = await opened;
          expect(await tab.evaluate(() => window.opener)).toBeNull();
          await tab.close();
        }
        expect(dialogs).toEqual([]);
      });
  }
});

test.describe("tasks outputs", () => {
  test("tasks the list doesn't know show nothing; a failed read says so and tries again", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    seq = 0;
    await control.thread([message("inbound", "What's on?"), message("outbound", "", { kind: "tasks", title: "Gone", tasks: ["nope-1", "nope-2"] }),
      message("outbound", "", { kind: "tasks", title: "Mine", tasks: ["t-1"] }), message("outbound", "done")]);
    await control.fail("vorn.tasks", "BAD_REQUEST", "down", 4);
    await open(page, harness);
    const failed = page.locator("[data-output=tasks][role=alert]");
    await expect(failed.first()).toContainText("Couldn't load these tasks.", { timeout: 10_000 });
    await failed.first().getByRole("button", { name: "Try again" }).click();
    await expect(page.locator("[data-output=tasks]")).toHaveCount(1, { timeout: 10_000 });
    await expect(page.locator("[data-output=tasks]")).toContainText("Mine");
    await expect(page.locator("[data-output=tasks]")).toContainText("1 task");
  });
});

test.describe("the access card", () => {
  test("screen on this computer: Allow asks and opens the settings, then Reopen Vorn", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.answer("vorn.devices.state", { computers: [{ id: "computer-1", useAllowed: true, name: "Studio" }] });
    seq = 0;
    await control.thread([message("inbound", "Look at my screen"), message("outbound", "", { kind: "needsAccess", what: "screen", on: "computer-1" })]);
    await open(page, harness, true, { answers: { status: { value: kStatus(false) } } });
    const card = page.locator("[data-output=needsAccess]");
    await expect(card.getByRole("heading")).toHaveText("Vorn can't see Studio's screen");
    await expect(card).toContainText("Screen Recording is off for Vorn in macOS");
    await card.getByRole("button", { name: "Allow" }).click();
    await expect(card.getByRole("button", { name: "Reopen Vorn" })).toBeVisible();
    await expect(card).toContainText("Allowed it? macOS turns it on when Vorn reopens");
    const order = (await fixtureState(page)).calls.map((c) => c.command).filter((c) => c === "ask_screen" || c === "open_settings");
    expect(order).toEqual(["ask_screen", "open_settings"]);
    expect((await fixtureState(page)).calls.find((c) => c.command === "open_settings")?.args).toEqual({ pane: "screen" });
    await harness.screen(page, "replies-access-screen");
  });

  test("the computer turned on from here shows at once; a refusal puts it back with the failure's text", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.answer("vorn.devices.state", { computers: [{ id: "pc-9", useAllowed: false, name: "Office PC" }] });
    await control.answer("vorn.devices.setUse", { computers: [{ id: "pc-9", useAllowed: true, name: "Office PC" }] });
    await control.fail("vorn.devices.setUse", "BAD_REQUEST", "down", 1);
    seq = 0;
    await control.thread([message("inbound", "Use the office PC"), message("outbound", "", { kind: "needsAccess", what: "computer", on: "pc-9" })]);
    await open(page, harness);
    const card = page.locator("[data-output=needsAccess]");
    await expect(card.getByRole("heading")).toHaveText("Vorn can't use Office PC");
    await card.getByRole("button", { name: "Turn on" }).click();
    await expect(card.getByRole("alert")).toHaveText("That didn't go through. Try again.");
    await expect(card.getByRole("button", { name: "Turn on" })).toBeVisible();
    await control.hold("vorn.devices.setUse");
    await card.getByRole("button", { name: "Turn on" }).click();
    await expect(card.getByText("On", { exact: true })).toBeVisible({ timeout: 500 });
    await control.answer("vorn.devices.state", { computers: [{ id: "pc-9", useAllowed: true, name: "Office PC" }] });
    await control.release("vorn.devices.setUse");
    const sets = async () => (await control.requests()).filter((r) => r.path.includes("vorn.devices.setUse"));
    await expect.poll(async () => (await sets()).length).toBe(2);
    expect((await sets()).at(-1)!.body).toContain('"pc-9"');
    expect((await sets()).at(-1)!.body).toContain('"allowed":true');
  });

  test("terminal on this computer turns on from here; folders open the folder dialog; another computer shows where to fix it", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    seq = 0;
    await control.thread([message("inbound", "Run it"), message("outbound", "", { kind: "needsAccess", what: "terminal", on: "computer-1" }),
      message("outbound", "", { kind: "needsAccess", what: "folders", on: "computer-1" }),
      message("outbound", "", { kind: "needsAccess", what: "input", on: "computer-2" })]);
    await open(page, harness, true, { answers: { status: { value: kStatus(true) }, set_terminal: { value: kStatus(true, true) },
      "plugin:dialog|open": { value: null } } });
    const terminal = page.locator("[data-output=needsAccess][data-what=terminal]");
    await expect(terminal.getByRole("heading")).toHaveText("Vorn can't run commands on your computer");
    await terminal.getByRole("button", { name: "Turn on" }).click();
    await script(page, "status", { value: kStatus(true, true) });
    await expect(terminal.getByText("On", { exact: true })).toBeVisible();
    expect((await fixtureState(page)).calls.filter((c) => c.command === "set_terminal").map((c) => c.args)).toEqual([{ on: true }]);
    const folders = page.locator("[data-output=needsAccess][data-what=folders]");
    await folders.getByRole("button", { name: "Choose folders" }).click();
    await expect.poll(async () => ((await fixtureState(page)).calls.find((c) => c.command === "plugin:dialog|open")?.args as
      { options?: { title?: string } } | undefined)?.options?.title).toBe("Folders Vorn may use");
    const other = page.locator("[data-output=needsAccess][data-what=input]");
    await expect(other).toContainText("On your computer: System Settings › Privacy and Security › Accessibility");
    await expect(other.getByRole("button")).toHaveCount(0);
  });
});
