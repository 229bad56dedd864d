// The organisation screens: the overview, its people with invites and the
// member sheet's permissions, starting one with the payment dialog, and joining.
import type { Page } from "@playwright/test";
import AxeBuilder from "../harness/axe";
import type { FixtureConfig } from "../harness/fixture-shell";
import { inEachScheme, test, expect } from "../harness/test";
import { provide } from "../harness/fake_provider";
import { scenarioFor, type ScenarioControl } from "../service/control_client";

type Harness = { shell(p: Page, c: FixtureConfig): Promise<void>; address(p: string): string };

const org = (role: string, extra: Record<string, unknown> = {}) => ({
  name: "Northwind", role, owner: role === "owner" ? null : "Ada", active: true, status: null, renewsAt: new Date("2027-01-05T00:00:00Z"),
  seatPlanId: "pro", vorn: { id: "v-org", name: "" }, ...extra,
});
const member = (n: number, role = "member", seat = "starter") => ({ userId: `user-${n}`, name: `Person ${n}`, email: `p${n}@example.com`, role, seatPlanId: seat });
const seven = [{ ...member(1, "owner", "pro"), name: "Robin" }, member(2, "admin"), member(3, "admin"), member(4), member(5), member(6, "member", "pro"), member(7)];

async function openOrg(page: Page, harness: Harness, route: Record<string, unknown>) {
  await harness.shell(page, { label: "main", answers: { push_opened: { value: route } } });
  await page.addInitScript(() => {
    localStorage.setItem("vorn.setUpMac.done", "1");
    localStorage.setItem("vorn.firstPlan.user-1", "1");
  });
  await page.goto(harness.address("/gallery/window.html"));
  // The window's first paint parses the whole bundle: on two busy cores that
  // alone can pass the 3 s a screen's own changes are given.
  await expect(page.locator(`[data-screen=${String(route.name)}]`)).toBeVisible({ timeout: 10_000 });
}

async function setUp(control: ScenarioControl, role: string, me = "user-1") {
  // The invites end relative to now as this process reads it, the page's clock on the same machine: 30 hours
  // ahead rounds up to 2 days and an hour ago shows 1, however long the page takes to show them (under 6
  // hours). No clock is set in the page (Playwright's stays in the context: the next test would need a new one).
  const now = Date.now();
  await control.answer("vorn.organisation.mine", org(role));
  await control.answer("vorn.organisation.members", { members: seven });
  await control.answer("app.account.me", { userId: me, name: "Robin", email: "robin@example.com", image: null });
  await control.answer("vorn.organisation.usage", { tokens: 12_345_678, callMinutes: 61, computerMinutes: 120 });
  await control.answer("vorn.organisation.invites", { invites: [
    { id: "i1", email: "soon@example.com", seatPlanId: "pro", role: "admin", expiresAt: new Date(now + 30 * 3_600_000) },
    { id: "i2", email: "late@example.com", seatPlanId: "starter", role: "member", expiresAt: new Date(now - 3_600_000) },
  ] });
}

const screen = (page: Page) => page.locator("[data-screen=organisation]");
const calls = async (control: ScenarioControl, name: string) => (await control.requests())
  .filter((r) => r.path.split("/").pop()!.split(",").includes(name));

test.describe("organisation", () => {
  test("the overview: seven people as five faces and +2, this month, its Vorn's use; axe clean in both schemes", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await setUp(control, "owner");
    await page.emulateMedia({ colorScheme: "dark" });
    await openOrg(page, harness, { name: "organisation" });
    await inEachScheme(page, async (scheme) => {
      await expect(screen(page).getByTestId("faces")).toHaveText("RPPPP+2");
      await expect(screen(page)).toContainText("You own it. 7 seats");
      await expect(screen(page)).toContainText("7 people · 5 Mini, 2 Mega");
      await expect(screen(page)).toContainText("Renews 5 January");
      await expect(screen(page).getByRole("region", { name: "This month", exact: true })).toContainText("5 Mini seats€100.00");
      await expect(screen(page).getByRole("region", { name: "This month", exact: true })).toContainText("A month€230.00");
      const use = screen(page).getByRole("region", { name: "Its Vorn this month" });
      await expect(use).toContainText("Tokens12M");
      await expect(use).toContainText("Calls with Vorn1 hour 1 minute");
      await expect(use).toContainText("Cloud computer2 hours");
      await expect(screen(page)).toContainText("Northwind Vorn");
      await harness.screen(page, `organisation-${scheme}`);
      const results = await new AxeBuilder({ page }).include("[data-screen=organisation]").withTags(["wcag2a", "wcag2aa"]).analyze();
      expect(results.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`)).toEqual([]);
    });
  });

  test("the owner's people: invites, their own row, removing an admin; handing over and winding down", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await setUp(control, "owner");
    await openOrg(page, harness, { name: "organisation", view: "people" });
    await test.step("invites count days up; the owner's own row changes the seat only; the owner may remove an admin", async () => {
      await expect(screen(page).getByRole("group", { name: "soon@example.com" })).toContainText("Invited, Mega seat, admin. 2 days left");
      await expect(screen(page).getByRole("group", { name: "late@example.com" })).toContainText("Invited, Mini seat. 1 day left");
      await screen(page).getByRole("button", { name: /Robin \(you\)/ }).click();
      const sheet = page.getByRole("dialog", { name: "Robin" });
      await expect(sheet.getByRole("radiogroup", { name: "Seat" })).toBeVisible();
      await expect(sheet.getByRole("button", { name: /^Remove|^Leave|^Hand/ })).toHaveCount(0);
      await harness.screen(page, "organisation-member-sheet");
      await sheet.getByRole("radio", { name: "Vorn Mini" }).click();
      await expect.poll(async () => (await calls(control, "vorn.organisation.changeSeat")).length).toBe(1);
      await expect(sheet).toBeVisible();
      await page.keyboard.press("Escape");
      await expect(sheet).toHaveCount(0);
      await screen(page).getByRole("button", { name: /Person 2/ }).click();
      await expect(page.getByRole("dialog", { name: "Person 2" }).getByRole("button", { name: "Remove Person 2" })).toBeVisible();
      await expect(page.getByRole("dialog", { name: "Person 2" }).getByRole("button", { name: "Make a member" })).toBeVisible();
      await page.keyboard.press("Escape");
      await expect(page.getByRole("dialog")).toHaveCount(0);
    });
    await test.step("handing over and winding down ask first, then run and go on", async () => {
      await screen(page).getByRole("button", { name: /Person 4/ }).click();
      await page.getByRole("dialog", { name: "Person 4" }).getByRole("button", { name: "Hand Northwind to Person 4" }).click();
      await expect(page.getByRole("alertdialog", { name: "Hand Northwind to Person 4?" })).toContainText("They own it from now, and pay for it.");
      await page.getByRole("alertdialog").getByRole("button", { name: "Hand it over" }).click();
      await expect(page.getByRole("dialog", { name: "Person 4" })).toHaveCount(0);
      expect((await calls(control, "vorn.organisation.handOver")).map((r) => JSON.parse(r.body)["0"].json)).toEqual([{ to: "user-4" }]);
      await control.fail("vorn.organisation.windDown", "BAD_REQUEST", "It has a payment going through.", 1);
      await screen(page).getByRole("button", { name: "Wind down Northwind" }).click();
      await page.getByRole("alertdialog", { name: "Wind down Northwind?" }).getByRole("button", { name: "Wind it down" }).click();
      await expect(screen(page).getByRole("alert")).toHaveText("It has a payment going through.");
      await screen(page).getByRole("button", { name: "Wind down Northwind" }).click();
      await page.getByRole("alertdialog").getByRole("button", { name: "Wind it down" }).click();
      await expect(page.locator("[data-screen=you]")).toBeVisible();
    });
  });

  test("an admin cannot remove another admin, and leaves rather than winds down", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await setUp(control, "admin", "user-2");
    await openOrg(page, harness, { name: "organisation", view: "people" });
    await screen(page).getByRole("button", { name: /Person 3/ }).click();
    const sheet = page.getByRole("dialog", { name: "Person 3" });
    await expect(sheet.getByRole("radiogroup", { name: "Seat" })).toBeVisible();
    await expect(sheet.getByRole("button", { name: /^Remove/ })).toHaveCount(0);
    await page.keyboard.press("Escape");
    await screen(page).getByRole("button", { name: /Person 4/ }).click();
    await expect(page.getByRole("dialog", { name: "Person 4" }).getByRole("button", { name: "Remove Person 4" })).toBeVisible();
    await page.keyboard.press("Escape");
    await expect(screen(page).getByRole("button", { name: "Leave Northwind" })).toBeVisible();
  });

  test("the invite dialog sends to a well-formed address and says whether it was e-mailed", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await setUp(control, "owner");
    await control.answer("vorn.organisation.invite", { emailed: false, link: "https://vorn.invalid/join/t1" });
    await openOrg(page, harness, { name: "organisation", view: "people", invite: "1" });
    const dialog = page.getByRole("dialog", { name: "Invite to Northwind" });
    const send = dialog.getByRole("button", { name: "Send the invite" });
    await dialog.getByRole("textbox").fill("alex@example");
    await expect(send).toBeDisabled();
    await dialog.getByRole("textbox").fill(" alex@example.com ");
    await dialog.getByRole("switch", { name: "Make them an admin" }).click();
    await harness.screen(page, "organisation-invite");
    await send.click();
    await expect(page.getByRole("dialog", { name: "Invite made" })).toContainText("The email didn't go out. Send alex@example.com the link yourself.");
    expect((await calls(control, "vorn.organisation.invite")).map((r) => JSON.parse(r.body)["0"].json)).toEqual([
      { email: "alex@example.com", seatPlanId: "starter", role: "admin" }]);
  });

  test("starting: Pay waits for a name; a dialog closed without paying leaves it waiting", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await provide(page, {});
    await openOrg(page, harness, { name: "organisation", view: "start" });
    const pay = screen(page).getByRole("button", { name: "Pay €70.00 a month" });
    await expect(pay).toBeDisabled();
    await screen(page).getByRole("textbox").fill("   ");
    await expect(pay).toBeDisabled();
    await expect(screen(page)).toContainText("People see its Vorn as Northwind Vorn.");
    await screen(page).getByRole("textbox").fill(" Acme ");
    await expect(screen(page)).toContainText("People see its Vorn as Acme Vorn.");
    await harness.screen(page, "organisation-start");
    await pay.click();
    await expect(page.getByRole("dialog", { name: "Pay for Acme" })).toBeVisible();
    await page.keyboard.press("Escape");
    await expect(screen(page).getByRole("status")).toHaveText("Acme waits for its first payment. Pay again when you're ready.");
    expect((await calls(control, "vorn.organisation.start")).map((r) => JSON.parse(r.body)["0"].json)).toEqual([{ name: "Acme", seatPlanId: "pro" }]);
    expect(await calls(control, "vorn.organisation.confirmPaid")).toEqual([]);
  });

  test("joining: the invitation, accepting, and one that's gone", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.answer("vorn.organisation.invitation", { organisation: "Northwind", inviter: null, seatPlanId: "starter", refused: null });
    await control.answer("vorn.organisation.accept", { personalPlan: "ended" });
    await openOrg(page, harness, { name: "join", token: "t1" });
    const join = page.locator("[data-screen=join]");
    await expect(join).toContainText("Someone has given you a Vorn Mini seat. Northwind pays for it, and your own Vorn stays as it is.");
    await join.getByRole("button", { name: "Join Northwind" }).click();
    await expect(join.getByRole("heading")).toHaveText("You're in Northwind");
    await expect(join).toContainText("Your own plan has ended, with what's left of it credited back. Northwind pays for your seat now.");
  });
});
