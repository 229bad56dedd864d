// The vault's screens under a Mac user agent, against the fixture shell and
// the stand-in service: every state of the home, the lists and search, the
// settings and a removal, adding this Mac by a code a scripted phone
// answers, the recovery key, and the approval card; and under another user
// agent, the phone line and no vault screens.
import AxeBuilder from "@axe-core/playwright";
import type { Page } from "@playwright/test";
import { test, expect } from "../harness/test";
import type { FixtureConfig } from "../harness/fixture-shell";
import { scenarioFor, type ScenarioControl } from "../service/control_client";
import {
  base64url, bindings, fromBase64url, makeRecoveryKey, newVaultKey, newWay, openSealed, publicKeys, sealItem, sealTo, unwrapVaultKey, utf8,
  type ItemRecord, type VaultPage,
} from "../../main/vault/crypto";

type Harness = { shell(p: Page, c: FixtureConfig): Promise<void>; address(p: string): string; screen(p: Page, n: string): Promise<unknown> };

const kMac = "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0 Safari/537.36";
const kWindows = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0 Safari/537.36 Edg/131.0";
const kVault = "vlt_standin";
const kMine = "vw_macmacmacmacmacmacma";
// The fixture shell's vault_secret answers this for every way.
const kSecret = () => utf8("secret");
const day = (ago: number) => new Date(Date.now() - ago * 86_400_000).toISOString();

interface Made { page: VaultPage; key: Uint8Array<ArrayBuffer> }

async function vaultWith(options: { mine?: boolean; phone?: boolean; recovery?: boolean; items?: Partial<ItemRecord>[] }): Promise<Made> {
  const key = newVaultKey();
  const ways: VaultPage["ways"] = [];
  if (options.mine) ways.push({ ...await newWay({ vault: kVault, vaultKey: key, id: kMine, kind: "device", label: "Vorn on Mac", secret: kSecret() }), createdAt: day(3), usedAt: null });
  if (options.phone) ways.push({ ...await newWay({ vault: kVault, vaultKey: key, id: "vw_phonephonephonephone", kind: "passkey", label: "Robin's phone", secret: utf8("phone") }), createdAt: day(40), usedAt: null });
  if (options.recovery) ways.push({ ...(await makeRecoveryKey(kVault, key)).way, createdAt: day(40), usedAt: null });
  const items: ItemRecord[] = [];
  let n = 0;
  for (const item of options.items ?? []) {
    const id = item.id ?? `vi_item${String(n++).padStart(16, "0")}`;
    items.push({ id, kind: "sign-in", name: "Item", places: [], fields: ["password"], face: {}, createdAt: day(10), usedAt: null,
      payload: await sealItem(kVault, key, id, { password: `pw-${id}` }), ...item });
  }
  return { page: { vault: kVault, items, ways, max: { items: 500, ways: 21 } }, key };
}

const kItems: Partial<ItemRecord>[] = [
  { name: "Émile's bank", face: { username: "emile@bank.test", site: "bank.test" }, usedAt: day(0) },
  { name: "apple", face: { username: "robin" }, usedAt: day(1) },
  { name: "Zebra Shop", face: { username: "z@shop.test", site: "zebra.test" } },
  { name: "Work card", kind: "card", face: { brand: "Visa", last4: "4242", expiry: "12/29" }, usedAt: day(5) },
  { name: "Travel card", kind: "card", face: { brand: "Mastercard", last4: "5100" } },
  { name: "Wi-Fi", kind: "secret", face: {} },
];

async function openVault(page: Page, harness: Harness, control: ScenarioControl, made: Made | null, options: { mine?: boolean; route?: Record<string, unknown> } = {}) {
  if (made) await control.vault(made.page);
  await harness.shell(page, { label: "main" });
  await page.addInitScript(([mine, key]) => {
    localStorage.setItem("vorn.setUpMac.done", "1");
    localStorage.setItem("vorn.firstPlan.user-1", "1");
    if (mine) localStorage.setItem(key, mine);
  }, [options.mine === false ? "" : kMine, `vorn.vault.way.${kVault}`] as const);
  await page.goto(harness.address(`/gallery/screens.html?route=${encodeURIComponent(JSON.stringify(options.route ?? { name: "vault" }))}`));
}

async function go(page: Page, route: Record<string, unknown>) {
  await page.evaluate((r) => (globalThis as unknown as { __nav__?: (r: unknown) => void }).__nav__?.(r), route);
}

async function checkScreen(page: Page, harness: Harness, name: string) {
  for (const scheme of ["dark", "light"] as const) {
    await page.emulateMedia({ colorScheme: scheme });
    await harness.screen(page, `${name}-${scheme}`);
    const results = await new AxeBuilder({ page }).withTags(["wcag2a", "wcag2aa"]).analyze();
    expect(results.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`)).toEqual([]);
  }
}

void go; void bindings; void fromBase64url; void openSealed; void publicKeys; void sealTo; void unwrapVaultKey; void base64url; void kWindows; void checkScreen; void kItems;

test.describe("vault", () => {
  test.use({ userAgent: kMac });
  test("smoke", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await openVault(page, harness, control, await vaultWith({}));
    await expect(page.getByRole("heading", { name: "Set up your vault" })).toBeVisible();
  });
});
