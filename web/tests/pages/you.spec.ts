// The You screen: the account head and its accounts menu, the cards, the
// unreachable block, and signing out through the transport.
import type { Page } from "@playwright/test";
import AxeBuilder from "../harness/axe";
import type { Account } from "../../bridge";
import type { FixtureConfig } from "../harness/fixture-shell";
import { fixtureState, inEachScheme, test, expect } from "../harness/test";
import { scenarioFor } from "../service/control_client";

type Harness = { shell(p: Page, c: FixtureConfig): Promise<void>; address(p: string): string };

const account = (n: number, extra: Partial<Account> = {}): Account => ({
  key: `k${n}`, userId: `user-${n}`, name: `Person ${n}`, email: `p${n}@example.com`, image: null, active: n === 1, ...extra,
});

async function openYou(page: Page, harness: Harness, answers: FixtureConfig["answers"] = {}) {
  await harness.shell(page, { label: "main", answers: { push_opened: { value: { name: "you" } }, ...answers } });
  await page.addInitScript(() => {
    localStorage.setItem("vorn.setUpMac.done", "1");
    localStorage.setItem("vorn.firstPlan.user-1", "1");
  });
  await page.goto(harness.address("/gallery/window.html"));
  await expect(page.locator("[data-screen=you]")).toBeVisible();
}

const you = (page: Page) => page.locator("[data-screen=you]");

test.describe("you screen", () => {
  test("the head and the cards; axe clean in both schemes", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.answer("vorn.profile", {
      me: { userId: "user-1", name: "Robin", email: "robin@example.com", image: null },
      org: { name: "Northwind", active: true, role: "owner", seats: 3, owner: null }, plan: { name: "Vorn Mini" }, failed: [],
    });
    await control.answer("vorn.files.shares", { open: [{}, {}], ended: [{}] });
    await page.emulateMedia({ colorScheme: "dark" });
    await openYou(page, harness);
    await inEachScheme(page, async (scheme) => {
      // The second scheme comes back to You by its shortcut, Meta+",".
      if (scheme === "light") await page.keyboard.press("Meta+Comma");
      await expect(you(page).getByRole("heading", { level: 1 })).toHaveText("Robin");
      await expect(you(page).getByText("robin@example.com")).toBeVisible();
      await expect(you(page).getByRole("button", { name: /^Plan/ })).toContainText("Vorn Mini");
      await expect(you(page).getByRole("button", { name: /^Northwind/ })).toContainText("You own it. 3 seats");
      await expect(you(page).getByRole("button", { name: /^Invite people/ })).toContainText("Give 20% off for 3 months");
      await expect(you(page).getByRole("button", { name: /^Shared links/ })).toContainText("2 open");
      await harness.screen(page, `you-${scheme}`);
      const results = await new AxeBuilder({ page }).include("[data-screen=you]").withTags(["wcag2a", "wcag2aa"]).analyze();
      expect(results.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`)).toEqual([]);
      await you(page).getByRole("button", { name: /^Plan/ }).click();
      await expect(page.locator("[data-screen=plan]")).toBeVisible();
    });
  });

  test("five accounts: the menu shows the limit text instead of adding; Escape closes it and returns focus", async ({ page, context, harness }, info) => {
    await scenarioFor(context, info);
    await openYou(page, harness, { accounts: { value: [1, 2, 3, 4, 5].map((n) => account(n)) } });
    const switcher = you(page).getByRole("button", { name: "Switch account" });
    await switcher.click();
    const menu = page.getByRole("menu", { name: "Accounts" });
    await expect(menu.getByRole("menuitem")).toHaveCount(5);
    await expect(menu).toContainText("That's as many accounts as this holds. Sign out of one to add another.");
    await expect(menu.getByText("Add an account")).toHaveCount(0);
    await harness.screen(page, "you-accounts-five");
    await page.keyboard.press("Escape");
    await expect(menu).toHaveCount(0);
    await expect(switcher).toBeFocused();
  });

  test("signing out asks, names the account it falls back to, and goes through the transport", async ({ page, context, harness }, info) => {
    await scenarioFor(context, info);
    await openYou(page, harness, { accounts: { value: [account(1), account(2, { name: "Sam" })] } });
    await you(page).getByRole("button", { name: "Sign out" }).click();
    const ask = page.getByRole("alertdialog", { name: "Sign out of this account?" });
    await expect(ask).toContainText("You'll be in Sam.");
    await ask.getByRole("button", { name: "Cancel" }).click();
    expect((await fixtureState(page)).calls.filter((c) => c.command === "sign_out")).toEqual([]);
    await you(page).getByRole("button", { name: "Sign out" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Sign out" }).click();
    await expect.poll(async () => (await fixtureState(page)).calls.filter((c) => c.command === "sign_out").length).toBe(1);
  });

  test("a failed sign-out says so", async ({ page, context, harness }, info) => {
    await scenarioFor(context, info);
    await openYou(page, harness, { sign_out: { error: "no" } });
    await you(page).getByRole("button", { name: "Sign out" }).click();
    await expect(page.getByRole("alertdialog", { name: "Sign out of Vorn?" })).toBeVisible();
    await page.getByRole("alertdialog").getByRole("button", { name: "Sign out" }).click();
    await expect(you(page).getByRole("alert")).toHaveText("Couldn't sign out. Try again.");
  });

  test("me and plan both failing leave only the unreachable block and signing out; me alone shows its own line", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.answer("vorn.profile", { me: null, org: null, plan: null, failed: ["me", "plan"] });
    await openYou(page, harness);
    await expect(you(page).getByText("Couldn't reach Vorn.")).toBeVisible();
    await expect(you(page).getByText("Your account")).toHaveCount(0);
    await expect(you(page).getByRole("button", { name: "Sign out" })).toBeVisible();
    await control.answer("vorn.profile", { me: null, org: null, plan: { name: "Free" }, failed: ["me"] });
    await you(page).getByRole("button", { name: "Try again" }).click();
    await expect(you(page).getByText("Couldn't load your account.")).toBeVisible();
    await expect(you(page).getByRole("button", { name: /^Plan/ })).toContainText("Free");
  });

  test("this computer: unpaired, the Add this PC card pairs it; then the hint and what Vorn may do here", async ({ page, context, harness }, info) => {
    await scenarioFor(context, info);
    await openYou(page, harness);
    const here = you(page).locator("[data-this-computer]");
    await expect(here.getByRole("heading", { name: "This PC" })).toBeVisible();
    await expect(here).toContainText("Let Vorn use this PC too");
    // The section follows the account's cards and comes before signing out.
    const order = await you(page).evaluate((main) => [...main.querySelectorAll("#your-account, [data-this-computer], button")]
      .map((e) => e.id || e.getAttribute("data-this-computer") !== null && "here" || e.textContent).filter((t) => t === "your-account" || t === "here" || t === "Sign out"));
    expect(order).toEqual(["your-account", "here", "Sign out"]);
    await harness.screen(page, "you-this-computer");
    await here.getByRole("button", { name: "Add this PC" }).click();
    await expect(here).toContainText("What Vorn may do here when a task needs your own computer.");
    await expect(here.getByText("Let Vorn use this PC too")).toHaveCount(0);
    expect((await fixtureState(page)).calls.filter((c) => c.command === "register")).toHaveLength(1);
  });

  test("invite people: the link on the page's origin, totals, people and copying", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.answer("vorn.referral.mine", {
      code: "ABCD23", deal: { offer: { percent: 20, months: 3 }, commissionPercent: 30, commissionMonths: 12 },
      totals: { earned: 1250, settled: 650, held: 600, currency: "EUR" },
      people: [
        { name: "Sam", state: { kind: "paying", plan: "Vorn Mini", since: new Date("2026-11-04T10:00:00Z") }, earned: { amount: 600, currency: "EUR" }, monthsLeft: 10 },
        { name: "Kim", state: { kind: "none" }, earned: { amount: 0, currency: "EUR" }, monthsLeft: 0 },
      ],
    });
    await harness.shell(page, { label: "main", answers: { push_opened: { value: { name: "invite-people" } } } });
    await page.addInitScript(() => {
      localStorage.setItem("vorn.setUpMac.done", "1");
      localStorage.setItem("vorn.firstPlan.user-1", "1");
    });
    await page.goto(harness.address("/gallery/window.html"));
    const screen = page.locator("[data-screen=invite-people]");
    await expect(screen.getByTestId("link")).toHaveText(`${new URL(harness.address("/")).host}/i/ABCD23`);
    await expect(screen).toContainText("They get 20% off for 3 months after their free trial. You get 30% of their plan's price for their first 12 months.");
    await expect(screen.getByRole("region", { name: "Earned so far" })).toContainText("€12.50");
    await expect(screen.getByRole("listitem").nth(0)).toContainText("SamVorn Mini since 4 Nov€6.0010 months left");
    await expect(screen.getByRole("listitem").nth(1)).toContainText("KimJoined, no plan yetNot yet");
    await harness.screen(page, "invite-people");
    await screen.getByRole("button", { name: "Copy your link" }).click();
    await expect(screen.getByRole("button", { name: "Copied" })).toBeVisible();
  });
});
