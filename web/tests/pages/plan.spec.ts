// The plan screen: the chooser's order, first pick, prices in each currency,
// offers, the action button in each state, buying through the payment dialog
// with a fake provider, cancelling, and the invite code dialog.
import type { Frame, Page } from "@playwright/test";
import AxeBuilder from "../harness/axe";
import type { FixtureConfig } from "../harness/fixture-shell";
import { inEachScheme, test, expect } from "../harness/test";
import { provide } from "../harness/fake_provider";
import { scenarioFor, type ScenarioControl } from "../service/control_client";
import { kPlansEur, kPlansJpy, kPlansUsd } from "../service/plan_fixtures";

type Harness = { shell(p: Page, c: FixtureConfig): Promise<void>; address(p: string): string };

async function openPlan(page: Page, harness: Harness, route: Record<string, unknown> = { name: "plan" }) {
  await harness.shell(page, { label: "main", answers: { push_opened: { value: route } } });
  await page.addInitScript(() => {
    localStorage.setItem("vorn.setUpMac.done", "1");
    localStorage.setItem("vorn.firstPlan.user-1", "1");
  });
  await page.goto(harness.address("/gallery/window.html"));
  await expect(page.locator("[data-screen=plan]")).toBeVisible();
}

const plans = (page: Page) => page.getByRole("radiogroup", { name: "Plans" });
const radio = (page: Page, name: string) => plans(page).getByRole("radio").filter({ hasText: new RegExp(`^${name}`) });
const main = (page: Page) => page.locator("[data-screen=plan]");
const calls = async (control: ScenarioControl, name: string) => (await control.requests()).filter((r) => r.path.includes(name));

async function onPlan(control: ScenarioControl, planId: string) {
  const plan = kPlansEur.plans.find((p) => p.id === planId)!;
  await control.answer("vorn.usage.overview", { comped: false, plan, thisMonth: { callMinutes: 30, computerMinutes: 90 } });
}

async function payFrame(page: Page): Promise<Frame> {
  await expect(page.getByRole("dialog", { name: "Pay for your plan" })).toBeVisible();
  return (await (await page.locator("iframe[title='Card details']").elementHandle())!.contentFrame())!;
}

test.describe("plan screen", () => {
  test("the chooser on the free plan picks the first dearer plan; axe clean in both schemes", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.answer("vorn.usage.overview", { comped: false, plan: kPlansEur.plans[0], thisMonth: { callMinutes: 0, computerMinutes: 0 } });
    await page.emulateMedia({ colorScheme: "dark" });
    await openPlan(page, harness);
    await inEachScheme(page, async (scheme) => {
      await expect(plans(page).getByRole("radio")).toHaveText([/^Free/, /^Vorn Mini/, /^Vorn Mega/, /^Vorn Giga/]);
      await expect(radio(page, "Vorn Mini")).toHaveAttribute("aria-checked", "true");
      await expect(radio(page, "Free")).toContainText("Your plan");
      await expect(radio(page, "Vorn Mega")).toContainText("Heavy use€60.00a month");
      await expect(radio(page, "Vorn Giga")).toContainText("For an organisation€10.00+ a seat each");
      await expect(main(page).getByRole("heading", { level: 1 })).toHaveText("Vorn Mini");
      await expect(main(page).getByText("60 call minutes and 10 hours on Vorn's computer a month.")).toBeVisible();
      await expect(main(page).getByRole("button", { name: "Get Vorn Mini, €20.00 a month" })).toBeEnabled();
      await expect(main(page).getByText("Renews every month until you cancel. Cancel anytime here, on your plan.")).toBeVisible();
      await harness.screen(page, `plan-chooser-${scheme}`);
      const results = await new AxeBuilder({ page }).include("[data-screen=plan]").withTags(["wcag2a", "wcag2aa"]).analyze();
      expect(results.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`)).toEqual([]);
      await radio(page, "Free").click();
      await expect(main(page).getByRole("button", { name: "Your plan" })).toBeDisabled();
      await radio(page, "Vorn Giga").click();
      await expect(main(page).getByRole("button", { name: "Start an organisation" })).toBeEnabled();
      // Back to the first pick, as the next scheme's checks find a fresh chooser.
      await radio(page, "Vorn Mini").click();
      await expect(radio(page, "Vorn Mini")).toHaveAttribute("aria-checked", "true");
    });
  });

  test("on a paid plan the free plan comes first, the next dearer is picked, and this month's use shows", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await onPlan(control, "starter");
    await control.answer("vorn.billing.listPlans", { plans: [kPlansEur.plans[1], kPlansEur.plans[2], { ...kPlansEur.plans[0], slot: 9 }] });
    await openPlan(page, harness);
    await expect(plans(page).getByRole("radio")).toHaveText([/^Free/, /^Vorn Mini/, /^Vorn Mega/]);
    await expect(radio(page, "Vorn Mega")).toHaveAttribute("aria-checked", "true");
    // How they pay and the offer are read with the plans, not a round trip after them.
    expect((await calls(control, "vorn.billing.listPlans"))[0]!.path.split("/").pop()!.split(","))
      .toEqual(expect.arrayContaining(["vorn.billing.store", "vorn.referral.offer"]));
    await expect(page.getByRole("meter", { name: "Calls" })).toHaveAttribute("aria-valuenow", "50");
    await expect(main(page).getByText("30 of 60 minutes")).toBeVisible();
    await expect(main(page).getByText("1.5 of 10.0 hours")).toBeVisible();
    await radio(page, "Free").click();
    await expect(main(page).getByRole("button", { name: "Your plan ends this month" })).toBeDisabled();
  });

  for (const locale of ["en-IE", "de-DE"]) {
    test.describe(locale, () => {
      test.use({ locale });
      test(`prices in dollars and yen whatever the page's locale (${locale})`, async ({ page, context, harness }, info) => {
        const control = await scenarioFor(context, info);
        for (const [answer, text] of [[kPlansUsd, "Get Vorn Mini, $20.00 a month"], [kPlansJpy, "Get Vorn Mini, ¥3,000 a month"]] as const) {
          await control.answer("vorn.billing.listPlans", answer);
          await openPlan(page, harness);
          await expect(main(page).getByRole("button", { name: text })).toBeVisible();
        }
        expect(await page.evaluate(() => [navigator.language, Intl.NumberFormat().resolvedOptions().locale])).toEqual([locale, locale]);
      });
    });
  }

  test("offers: a trial, a discount by card, both, and no discount for another payer", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    const referral = (payer: string) => ({ code: "ABCD23", inviter: "Sam", percent: 20, months: 3, stores: [{ payer, planId: "starter" }] });
    const store = (webTrial: unknown) => ({ billedBy: "vorn", payingElsewhere: null, payingByCard: false, codeOpen: true, webTrial });
    const rows: [unknown, unknown, string, string, string][] = [
      [{ planId: "starter", days: 14 }, null, "Your first 2 weeks free", "Get Vorn Mini, first 2 weeks free", "trial"],
      [{ planId: "starter", days: 10 }, null, "Your first 10 days free", "Get Vorn Mini, first 10 days free", "trial-days"],
      [null, referral("card"), "20% off for 3 months", "Get Vorn Mini, 20% off for 3 months", "discount"],
      [{ planId: "starter", days: 14 }, referral("card"), "2 weeks free, then 20% off for 3 months", "Get Vorn Mini, first 2 weeks free", "both"],
    ];
    for (const [trial, offer, tag, button, shot] of rows) {
      await control.answer("vorn.billing.store", store(trial));
      await control.answer("vorn.referral.offer", offer);
      await openPlan(page, harness);
      await expect(main(page).getByTestId("offer-tag")).toHaveText(tag);
      await expect(main(page).getByRole("button", { name: button })).toBeEnabled();
      await harness.screen(page, `plan-offer-${shot}-dark`);
    }
    await expect(radio(page, "Vorn Mini").locator("s")).toHaveAttribute("aria-label", "was €20.00");
    await expect(radio(page, "Vorn Mini")).toContainText("then €16.00 for 3 months");
    await expect(main(page).getByText("Free for 2 weeks, then €16.00 a month for 3 months, then €20.00 a month until you cancel. Cancel anytime here, on your plan.")).toBeVisible();
    await expect(main(page).getByRole("button", { name: "Sam's code, 20% off, change" })).toBeVisible();
    await control.answer("vorn.billing.store", store(null));
    await control.answer("vorn.referral.offer", referral("apple"));
    await openPlan(page, harness);
    await expect(main(page).getByRole("button", { name: "Get Vorn Mini, €20.00 a month" })).toBeEnabled();
    await expect(main(page).getByTestId("offer-tag")).toHaveCount(0);
  });

  test("paying elsewhere blocks buying; the App Store's cancel shows only when the store says they pay here by card", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await onPlan(control, "starter");
    await control.answer("vorn.billing.store", { billedBy: "apple", payingElsewhere: "You pay for Vorn in the App Store.", payingByCard: false, codeOpen: false, webTrial: null });
    await openPlan(page, harness);
    await expect(main(page).getByRole("button", { name: "Get Vorn Mega" })).toBeDisabled();
    await expect(main(page).getByText("You pay for Vorn in the App Store.")).toBeVisible();
    await control.answer("vorn.billing.store", { billedBy: "apple", payingElsewhere: null, payingByCard: true, codeOpen: false, webTrial: null });
    await openPlan(page, harness);
    await radio(page, "Free").click();
    await main(page).getByRole("button", { name: "Cancel in the App Store" }).click();
    await expect(page.getByRole("alertdialog", { name: "Cancel your plan?" })).toBeVisible();
    await control.fail("vorn.billing.cancelSubscription", "BAD_REQUEST", "", 1);
    await page.getByRole("button", { name: "Cancel my plan" }).click();
    await expect(main(page).getByText("Couldn't cancel your plan. Try again.")).toBeVisible();
    await main(page).getByRole("button", { name: "Cancel in the App Store" }).click();
    await page.getByRole("button", { name: "Cancel my plan" }).click();
    await expect.poll(async () => (await calls(control, "vorn.billing.cancelSubscription")).length).toBe(2);
    await expect(main(page).getByText("Couldn't cancel your plan. Try again.")).toHaveCount(0);
  });

  test("without a publishable key no dialog opens", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.answer("vorn.billing.changePlan", { kind: "needs_payment", publishableKey: null, clientSecret: "pi_1", subscriptionId: "sub_1" });
    await openPlan(page, harness);
    await main(page).getByRole("button", { name: "Get Vorn Mini, €20.00 a month" }).click();
    await expect(main(page).getByText("Vorn can't take a card here yet. Try again later.")).toBeVisible();
    await expect(page.getByRole("dialog")).toHaveCount(0);
  });

  test("paying: the dialog's success confirms and reads the store again; Not now changes nothing", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await provide(page, {});
    await openPlan(page, harness);
    await main(page).getByRole("button", { name: "Get Vorn Mini, €20.00 a month" }).click();
    let frame = await payFrame(page);
    await frame.getByRole("button", { name: "Not now" }).click();
    await expect(page.getByRole("dialog")).toHaveCount(0);
    expect(await calls(control, "vorn.billing.confirmPaid")).toEqual([]);
    await expect(main(page).getByRole("button", { name: "Get Vorn Mini, €20.00 a month" })).toBeFocused();
    const storeReads = (await calls(control, "vorn.billing.store")).length;
    await main(page).getByRole("button", { name: "Get Vorn Mini, €20.00 a month" }).click();
    frame = await payFrame(page);
    await expect(frame.getByRole("button", { name: "Pay" })).toBeEnabled();
    await harness.screen(page, "plan-payment-dark");
    await control.fail("vorn.billing.confirmPaid", "BAD_REQUEST", "no", 1);
    await frame.getByRole("button", { name: "Pay" }).click();
    await expect(page.getByRole("dialog")).toHaveCount(0);
    await expect.poll(async () => (await calls(control, "vorn.billing.confirmPaid")).map((r) => r.body)).toEqual([expect.stringContaining("sub_1")]);
    await expect.poll(async () => (await calls(control, "vorn.billing.store")).length).toBeGreaterThan(storeReads);
    await expect(main(page).getByRole("alert")).toHaveCount(0);
  });

  test("a complimentary account and the seat of an active organisation", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.answer("vorn.usage.overview", { comped: true, plan: kPlansEur.plans[2] });
    await openPlan(page, harness);
    await expect(main(page).getByText("Complimentary, nothing to pay")).toBeVisible();
    await expect(main(page).getByText("Vorn Mega")).toBeVisible();
    await control.answer("vorn.organisation.mine", { name: "Northwind", role: "member", owner: "Sam", active: true, status: null, renewsAt: null, seatPlanId: "pro", vorn: null });
    await openPlan(page, harness);
    await expect(main(page).getByText("A Mega seat in Northwind")).toBeVisible();
    await expect(main(page).getByText("Northwind pays for it.")).toBeVisible();
    await expect(main(page).getByRole("button", { name: "Open Northwind" })).toBeVisible();
  });

  test("failed reads show the unreachable block, whose Try again reads again", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.fail("vorn.billing.listPlans", "BAD_REQUEST", "down", 4);
    // A failed read is tried again after a second: on the page's clock, not the test's.
    await page.clock.install();
    await openPlan(page, harness);
    await expect.poll(async () => {
      await page.clock.runFor(50);
      return main(page).getByText("Couldn't reach Vorn.").isVisible();
    }, { intervals: [10], timeout: 5_000 }).toBe(true);
    await control.fail("vorn.billing.listPlans", "BAD_REQUEST", "down", 0);
    await main(page).getByRole("button", { name: "Try again" }).click();
    await expect(radio(page, "Vorn Mini")).toBeVisible();
  });

  test("the invite code dialog: cleaned, looked up, refused at once, claimed; Escape gives the focus back", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await openPlan(page, harness);
    const opener = main(page).getByRole("button", { name: "Have an invite code?" });
    await opener.click();
    const dialog = page.getByRole("dialog", { name: "Have an invite code?" });
    const field = dialog.getByRole("textbox", { name: "Code" });
    await expect(field).toBeFocused();
    await field.fill("ABCDE1");
    await expect(dialog.getByRole("status")).toHaveText("That code isn't one Vorn knows. Check it with whoever sent it.");
    expect(await calls(control, "vorn.referral.invite")).toEqual([]);
    await field.fill("ABCD");
    await expect(dialog.getByRole("status")).toHaveText("");
    await expect(dialog.getByRole("button", { name: "Use code" })).toBeDisabled();
    await field.fill("ab-c d23");
    await expect(dialog.getByRole("status")).toHaveText("Sam invited you. After your free trial, you get 20% off for 3 months.");
    expect((await calls(control, "vorn.referral.invite")).map((r) => decodeURIComponent(r.url))).toEqual([expect.stringContaining("ABCD23")]);
    await harness.screen(page, "plan-invite-code-dark");
    await control.answer("vorn.referral.claim", { ok: false, reason: "used", words: "That code was used up." });
    await dialog.getByRole("button", { name: "Use code" }).click();
    await expect(dialog.getByRole("status")).toHaveText("That code was used up.");
    await page.keyboard.press("Escape");
    await expect(dialog).toHaveCount(0);
    await expect(opener).toBeFocused();
    await opener.click();
    await field.fill("ABCD23");
    await control.answer("vorn.referral.claim", { ok: true, reason: null, words: null });
    await dialog.getByRole("button", { name: "Use code" }).click();
    await expect(dialog).toHaveCount(0);
    await expect.poll(async () => (await calls(control, "vorn.referral.claim")).map((r) => r.body)).toEqual([
      expect.stringContaining('"cameBy":"code"'), expect.stringContaining('"cameBy":"code"')]);
  });
});
