// The vault's item screens under a Mac's user agent with the Mac holder over
// the fixture shell: adding a sign-in and a card, the item page with a live
// code, editing, removing and the use rule. Values are sealed in the page;
// the service only ever sees sealed items.
import AxeBuilder from "../harness/axe";
import type { Page } from "@playwright/test";
import { codeAt, readSeed, splitCode } from "../../main/vault/totp";
import { expect, test } from "../harness/test";
import { scenarioFor } from "../service/control_client";
import { screens } from "./apps_helpers";
import { kMacAgent, mutationsOf, openedValues, openVaultRoute, sealVault, type Seeded } from "./vault_items_helpers";

test.use({ userAgent: kMacAgent });

const axe = async (page: Page) => {
  const found = await new AxeBuilder({ page }).withTags(["wcag2a", "wcag2aa"]).analyze();
  expect(found.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`)).toEqual([]);
};

const kKey = "JBSWY3DPEHPK3PXP";

const kSignIn = { id: "vi_signInSignInSignInSi", kind: "sign-in", name: "Northwind", face: { username: "robin" },
  values: { username: "robin", password: "hunter2", totp: `otpauth://totp/?secret=${kKey}&algorithm=SHA1&digits=6&period=30` } };
const kCard = { id: "vi_cardCardCardCardCard", kind: "card", name: "Visa ending 4242",
  face: { brand: "Visa", last4: "4242", expiry: "05/27", name: "Robin Lee" }, values: { number: "4000000000004242", expiry: "05/27", name: "Robin Lee" } };
const kBroken = { ...kCard, id: "vi_brokenBrokenBrokenBr", broken: true };

let sealed: Seeded;
test.beforeAll(async ({ browser }) => { sealed = await sealVault(browser, [kSignIn, kCard, kBroken]); });


test.describe("adding", () => {
  test("a sign-in with a verification code, by keyboard, sealed in the page", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await page.clock.install({ time: Date.parse("2026-12-28T10:00:05Z") });
    await openVaultRoute(page, harness, control, sealed, { name: "vault", view: "add" });
    const { key } = sealed;
    await expect(page.getByRole("heading", { name: "Add to vault" })).toBeVisible();
    await expect(page.getByText("Sealed on this Mac. Vorn uses each one only when you say yes.")).toBeVisible();
    await screens(page, harness, "vault-add-chooser");
    await page.getByRole("button", { name: /^Sign-in/ }).click();
    await expect(page.getByRole("heading", { name: "Add a sign-in" })).toBeVisible();
    const save = page.getByRole("button", { name: "Save to vault" });
    await expect(save).toBeDisabled();
    await page.getByLabel("Name", { exact: true }).focus();
    await page.keyboard.type("Northwind");
    await page.keyboard.press("Tab");
    await page.keyboard.type("robin@example.com");
    await page.keyboard.press("Tab");
    await page.keyboard.type("Tr0ub4dor&3-horse");
    await expect(page.getByLabel("Username, robin@example.com")).toBeVisible();
    await page.getByRole("button", { name: "Show password" }).click();
    await expect(page.getByLabel("Password", { exact: true })).toHaveAttribute("type", "text");
    await page.getByRole("button", { name: "Hide password" }).click();
    await expect(page.getByLabel("Password", { exact: true })).toHaveAttribute("type", "password");
    await page.getByRole("button", { name: /Add a verification code/ }).click();
    await page.getByLabel("Setup key", { exact: true }).fill("not a key!");
    await expect(page.getByText("That isn't a setup key.", { exact: false })).toBeVisible();
    await expect(save).toBeDisabled();
    await page.clock.pauseAt(Date.parse("2026-12-28T10:00:28Z"));
    await page.getByLabel("Setup key", { exact: true }).fill("jbsw y3dp ehpk 3pxp");
    const read = readSeed(kKey);
    if (!("seed" in read)) throw new Error("the test's key");
    const shows = async (at: string, left: number) => {
      const expected = await codeAt(read.seed, Date.parse(at));
      await expect(page.getByLabel(`Code ${expected.code.split("").join(" ")}`)).toHaveText(splitCode(expected.code));
      await expect(page.getByLabel(`${left} seconds left`)).toHaveText(`${left}s`);
    };
    await shows("2026-12-28T10:00:28Z", 2);
    await page.clock.runFor(1_000);
    await shows("2026-12-28T10:00:29Z", 1);
    await page.clock.runFor(1_000);
    await shows("2026-12-28T10:00:30Z", 30);
    await page.clock.resume();
    await axe(page);
    await screens(page, harness, "vault-add-sign-in");
    await page.getByLabel("Username or email").press("Enter");
    await expect(page.locator("[data-screen=vault]")).toBeVisible();
    const [sent] = await mutationsOf(control, "vorn.apps.vaultAddItem");
    expect(sent).toMatchObject({ kind: "sign-in", name: "Northwind", places: [], fields: ["username", "password", "totp"],
      face: { username: "robin@example.com" } });
    expect(JSON.stringify(sent)).not.toContain("Tr0ub4dor");
    expect(await openedValues(page, key, sent as { id: string; payload: string })).toEqual({ username: "robin@example.com",
      password: "Tr0ub4dor&3-horse", totp: `otpauth://totp/?secret=${kKey}&algorithm=SHA1&digits=6&period=30` });
    // After saving, the typed password is nowhere in the page.
    expect(await page.evaluate(() => document.documentElement.outerHTML.includes("Tr0ub4dor")
      || [...document.querySelectorAll("input")].some((i) => i.value.includes("Tr0ub4dor")))).toBe(false);
  });
});

test.describe("adding a card", () => {
  test("formats the number and expiry as typed, tells the brand and names it", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await openVaultRoute(page, harness, control, sealed, { name: "vault", view: "add", kind: "card" });
    const { key } = sealed;
    await expect(page.getByRole("heading", { name: "Add card" })).toBeVisible();
    await expect(page.getByText("Encrypted on this Mac. Vorn asks you before every payment.")).toBeVisible();
    const number = page.getByLabel("Card number", { exact: true });
    await number.pressSequentially("4000000000004242");
    await expect(number).toHaveValue("4000 0000 0000 4242");
    const expiry = page.getByLabel("Expiry", { exact: true });
    await expiry.pressSequentially("1");
    await expect(expiry).toHaveValue("1");
    await expiry.pressSequentially("2");
    await expect(expiry).toHaveValue("12/");
    await expiry.press("Backspace");
    await expect(expiry).toHaveValue("1");
    await expiry.fill("");
    await expiry.pressSequentially("3");
    await expect(expiry).toHaveValue("03/");
    await expiry.pressSequentially("29");
    await expect(expiry).toHaveValue("03/29");
    await page.getByLabel("Security code", { exact: true }).pressSequentially("12a34");
    await expect(page.getByLabel("Security code", { exact: true })).toHaveValue("1234");
    await expect(page.getByLabel("Call it")).toHaveAttribute("placeholder", "Visa ending 4242");
    await axe(page);
    await screens(page, harness, "vault-add-card");
    await page.getByLabel("Call it").press("Enter");
    await expect(page.locator("[data-screen=vault]")).toBeVisible();
    const [sent] = await mutationsOf(control, "vorn.apps.vaultAddItem");
    expect(sent).toMatchObject({ kind: "card", name: "Visa ending 4242", fields: ["number", "expiry", "cvc"],
      face: { brand: "Visa", last4: "4242", expiry: "03/29" } });
    expect(await openedValues(page, key, sent as { id: string; payload: string })).toEqual({ number: "4000000000004242", expiry: "03/29", cvc: "1234" });
  });

  test("a failed save shows the service's message and keeps the form", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await openVaultRoute(page, harness, control, sealed, { name: "vault", view: "add", kind: "card" });
    await control.fail("vorn.apps.vaultAddItem", "BAD_REQUEST", "Your vault is full.", 1);
    await page.getByLabel("Card number", { exact: true }).pressSequentially("5555555555554444");
    await page.getByRole("button", { name: "Save card" }).click();
    await expect(page.getByRole("alert")).toHaveText("Your vault is full.");
    await expect(page.getByLabel("Card number", { exact: true })).toHaveValue("5555 5555 5555 4444");
    await control.fail("vorn.apps.vaultAddItem", "CONFLICT", "internal", 1);
    await page.getByRole("button", { name: "Save card" }).click();
    await expect(page.getByRole("alert")).toHaveText("Couldn't save it. Try again.");
  });
});

test.describe("an item's page", () => {
  test("shows the code on demand, live, and the use rule on a holder without a keeper", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await page.clock.install({ time: Date.parse("2026-12-28T10:00:05Z") });
    await openVaultRoute(page, harness, control, sealed, { name: "vault-item", id: kSignIn.id }, { items: [kSignIn.id] });
    await expect(page.getByRole("heading", { name: "Northwind" })).toBeVisible();
    await expect(page.getByLabel("Username, robin")).toBeVisible();
    await expect(page.getByText("Not used yet", { exact: true })).toBeVisible();
    const dontAsk = page.getByRole("radio", { name: /Don't ask again/ });
    await expect(dontAsk).toContainText("Choose this on your phone, which answers for you");
    await expect(dontAsk).toBeDisabled();
    await expect(page.getByRole("radio", { name: /Ask every time/ })).toHaveAttribute("aria-checked", "true");
    await page.getByRole("button", { name: /Show code/ }).click();
    const read = readSeed(kKey);
    if (!("seed" in read)) throw new Error("the test's key");
    await page.clock.pauseAt(Date.parse("2026-12-28T10:00:40Z"));
    const code = (await codeAt(read.seed, Date.parse("2026-12-28T10:00:40Z"))).code;
    await expect(page.getByLabel(`Code ${code.split("").join(" ")}`)).toHaveText(splitCode(code));
    await expect(page.getByLabel("20 seconds left")).toBeVisible();
    expect((await page.evaluate(() => document.documentElement.outerHTML)).includes("hunter2")).toBe(false);
    await page.clock.resume();
    await axe(page);
    await screens(page, harness, "vault-item-sign-in");
  });

  test("a card's picture; a rule another device answers goes back to asking", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await openVaultRoute(page, harness, control, sealed, { name: "vault-item", id: kCard.id }, { items: [kCard.id],
      edit: (vault) => Object.assign(vault.items[0]!, { rule: "dont-ask", ruleBy: "vw_phonePhonePhonePhone" }) });
    await expect(page.getByRole("img", { name: "Your card: Visa, ending 4242, Robin Lee, expires 05/27" })).toBeVisible();
    await expect(page.getByText("Robin Lee. Not used yet.")).toBeVisible();
    await expect(page.getByRole("radio", { name: /Don't ask again/ })).toContainText("Your iPhone answers for you, with its own copy of this card");
    await expect(page.getByRole("radio", { name: /Don't ask again/ })).toHaveAttribute("aria-checked", "true");
    await axe(page);
    await screens(page, harness, "vault-item-card");
    await page.getByRole("radio", { name: /Ask every time/ }).click();
    await expect(page.getByRole("radio", { name: /Ask every time/ })).toHaveAttribute("aria-checked", "true");
    expect(await mutationsOf(control, "vorn.apps.vaultSetRule")).toEqual([{ item: kCard.id, rule: "ask" }]);
  });

  test("removing asks first, then removes it and goes to the vault", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await openVaultRoute(page, harness, control, sealed, { name: "vault-item", id: kCard.id }, { items: [kCard.id] });
    await page.getByRole("button", { name: "Remove card" }).click();
    await expect(page.getByText("Remove Visa ending 4242?")).toBeVisible();
    await expect(page.getByText("Vorn can't use it any more. Your accounts elsewhere aren't affected.")).toBeVisible();
    await page.getByRole("button", { name: "Remove", exact: true }).click();
    await expect(page.locator("[data-screen=vault]")).toBeVisible();
    expect(await mutationsOf(control, "vorn.apps.vaultRemoveItem")).toEqual([{ item: kCard.id }]);
  });
});

test.describe("editing", () => {
  test("a name alone needs no key; opened details are resealed under the same identifier", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await openVaultRoute(page, harness, control, sealed, { name: "vault-item", id: kSignIn.id }, { items: [kSignIn.id] });
    const { key } = sealed;
    await page.getByRole("button", { name: "Edit Northwind" }).click();
    await expect(page.getByRole("heading", { name: "Edit Northwind" })).toBeVisible();
    const save = page.getByRole("button", { name: "Save", exact: true });
    await expect(save).toBeDisabled();
    await page.getByLabel("Name", { exact: true }).fill("Northwind Shop");
    await page.getByLabel("Name", { exact: true }).press("Enter");
    await expect(page.getByRole("heading", { name: "Northwind Shop", exact: true })).toBeVisible();
    expect(await mutationsOf(control, "vorn.apps.vaultUpdateItem")).toEqual([{ item: kSignIn.id, name: "Northwind Shop" }]);
    expect((await fixtureCalls(page)).filter((c) => c === "vault_secret")).toEqual([]);

    await page.getByRole("button", { name: "Edit Northwind Shop" }).click();
    await page.getByRole("button", { name: "Change details" }).click();
    await expect(page.getByLabel("Password", { exact: true })).toHaveValue("hunter2");
    await page.getByLabel("Password", { exact: true }).fill("correct horse");
    await page.getByRole("button", { name: "Remove Verification code" }).click();
    await expect(page.getByRole("button", { name: "Add verification code" })).toBeVisible();
    await axe(page);
    await screens(page, harness, "vault-edit-sign-in");
    await save.click();
    await expect(page.getByRole("heading", { name: "Northwind Shop", exact: true })).toBeVisible();
    const [, change] = await mutationsOf(control, "vorn.apps.vaultUpdateItem");
    expect(change).toMatchObject({ item: kSignIn.id, fields: ["username", "password"], face: { username: "robin" } });
    expect(change!.name).toBeUndefined();
    expect(await openedValues(page, key, { id: kSignIn.id, payload: change!.payload as string })).toEqual({ username: "robin", password: "correct horse" });
    expect(await page.evaluate(() => document.documentElement.outerHTML.includes("correct horse"))).toBe(false);
  });

  test("an item whose payload no longer opens says so and stays unchanged", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await openVaultRoute(page, harness, control, sealed, { name: "vault-item", id: kBroken.id }, { items: [kBroken.id] });
    await page.getByRole("button", { name: "Edit Visa ending 4242" }).click();
    await expect(page.getByRole("heading", { name: "Edit card" })).toBeVisible();
    await expect(page.getByText("•••• 4242")).toBeVisible();
    await page.getByRole("button", { name: "Change card details" }).click();
    await expect(page.getByRole("alert")).toHaveText("This didn't open on this Mac. Try again.");
    await expect(page.getByRole("button", { name: "Save", exact: true })).toBeDisabled();
    expect(await mutationsOf(control, "vorn.apps.vaultUpdateItem")).toEqual([]);
  });
});

async function fixtureCalls(page: Page): Promise<string[]> {
  return page.evaluate(() => (globalThis as unknown as { __fixture__: { state(): { calls: { command: string }[] } } }).__fixture__.state().calls
    .map((c) => c.command));
}
