// A Vorn's page and making a Vorn in the signed-in window, against the
// fixture shell and the stand-in service: renaming and its errors, the switch
// menu, the knowledge and cue cards, who can use a Vorn.
import AxeBuilder from "../harness/axe";
import type { Page } from "@playwright/test";
import { test, expect } from "../harness/test";
import type { FixtureConfig } from "../harness/fixture-shell";
import { scenarioFor, type ScenarioControl } from "../service/control_client";

type Harness = { shell(p: Page, c: FixtureConfig): Promise<void>; address(p: string): string; screen(p: Page, n: string): Promise<unknown> };

const kMain = { id: "v-main", name: "Vorn", main: true, paused: false, organisation: null };
const kWork = { id: "v-work", name: "Work", main: false, paused: false, organisation: { name: "Acme" } };
const kHome = { id: "v-home", name: "Home", main: false, paused: false, organisation: null };

/** Opens the main Vorn's page: straight at its route, or from the conversation's name button as a person does. */
async function openVornPage(page: Page, harness: Harness, control: ScenarioControl, make: string | null = "yes",
  vorns = [kMain, kWork, kHome], from: "route" | "chat" = "route") {
  await control.answer("vorn.vorns", make ? { vorns, make } : { vorns });
  await harness.shell(page, { label: "main", answers: from === "route" ? { push_opened: { value: { name: "settings" } } } : {} });
  await page.addInitScript(() => {
    localStorage.setItem("vorn.setUpMac.done", "1");
    localStorage.setItem("vorn.firstPlan.user-1", "1");
  });
  await page.goto(harness.address("/gallery/window.html"));
  if (from === "chat") {
    // The window's first paint parses the whole bundle: on busy cores that alone can pass the 3 s of an action.
    await expect(page.getByRole("button", { name: "Vorn, your main one, open its page" })).toBeVisible({ timeout: 10_000 });
    await page.getByRole("button", { name: "Vorn, your main one, open its page" }).click();
  }
  await expect(page.locator("[data-screen=settings]")).toBeVisible({ timeout: 10_000 });
}

const calls = async (control: ScenarioControl, name: string) =>
  (await control.requests()).filter((r) => r.path.startsWith("/api/trpc/") && r.path.slice(10).split(",").includes(name));

async function checkScreen(page: Page, harness: Harness, name: string) {
  for (const scheme of ["dark", "light"] as const) {
    await page.emulateMedia({ colorScheme: scheme });
    await harness.screen(page, `${name}-${scheme}`);
    const results = await new AxeBuilder({ page }).withTags(["wcag2a", "wcag2aa"]).analyze();
    expect(results.violations.map((v) => v.id)).toEqual([]);
  }
}

test.describe("renaming", () => {
  test("the name is cleaned and cut; only spaces cannot be saved; the same name closes with no call; a refusal's line by its code", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await openVornPage(page, harness, control, "yes", [kMain, kWork, kHome], "chat");
    const input = page.getByRole("textbox", { name: "Its name" });
    await test.step("cleaned and cut; only spaces cannot be saved; the same name closes with no call", async () => {
      await page.getByRole("button", { name: "Rename Vorn" }).click();
      await expect(input).toBeFocused();
      await input.fill("a".repeat(40));
      await expect(input).toHaveValue("a".repeat(32));
      await input.fill("     ");
      await expect(page.getByRole("button", { name: "Save" })).toBeDisabled();
      await input.fill("  Vorn ");
      await page.getByRole("button", { name: "Save" }).click();
      await expect(input).toBeHidden();
      expect(await calls(control, "vorn.rename")).toHaveLength(0);
      // Esc cancels.
      await page.getByRole("button", { name: "Rename Vorn" }).click();
      await input.press("Escape");
      await expect(input).toBeHidden();
      // A new name is sent cleaned, and the list is read again.
      await page.getByRole("button", { name: "Rename Vorn" }).click();
      await input.fill("  My   helper ");
      await input.press("Enter");
      await expect(input).toBeHidden();
      const sent = await calls(control, "vorn.rename");
      expect(sent).toHaveLength(1);
      expect(JSON.parse(sent[0]!.body)["0"].json).toEqual({ name: "My helper" });
    });
    // The same window serves: the list read again still names the main Vorn "Vorn".
    await test.step("a rename refused: the line by the service's code, the typed name kept", async () => {
      await page.getByRole("button", { name: "Rename Vorn" }).click();
      for (const [code, message, text] of [
        ["FORBIDDEN", "no", "Only its organisation's owner and admins can rename it."],
        ["BAD_REQUEST", "no", "Give it a name of 32 characters or fewer."],
        ["CONFLICT", "You already have a Vorn called Work.", "You already have a Vorn called Work."],
        ["PRECONDITION_FAILED", "no", "Couldn't rename it. Try again."],
      ] as const) {
        await control.fail("vorn.rename", code, message, 1);
        await input.fill(`Helper ${code}`);
        await page.getByRole("button", { name: "Save" }).click();
        await expect(page.getByRole("alert")).toHaveText(text);
        await expect(input).toHaveValue(`Helper ${code}`);
      }
    });
  });
});

test.describe("the switch menu", () => {
  test("Vorns with their status; the main one opens chat, another its conversation; Esc and the backdrop close it", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await openVornPage(page, harness, control);
    const opener = page.getByRole("button", { name: "Switch Vorn" });
    await opener.click();
    const menu = page.getByRole("menu", { name: "Your Vorns" });
    await expect(menu.getByRole("menuitemradio")).toHaveCount(3);
    await expect(menu.getByRole("menuitemradio", { name: /Vorn/ }).first()).toHaveAttribute("aria-checked", "true");
    await expect(menu.getByRole("menuitemradio", { name: /Work/ })).toContainText("Acme");
    await checkScreen(page, harness, "vorn-switch-menu");
    await page.keyboard.press("Escape");
    await expect(menu).toBeHidden();
    await expect(opener).toBeFocused();
    await opener.click();
    await page.getByRole("button", { name: "Close your Vorns" }).click({ position: { x: 5, y: 5 } });
    await expect(menu).toBeHidden();
    await opener.click();
    await menu.getByRole("menuitemradio", { name: /Home/ }).click();
    await expect(page.locator("[data-screen=vorn]")).toBeVisible();
  });

  for (const [make, check] of [
    ["full", async (page: Page) => {
      const add = page.getByRole("menuitem", { name: /Add a Vorn/ });
      await expect(add).toBeDisabled();
      await expect(add).toContainText("3 of 3. That's as many as there can be");
    }],
    ["mega", async (page: Page) => {
      await page.getByRole("menuitem", { name: /Add a Vorn/ }).click();
      await expect(page.locator("[data-screen=plan]")).toBeVisible();
    }],
    ["yes", async (page: Page) => {
      await page.getByRole("menuitem", { name: /Add a Vorn/ }).click();
      await expect(page.locator("[data-screen=new-vorn]")).toBeVisible();
    }],
  ] as const) {
    test(`make "${make}"`, async ({ page, context, harness }, info) => {
      const control = await scenarioFor(context, info);
      await openVornPage(page, harness, control, make);
      await page.getByRole("button", { name: "Switch Vorn" }).click();
      await check(page);
    });
  }

  test("without make there is no Add a Vorn; choosing the main Vorn opens chat", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await openVornPage(page, harness, control, null);
    await page.getByRole("button", { name: "Switch Vorn" }).click();
    await expect(page.getByRole("menuitem", { name: /Add a Vorn/ })).toHaveCount(0);
    await page.getByRole("menuitemradio").first().click();
    await expect(page.locator("[data-screen=chat]")).toBeVisible();
  });
});

test.describe("the page's parts", () => {
  test("the main Vorn: knowledge and cues, a failed part's card; no vault card without a vault holder", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.answer("vorn.profile", { apps: { orgs: [{ title: "Mail", accounts: [{ signInAgain: true }], connections: [] }] },
      computers: [{ id: "c1", name: "Laptop" }], notes: [], failed: ["notes"],
      watches: [{ id: "w", description: "d", failing: 2, events: [], runs: [], command: "x", task: null, bySubconscious: false,
        madeAt: new Date("2026-12-01T00:00:00Z") }] });
    await openVornPage(page, harness, control);
    await expect(page.getByText("Couldn't load Vorn's knowledge.")).toBeVisible();
    await expect(page.getByRole("button", { name: /Cues/ })).toContainText("1 cue, 1 stopped");
    await expect(page.getByRole("button", { name: /Apps/ })).toContainText("Sign in to Mail again");
    await expect(page.getByRole("button", { name: /Devices/ })).toContainText("Laptop");
    await test.step("without a vault holder (this window's agent is no Mac's) there is no vault card", async () => {
      await expect(page.locator("[data-screen=settings]").getByRole("button", { name: /^Apps/ })).toBeVisible();
      await expect(page.locator("[data-screen=settings]").getByRole("button", { name: /^Vault/ })).toHaveCount(0);
    });
    await checkScreen(page, harness, "vorn-page-main");
    await page.getByRole("button", { name: /Cues/ }).click();
    await expect(page.locator("[data-screen=watches]")).toBeVisible();
  });

  test("an organisation's Vorn: who can use it, ordered, with the owner's invite", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.answer("vorn.organisation.members", { members: [
      { userId: "u2", name: "Zed", email: "z@x", role: "member" },
      { userId: "u3", name: "Olga", email: "o@x", role: "owner" },
      { userId: "user-1", name: "Robin", email: "robin@example.com", role: "admin" },
    ] });
    await openVornPage(page, harness, control);
    await page.getByRole("button", { name: "Switch Vorn" }).click();
    await page.getByRole("menuitemradio", { name: /Work/ }).click();
    await page.getByRole("navigation").getByRole("button", { name: "Work, open its page" }).click();
    await expect(page.getByRole("heading", { name: "Who can use Work" })).toBeVisible();
    await expect(page.locator("li")).toHaveText([/Robin \(you\)Admin/, /OlgaOwner/, /ZedCan talk to it/]);
    await expect(page.getByText("Everyone in Acme can use it. Someone you invite to Acme can too.")).toBeVisible();
    await checkScreen(page, harness, "vorn-page-organisation");
    await page.getByRole("button", { name: "Invite or remove people" }).click();
    await expect(page.locator("[data-screen=organisation]")).toBeVisible();
  });

  test("a personal Vorn: only you, and stopping it asks first", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await openVornPage(page, harness, control);
    await page.getByRole("button", { name: "Switch Vorn" }).click();
    await page.getByRole("menuitemradio", { name: /Home/ }).click();
    await page.getByRole("navigation").getByRole("button", { name: "Home, open its page" }).click();
    await expect(page.getByText("Only you can use it.")).toBeVisible();
    await checkScreen(page, harness, "vorn-page-personal");
    await page.getByRole("button", { name: "Stop Home" }).click();
    const dialog = page.getByRole("alertdialog");
    await expect(dialog).toContainText("Stop Home?");
    await dialog.getByRole("button", { name: "Stop Home" }).click();
    await expect(page.locator("[data-screen=chat]")).toBeVisible();
    const sent = await calls(control, "vorn.stopVorn");
    expect(JSON.parse(sent[0]!.body)["0"].json).toEqual({ vorn: "v-home" });
  });
});

test.describe("making a Vorn", () => {
  test("Make it is disabled for only spaces; made, its conversation opens; errors by code", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await openVornPage(page, harness, control);
    await page.getByRole("button", { name: "Switch Vorn" }).click();
    await page.getByRole("menuitem", { name: /Add a Vorn/ }).click();
    const input = page.getByRole("textbox", { name: "Its name" });
    await expect(input).toBeFocused();
    await input.fill("   ");
    await expect(page.getByRole("button", { name: "Make it" })).toBeDisabled();
    await checkScreen(page, harness, "new-vorn");
    await control.fail("vorn.make", "CONFLICT", "You already have a Vorn called Juno.", 1);
    await input.fill(" Juno ");
    await page.getByRole("button", { name: "Make it" }).click();
    await expect(page.getByRole("alert")).toHaveText("You already have a Vorn called Juno.");
    await control.fail("vorn.make", "BAD_REQUEST", "x", 1);
    await page.getByRole("button", { name: "Make it" }).click();
    await expect(page.getByRole("alert")).toHaveText("Couldn't make it. Try again.");
    await page.getByRole("button", { name: "Make it" }).click();
    await expect(page.locator("[data-screen=vorn]")).toBeVisible();
    const made = await calls(control, "vorn.make");
    expect(JSON.parse(made.at(-1)!.body)["0"].json).toEqual({ name: "Juno" });
  });
});

const kDay = 86_400_000;

test.describe("knowledge and cues", () => {
  test("notes in order with their lines; an open note; telling Vorn it's wrong; an unknown note", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    const now = Date.now();
    const note = (name: string, over: Record<string, unknown>) => ({ name, text: `note ${name}`, about: "fact", always: false,
      keptAt: new Date(now - 3 * kDay), sources: [], ...over });
    await control.answer("vorn.notes", { notes: [
      note("plain", { keptAt: new Date(now - 2 * kDay) }),
      note("open-due", { due: true, sources: [{ id: "s1", by: "owner", text: "I need to call the bank", at: new Date(now - 2 * kDay) }] }),
      note("always", { always: true }),
      note("dated", { due: true, until: new Date(now + kDay) }),
    ], broken: [{ name: "book-a-table", why: "The site changed." }] });
    await control.answer("vorn.noteWrong", { notes: [note("plain", {})], broken: [] });
    await openVornPage(page, harness, control);
    await page.getByRole("button", { name: /Knowledge/ }).click();
    const rows = page.locator("[data-screen=knows] li button");
    await expect(rows).toHaveText([/note always/, /note dated.*By tomorrow/, /note open-due.*You said this 2 days ago/, /note plain.*Noted 2 days ago/]);
    await expect(page.getByRole("img", { name: "Vorn keeps this in mind in every conversation" })).toHaveCount(1);
    await expect(page.getByText("The site changed. Vorn will work it out again next time.")).toBeVisible();
    await expect(page.getByText("book a table")).toBeVisible();
    await checkScreen(page, harness, "knowledge");
    await rows.nth(2).click();
    const open = page.getByRole("article", { name: "The note" });
    await expect(open).toContainText("I need to call the bank");
    await expect(open).toContainText("hasn't needed it yet.");
    await checkScreen(page, harness, "knowledge-note");
    await open.getByRole("button", { name: "That's not right" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "It's not right" }).click();
    await expect(open).toBeHidden();
    await expect(rows).toHaveCount(1);
  });

  test("cues in sections with their lines; stopping one running thing disables every Stop until the call ends", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    const now = Date.now();
    const cue = (id: string, over: Record<string, unknown>) => ({ id, description: `cue ${id}`, failing: 0, events: [], runs: [],
      command: "check-mail --new", task: null, bySubconscious: false, madeAt: new Date(now - 20 * kDay), ...over });
    const running = (origin: string, over: Record<string, unknown>) => ({ origin, label: `thing ${origin}`, kind: "process",
      watch: false, since: new Date(now - 60_000), holder: null, ...over });
    await control.answer("vorn.watches", { watches: [
      cue("a", { events: [{ event: "m", title: "New mail" }, { event: "f", title: "New file" }, { event: "r", title: "Reminder" }] }),
      cue("b", { failing: 3 }),
    ], running: [running("p1", {}), running("p2", { kind: "call" }), running("p3", { watch: true, kind: "presence" })] });
    await control.answer("vorn.watchRunningStop", { watches: [cue("a", {})], running: [running("p2", { kind: "call" })] });
    await openVornPage(page, harness, control);
    await page.getByRole("button", { name: /Cues/ }).click();
    await expect(page.locator("[data-screen=watches]").getByRole("heading", { level: 2 })).toHaveText(["Stopped working", "Working", "Watching", "Running between turns"]);
    await expect(page.getByText("New mail, new file or reminder, none yet")).toBeVisible();
    await expect(page.getByText("Didn't work the last 3 times")).toBeVisible();
    await checkScreen(page, harness, "cues");
    await control.hold("vorn.watchRunningStop");
    await page.getByRole("button", { name: "Stop thing p1" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Stop it" }).click();
    await expect(page.getByRole("button", { name: "Stop thing p1" })).toBeDisabled();
    await expect(page.getByRole("button", { name: "End thing p2" })).toBeDisabled();
    await expect(page.getByRole("button", { name: "Stop thing p3" })).toBeDisabled();
    await control.release("vorn.watchRunningStop");
    await expect(page.getByRole("button", { name: "End thing p2" })).toBeEnabled({ timeout: 5_000 });
    await expect(page.getByRole("button", { name: "Stop thing p1" })).toHaveCount(0);
    await page.getByRole("button", { name: /cue a/ }).click();
    const open = page.getByRole("article", { name: "The cue" });
    await expect(open).toContainText("check-mail --new");
    await expect(open).toContainText("Vorn set this up on");
    await open.getByRole("button", { name: "Ask Vorn to change it" }).click();
    await expect(page.getByRole("textbox", { name: "Ask Vorn, or give it a job" })).toHaveValue('About "cue a": ');
  });

  test("a Vorn's devices: a switch per device, every switch disabled while one changes", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.answer("vorn.profile", { apps: { orgs: [] }, computers: [], notes: [], watches: [], failed: [] });
    await control.answer("vorn.vornDevices", { devices: [{ id: "d1", name: "Laptop", used: false }, { id: "d2", name: "Phone", used: true }] });
    await control.answer("vorn.giveDevice", { devices: [{ id: "d1", name: "Laptop", used: true }, { id: "d2", name: "Phone", used: true }] });
    await openVornPage(page, harness, control);
    await page.getByRole("button", { name: "Switch Vorn" }).click();
    await page.getByRole("menuitemradio", { name: /Home/ }).click();
    await page.getByRole("navigation").getByRole("button", { name: "Home, open its page" }).click();
    await page.getByRole("button", { name: /Devices/ }).click();
    await expect(page.locator("[data-screen=vorn-devices]")).toBeVisible();
    await control.hold("vorn.giveDevice");
    await page.getByRole("switch", { name: "Home uses Laptop" }).click();
    await expect(page.getByRole("switch", { name: "Home uses Laptop" })).toHaveAttribute("aria-checked", "true");
    await expect(page.getByRole("switch", { name: "Home uses Phone" })).toBeDisabled();
    await control.release("vorn.giveDevice");
    await expect(page.getByRole("switch", { name: "Home uses Phone" })).toBeEnabled({ timeout: 5_000 });
    await expect(page.getByText("Used here")).toHaveCount(2);
  });
});

test.describe("an account in a Vorn", () => {
  async function openAccount(page: Page, harness: Harness, control: ScenarioControl, account = "a1") {
    await control.answer("vorn.vorns", { vorns: [kMain, kWork, kHome], make: "yes" });
    await harness.shell(page, { label: "main", answers: { push_opened: { value: { name: "vorn-account", vorn: "v-home", org: "mailco", account } } } });
    await page.addInitScript(() => {
      localStorage.setItem("vorn.setUpMac.done", "1");
      localStorage.setItem("vorn.firstPlan.user-1", "1");
    });
    await page.goto(harness.address("/gallery/window.html"));
    await expect(page.locator("[data-screen=vorn-account]")).toBeVisible({ timeout: 10_000 });
  }
  const sent = async (control: ScenarioControl) => (await calls(control, "vorn.apps.update")).map((r) => JSON.parse(r.body)["0"].json);

  test("its head, what it can do connection by connection, who else uses it; the switch sends the granted keys or none", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await openAccount(page, harness, control);
    const screen = page.locator("[data-screen=vorn-account]");
    await expect(screen.getByRole("heading", { level: 1 })).toHaveText("robin@mail.test");
    await expect(screen).toContainText("MailCo. Signed in on your account.");
    const use = screen.getByRole("switch", { name: "Use this account" });
    await expect(use).toHaveAttribute("aria-checked", "true");
    await expect(screen.getByRole("heading", { name: "In Home" })).toBeVisible();
    await expect(screen.getByRole("button", { name: /^Mail/ })).toContainText("MailRead your mail");
    await expect(screen.getByRole("button", { name: /^Calendar/ })).toContainText("CalendarSee your events");
    await expect(screen.locator("section", { has: page.getByRole("heading", { name: "Also used by" }) })).toContainText("Each has its own switches here.Vorn");
    await expect(screen).toContainText("Sign in again or disconnect it on You, under Connected.");
    await checkScreen(page, harness, "vorn-account");

    await use.click();
    await expect(use).toHaveAttribute("aria-checked", "false");
    await expect(screen.getByRole("heading", { name: "What Home can do with it" })).toHaveCount(0);
    await expect.poll(() => sent(control)).toEqual([{ org: "mailco", account: "a1", used: false, on: [], vorn: "v-home" }]);
    await use.click();
    await expect(use).toHaveAttribute("aria-checked", "true");
    await expect.poll(async () => (await sent(control))[1]).toEqual({ org: "mailco", account: "a1", used: true, on: ["mail.read", "cal.see"], vorn: "v-home" });

    await control.fail("vorn.apps.update", "CONFLICT", "no", 1);
    await use.click();
    await expect(screen.getByText("That didn't go through. Try again.")).toBeVisible();
    await expect(use).toHaveAttribute("aria-checked", "true");
    await screen.getByRole("button", { name: /^Mail/ }).click();
    await expect(page.locator("[data-screen=app]")).toBeVisible();
  });

  test("an account that is gone says so; Back goes to the Vorn's apps", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await openAccount(page, harness, control, "a9");
    await expect(page.getByText("That account isn't connected any more.")).toBeVisible();
    await page.getByRole("button", { name: "Back" }).click();
    await expect(page.locator("[data-screen=vorn-apps]")).toBeVisible();
  });
});

test.describe("the vault card on a Mac", () => {
  // The window reads its agent from `navigator.userAgent` (`desktopShell`): set in the page, as a Mac's, this
  // test keeps the worker's browser context instead of needing one of its own (and the next test another).
  const kMacAgent = "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 (KHTML, like Gecko)";

  test("the main Vorn's page shows the vault card, which opens the vault", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await page.addInitScript((agent) => { Object.defineProperty(navigator, "userAgent", { get: () => agent, configurable: true }); }, kMacAgent);
    await openVornPage(page, harness, control);
    expect(await page.evaluate(() => navigator.userAgent)).toBe(kMacAgent);
    const vault = page.locator("[data-screen=settings]").getByRole("button", { name: /^Vault/ });
    // The vault's own line: this scenario's vault is not set up yet.
    await expect(vault).toContainText("Not set up");
    await harness.screen(page, "vorn-page-vault");
    await vault.click();
    await expect(page.locator("[data-screen=vault]")).toBeVisible();
  });
});
