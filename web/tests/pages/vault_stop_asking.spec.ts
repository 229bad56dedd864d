// The approval card's "stop asking" under a Mac user agent, with a vault
// holder that keeps items on the device (the window's "?keeper"): the
// answer is sealed, the item kept, and the rule sent after; a rule the
// service refuses makes the keeper forget the item. Without a keeper, or
// for an item that already answers by itself, there is no such button.
import { createHash } from "node:crypto";
import type { Page } from "@playwright/test";
import { test, expect } from "../harness/test";
import type { FixtureConfig } from "../harness/fixture-shell";
import { scenarioFor, type ScenarioControl } from "../service/control_client";
import {
  base64url, bindings, newVaultKey, newWay, openSealed, publicKeys, sealItem, utf8, type ItemRecord, type VaultPage,
} from "../../main/vault/crypto";

type Harness = { shell(p: Page, c: FixtureConfig): Promise<void>; address(p: string): string };

const kMac = "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0 Safari/537.36";
const kVault = "vlt_standin";
const kMine = "vw_macmacmacmacmacmacma";
const kItem = "vi_bankbankbankbankbank";
const kPlace = "web:https://bank.example";

const agent = { secret: Uint8Array.from({ length: 32 }, (_, i) => i + 11), seed: Uint8Array.from({ length: 64 }, (_, i) => i + 13) };
const agentKeys = publicKeys(agent);

async function vaultWith(rule?: { rule: "dont-ask"; ruleBy: string }): Promise<VaultPage> {
  const key = newVaultKey();
  const now = new Date().toISOString();
  // The fixture shell's vault_secret answers "secret" for every way.
  const way = await newWay({ vault: kVault, vaultKey: key, id: kMine, kind: "device", label: "Vorn on Mac", secret: utf8("secret") });
  const item: ItemRecord = { id: kItem, kind: "sign-in", name: "Bank", places: [], fields: ["password"], face: { username: "robin" },
    createdAt: now, usedAt: null, payload: await sealItem(kVault, key, kItem, { password: "pw-bank" }), ...rule };
  return { vault: kVault, items: [item], ways: [{ ...way, createdAt: now, usedAt: null }], max: { items: 500, ways: 21 } };
}

async function openAsk(page: Page, harness: Harness, control: ScenarioControl, vault: VaultPage, keeper: boolean) {
  await control.vault(vault);
  await control.thread(0);
  await control.answer("vorn.asks.pile", { asks: [{ id: "ak_vault1", tool: "vault_use", input: {}, createdAt: new Date().toISOString(),
    task: "t-1", taskTitle: "Banking", card: { title: "Sign in to the bank", button: "Sign in", vault: { use: "use_7", item: kItem,
      to: "computer:pc-7", place: kPlace, vault: kVault, recipient: base64url(agentKeys.public), recipientPq: base64url(agentKeys.publicPq!) } } }] });
  await harness.shell(page, { label: "main" });
  await page.addInitScript(([k, v]) => {
    localStorage.setItem("vorn.setUpMac.done", "1");
    localStorage.setItem("vorn.firstPlan.user-1", "1");
    localStorage.setItem("vorn.chat.panel", "0");
    localStorage.setItem(k, v);
  }, [`vorn.vault.way.${kVault}`, kMine] as const);
  await page.goto(harness.address(`/gallery/window.html${keeper ? "?keeper" : ""}`));
  await page.getByRole("article", { name: "Sign in to the bank" }).getByRole("button", { name: "Open" }).click();
  await expect(page.getByText("From your vault")).toBeVisible();
}

const bodies = async (control: ScenarioControl, name: string) => (await control.requests())
  .filter((r) => r.path.startsWith("/api/trpc/") && r.path.slice(10).split(",").includes(name))
  .flatMap((r) => {
    const names = r.path.slice(10).split(",");
    const body = (r.body ? JSON.parse(r.body) : {}) as Record<string, { json: unknown }>;
    return names.map((n, at) => (n === name ? body[String(at)]?.json ?? null : undefined)).filter((x) => x !== undefined);
  });

const keptOf = (page: Page) => page.evaluate(() => (globalThis as { __kept__?: unknown[] }).__kept__);
const stopAsking = (page: Page) => page.getByRole("button", { name: "Sign in and stop asking" });

test.describe("stop asking on the approval card", () => {
  test.use({ userAgent: kMac });

  test("seals the answer, keeps the item, then sends the rule; a refused rule makes the keeper forget it", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    const vault = await vaultWith();
    await openAsk(page, harness, control, vault, true);
    await control.fail("vorn.apps.vaultSetRule", "CONFLICT", "busy", 1);
    await stopAsking(page).click();
    await expect.poll(async () => (await bodies(control, "vorn.asks.answer")).length).toBe(1);
    const [answer] = await bodies(control, "vorn.asks.answer") as { value: { yes: boolean; sealed: string; item?: string } }[];
    expect(answer!.value.item).toBeUndefined();
    const opened = await openSealed(answer!.value.sealed, agent, bindings.use("use_7", kItem, "computer:pc-7", kPlace));
    expect(new TextDecoder().decode(opened!)).toBe('{"fields":{"password":"pw-bank"}}');
    const payload = createHash("sha256").update(vault.items[0]!.payload).digest("base64url");
    await expect.poll(() => keptOf(page)).toEqual([
      { keep: { vault: kVault, item: kItem, payload, plain: Buffer.from('{"fields":{"password":"pw-bank"}}').toString("base64url") } },
      { forget: { vault: kVault, item: kItem } },
    ]);
    expect(await bodies(control, "vorn.apps.vaultSetRule")).toEqual([{ item: kItem, rule: "dont-ask", by: kMine }]);

    // Again, with the service taking the rule: kept, the rule recorded, nothing forgotten.
    await page.reload();
    await page.getByRole("article", { name: "Sign in to the bank" }).getByRole("button", { name: "Open" }).click();
    await stopAsking(page).click();
    await expect.poll(async () => (await bodies(control, "vorn.apps.vaultSetRule")).length).toBe(2);
    await expect.poll(() => keptOf(page)).toEqual([
      { keep: { vault: kVault, item: kItem, payload, plain: Buffer.from('{"fields":{"password":"pw-bank"}}').toString("base64url") } }]);
    expect((await bodies(control, "vorn.asks.answer")).length).toBe(2);
  });

  test("is not offered without a keeper, nor for an item that already answers by itself", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await openAsk(page, harness, control, await vaultWith(), false);
    await expect(page.getByRole("button", { name: "Sign in", exact: true })).toBeVisible();
    await expect(stopAsking(page)).toHaveCount(0);
    await openAsk(page, harness, control, await vaultWith({ rule: "dont-ask", ruleBy: kMine }), true);
    await expect(page.getByRole("button", { name: "Sign in", exact: true })).toBeVisible();
    await expect(stopAsking(page)).toHaveCount(0);
  });
});
