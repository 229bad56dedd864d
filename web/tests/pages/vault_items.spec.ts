// The vault's item screens under a Mac's user agent with the Mac holder over
// the fixture shell: adding a sign-in and a card, the item page with a live
// code, editing, removing and the use rule. Values are sealed in the page;
// the service only ever sees sealed items.
import AxeBuilder from "@axe-core/playwright";
import type { Page } from "@playwright/test";
import { codeAt, readSeed, splitCode } from "../../main/vault/totp";
import { expect, test } from "../harness/test";
import { scenarioFor } from "../service/control_client";
import { screens } from "./apps_helpers";
import { kMacAgent, mutationsOf, openedValues, openVaultRoute } from "./vault_items_helpers";

test.use({ userAgent: kMacAgent });

const axe = async (page: Page) => {
  const found = await new AxeBuilder({ page }).withTags(["wcag2a", "wcag2aa"]).analyze();
  expect(found.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`)).toEqual([]);
};

const kKey = "JBSWY3DPEHPK3PXP";

test.describe("adding", () => {
  test("a sign-in with a verification code, by keyboard, sealed in the page", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await page.clock.install({ time: Date.parse("2026-12-28T10:00:05Z") });
    const { key } = await openVaultRoute(page, harness, control, { name: "vault", view: "add" });
    await expect(page.getByRole("heading", { name: "Add to vault" })).toBeVisible();
    await expect(page.getByText("Sealed on this Mac. Vorn uses each one only when you say yes.")).toBeVisible();
    await axe(page);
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
