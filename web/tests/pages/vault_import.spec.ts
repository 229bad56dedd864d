// Bringing passwords in under a Mac's user agent with the Mac holder over the
// fixture shell: a picked CSV file through the selection and done screens,
// batches of 50 all sealed before the first request, a failing batch, the
// vault's room, and what another application sent.
import AxeBuilder from "../harness/axe";
import type { Page } from "@playwright/test";
import { expect, script, test } from "../harness/test";
import { scenarioFor } from "../service/control_client";
import { screens } from "./apps_helpers";
import { kMacAgent, mutationsOf, openedValues, openVaultRoute, sealVault, type Seeded } from "./vault_items_helpers";

test.use({ userAgent: kMacAgent });

const kBank = { id: "vi_bankBankBankBankBankB", kind: "sign-in", name: "Bank", face: { username: "robin" }, values: { password: "old" } };
const kDoor = { id: "vi_oneOneOneOneOneOneOne", kind: "secret", name: "Door", values: { pin: "1" } };

let sealed: Seeded;
test.beforeAll(async ({ browser }) => { sealed = await sealVault(browser, [kBank, kDoor]); });

const axe = async (page: Page) => {
  const found = await new AxeBuilder({ page }).withTags(["wcag2a", "wcag2aa"]).analyze();
  expect(found.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`)).toEqual([]);
};

const csv = (rows: number) => "name,url,username,password\r\n"
  + Array.from({ length: rows }, (_, i) => `Site ${i},https://site${i}.example.com/login,user${i},"pass,${i}"`).join("\r\n");

/** Records when the page's WebCrypto sealed something (ms since the epoch). */
const recordSealing = (page: Page) => page.addInitScript(() => {
  const seals: number[] = [];
  Object.assign(globalThis, { __seals__: seals });
  const encrypt = crypto.subtle.encrypt.bind(crypto.subtle);
  crypto.subtle.encrypt = (...args: Parameters<SubtleCrypto["encrypt"]>) => {
    seals.push(Date.now());
    return encrypt(...args);
  };
});

test.describe("a picked file", () => {
  test("is read in the page, chosen, sealed and added; the done screen shows the remove refusal unchanged", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    const text = "\uFEFFurl,username,password,totp,extra,name,grouping,fav\r\n"
      + "https://www.shop.co.uk/login,robin,s3cret,JBSWY3DPEHPK3PXP,,Shop,,0\r\n"
      + "https://mail.example.com,robin,m41l,,,,,0\r\n"
      + "http://sn,,,,Secret note,Notes,Secure Notes,0\r\n"
      + "https://bank.example.com,robin,b4nk,,,Bank,,0\r\n";
    const { key } = sealed;
    await openVaultRoute(page, harness, control, sealed, { name: "vault", view: "import" }, {
      items: [kBank.id],
      answers: {
        vault_export_pick: { value: { text, name: "lastpass_export.csv" } },
        vault_export_remove: { error: "Vorn couldn't move that file to the Trash." },
      },
    });
    await expect(page.getByRole("heading", { name: "Import a file" })).toBeVisible();
    await expect(page.getByText("On a Mac: File, Export All Passwords")).toBeVisible();
    await screens(page, harness, "vault-import");
    await page.getByRole("button", { name: "Choose file" }).click();
    await expect(page.getByRole("heading", { name: "3 sign-ins found" })).toBeVisible();
    await expect(page.getByText("From lastpass_export.csv, read on this Mac. Untick any you don't want Vorn to have.")).toBeVisible();
    await expect(page.getByText("Already in your vault, 1")).toBeVisible();
    await expect(page.getByRole("checkbox", { name: "Bank" })).toBeDisabled();
    await expect(page.getByRole("checkbox", { name: "Shop" })).toBeChecked();
    await expect(page.getByRole("checkbox", { name: "Example" })).toBeChecked();
    await expect(page.getByText("Code", { exact: true })).toBeVisible();
    await axe(page);
    await screens(page, harness, "vault-import-selection");
    await page.getByRole("button", { name: "Untick all" }).click();
    await expect(page.getByRole("button", { name: "Add 0 to vault" })).toBeDisabled();
    await page.getByRole("button", { name: "Tick all" }).click();
    await page.getByRole("button", { name: "Add 2 to vault" }).click();
    await expect(page.getByRole("heading", { name: "2 sign-ins added" })).toBeVisible();
    await expect(page.getByText("Each was sealed on this Mac before it left. 1 has a verification code, so Vorn can get past that step too, with your yes.")).toBeVisible();
    const [sent] = await mutationsOf(control, "vorn.apps.vaultAddItems");
    const items = (sent as { items: { id: string; name: string; places: unknown; payload: string; face: unknown }[] }).items;
    expect(items.map((i) => [i.name, i.places, i.face])).toEqual([
      ["Shop", [{ kind: "web", site: "https://www.shop.co.uk" }], { username: "robin" }],
      ["Example", [{ kind: "web", site: "https://mail.example.com" }], { username: "robin" }],
    ]);
    expect(JSON.stringify(sent)).not.toContain("s3cret");
    expect(await openedValues(page, key, items[0]!)).toEqual({ username: "robin", password: "s3cret", site: "https://www.shop.co.uk/login",
      totp: "otpauth://totp/?secret=JBSWY3DPEHPK3PXP&algorithm=SHA1&digits=6&period=30" });
    await expect(page.getByText("Now delete lastpass_export.csv")).toBeVisible();
    await axe(page);
    await screens(page, harness, "vault-import-done");
    await page.getByRole("button", { name: "Delete lastpass_export.csv" }).click();
    await expect(page.getByRole("alert")).toHaveText("Vorn couldn't move that file to the Trash.");
    expect(await page.evaluate(() => document.documentElement.outerHTML.includes("s3cret"))).toBe(false);
    await page.getByRole("button", { name: "Done" }).click();
    await expect(page.locator("[data-screen=vault]")).toBeVisible();
  });

  test("120 chosen go as 50, 50 and 20, all sealed before the first; a failing second batch keeps the first", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await recordSealing(page);
    await openVaultRoute(page, harness, control, sealed, { name: "vault", view: "import" }, {
      answers: { vault_export_pick: { value: { text: csv(120), name: "passwords.csv" } } } });
    await control.fail("vorn.apps.vaultAddItems", "BAD_REQUEST", "The vault is busy.", 1, 1);
    await page.getByRole("button", { name: "Choose file" }).click();
    await page.getByRole("button", { name: "Add 120 to vault" }).click();
    await expect(page.getByRole("alert")).toHaveText("Added 50 of 120. The vault is busy.");
    await expect(page.getByRole("heading", { name: "70 sign-ins found" })).toBeVisible();
    const batches = (await control.requests()).filter((r) => r.path.includes("vaultAddItems"));
    expect(batches).toHaveLength(2);
    const seals = await page.evaluate(() => (globalThis as unknown as { __seals__: number[] }).__seals__);
    expect(seals.length).toBeGreaterThanOrEqual(120);
    expect(Math.max(...seals)).toBeLessThanOrEqual(batches[0]!.at);
    const sent = await mutationsOf(control, "vorn.apps.vaultAddItems");
    expect(sent.map((s) => (s.items as unknown[]).length)).toEqual([50, 50]);
    // The rest go on a second press: 50 and 20.
    await page.getByRole("button", { name: "Add 70 to vault" }).click();
    await expect(page.getByRole("heading", { name: "70 sign-ins added" })).toBeVisible();
    expect((await mutationsOf(control, "vorn.apps.vaultAddItems")).slice(2).map((s) => (s.items as unknown[]).length)).toEqual([50, 20]);
  });

  test("a file that isn't an export shows the reader's problem; more than the room disables adding", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await openVaultRoute(page, harness, control, sealed, { name: "vault", view: "import" }, {
      most: 3, items: [kDoor.id],
      answers: { vault_export_pick: { value: { text: "login_password\nx\n", name: "odd.csv" } } } });
    await page.getByRole("button", { name: "Choose file" }).click();
    await expect(page.getByRole("alert")).toHaveText("Vorn can't read that file: it doesn't say what each password is for.");
    await script(page, "vault_export_pick", { value: { text: csv(3), name: "passwords.csv" } });
    await page.getByRole("button", { name: "Choose file" }).click();
    await expect(page.getByRole("button", { name: "Add 3 to vault" })).toBeDisabled();
    await expect(page.getByText("Your vault has room for 2 more. Untick some to import the rest.")).toBeVisible();
    await page.getByRole("checkbox", { name: "Site 0", exact: true }).focus();
    await page.keyboard.press("Space");
    await expect(page.getByRole("checkbox", { name: "Site 0", exact: true })).not.toBeChecked();
    await expect(page.getByRole("button", { name: "Add 2 to vault" })).toBeEnabled();
    await expect(page.getByText("Your vault has room for 2 more.", { exact: false })).toHaveCount(0);
  });
});

const kExport = JSON.stringify({
  version: { major: 1, minor: 0 }, exporterDisplayName: "Passwords",
  accounts: [{ items: [
    { title: "Shop", scope: { urls: ["https://shop.example.com"] }, credentials: [
      { type: "basic-auth", username: { value: "robin" }, password: { value: "sh0p" } },
      { type: "totp", secret: "JBSW Y3DP EHPK 3PXP" }] },
    { title: "Visa", credentials: [{ type: "credit-card", number: { value: "4000 0000 0000 4242" }, expiryDate: { value: "2027-05" },
      fullName: { value: "Robin Lee" } }] },
    { title: "Key", credentials: [{ type: "passkey", rpId: "shop.example.com", username: "robin", credentialId: "cid", userHandle: "uh", key: "k" }] },
    { title: "Wi-Fi", credentials: [{ type: "wifi", ssid: { value: "home" } }] },
  ] }],
});

test.describe("another app's export", () => {
  test("is taken once the vault is open, chosen by kind, and added", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    const { key } = sealed;
    await openVaultRoute(page, harness, control, sealed, { name: "vault", view: "exchange" }, {
      answers: { vault_exchange_take: { value: kExport } } });
    await expect(page.getByRole("heading", { name: "From Passwords" })).toBeVisible();
    await expect(page.getByText("Passwords sent these straight to Vorn. They're sealed on this Mac as they go in.")).toBeVisible();
    await expect(page.getByRole("checkbox", { name: "Sign-ins" })).toBeChecked();
    await expect(page.getByRole("checkbox", { name: "Verification codes" })).toBeChecked();
    await expect(page.getByRole("checkbox", { name: "Cards" })).toBeChecked();
    await expect(page.getByRole("checkbox", { name: "Passkeys" })).not.toBeChecked();
    await expect(page.getByText("1 other thing, like notes or Wi-Fi, isn't brought in. The vault keeps sign-ins, cards and passkeys.")).toBeVisible();
    await axe(page);
    await screens(page, harness, "vault-exchange");
    await page.getByRole("checkbox", { name: "Verification codes" }).uncheck();
    await page.getByRole("button", { name: "Add 2 to vault" }).click();
    await expect(page.getByRole("heading", { name: "2 added to your vault" })).toBeVisible();
    await expect(page.getByText("1 sign-in, and 1 card. No file was made, so there's nothing to clean up.")).toBeVisible();
    await expect(page.getByText("Passwords keeps its own copy. Vorn works from the vault now, so you can keep both or tidy Passwords later.")).toBeVisible();
    const [sent] = await mutationsOf(control, "vorn.apps.vaultAddItems");
    const items = (sent as { items: { kind: string; name: string; payload: string; id: string; face: unknown }[] }).items;
    expect(items.map((i) => [i.kind, i.name, i.face])).toEqual([["sign-in", "Shop", { username: "robin" }],
      ["card", "Visa", { brand: "Visa", last4: "4242", expiry: "05/27", name: "Robin Lee" }]]);
    expect(await openedValues(page, key, items[0]!)).toEqual({ username: "robin", password: "sh0p", site: "https://shop.example.com" });
    const takes = (await page.evaluate(() => (globalThis as unknown as { __fixture__: { state(): { calls: { command: string }[] } } })
      .__fixture__.state().calls.filter((c) => c.command === "vault_exchange_take").length));
    expect(takes).toBe(1);
  });

  test("a take that fails shows its text", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await openVaultRoute(page, harness, control, sealed, { name: "vault", view: "exchange" }, {
      answers: { vault_exchange_take: { error: "Nothing is waiting." } } });
    await expect(page.getByRole("heading", { name: "Nothing came across" })).toBeVisible();
    await expect(page.getByText("Nothing is waiting.")).toBeVisible();
  });
});

test.describe("from another app", () => {
  test("says how Passwords sends them; an export waits while the vault isn't open here", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await openVaultRoute(page, harness, control, sealed, { name: "vault", view: "from-app" });
    await expect(page.getByRole("heading", { name: "From another app" })).toBeVisible();
    await expect(page.getByText("Open Passwords, then File, Export Data to Another App, and choose Vorn.")).toBeVisible();
    await axe(page);
    await screens(page, harness, "vault-from-app");
    const other = await context.newPage();
    await openVaultRoute(other, harness, control, sealed, { name: "vault", view: "exchange" }, {
      elsewhere: true, answers: { vault_exchange_take: { value: kExport } } });
    await expect(other.getByRole("heading", { name: "Open your vault on this Mac first" })).toBeVisible();
    await expect(other.getByText("What Passwords sent waits here until then, while Vorn stays open.")).toBeVisible();
    const takes = await other.evaluate(() => (globalThis as unknown as { __fixture__: { state(): { calls: { command: string }[] } } })
      .__fixture__.state().calls.filter((c) => c.command === "vault_exchange_take").length);
    expect(takes).toBe(0);
  });
});
