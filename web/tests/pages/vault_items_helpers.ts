// Helpers of the vault item and import page tests: a vault this device can
// open (its way wrapped with the fixture shell's device secret), items sealed
// into it, and the main window opened on a route under a Mac's user agent.
// The sealing runs in a page (the test window exposes it as `__vault__`).
import type { Browser, Page } from "@playwright/test";
import type * as VaultCrypto from "../../main/vault/crypto";
import type { VaultPage } from "../../main/vault/crypto";
import type { Harness } from "../harness/test";
import type { ScenarioControl } from "../service/control_client";

declare const __vault__: typeof VaultCrypto;

export const kMacAgent = "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_4) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Safari/605.1.15";
export const kVault = "vlt_pagetest";
export const kWay = "vw_thisMacThisMacThisMa";
export const kPhoneWay = "vw_phonePhonePhonePhone";

export interface SeedItem {
  id: string;
  kind: string;
  name: string;
  values: Record<string, string>;
  face?: Record<string, string>;
  rule?: "ask" | "dont-ask";
  ruleBy?: string | null;
  usedAt?: string | null;
  /** Sealed under another vault key, so it no longer opens. */
  broken?: boolean;
}

/** The vault key (base64url) of the sealed vault, for opening what the page sealed. */
export interface Seeded {
  page: VaultPage;
  key: string;
}

/**
 * Seals a vault in a page of its own (this device's way under the fixture
 * shell's secret "secret", a phone's way, the items): once per test file,
 * since sealed records don't depend on the scenario.
 */
export async function sealVault(browser: Browser, items: SeedItem[]): Promise<Seeded> {
  const origin = process.env.WEB_PAGES_ORIGIN;
  if (!origin) throw new Error("the page server is not running (global set-up)");
  const page = await browser.newPage();
  try {
    await page.goto(`${origin}/gallery/window.html`);
    return await page.evaluate(async ({ vault, way, phone, items }) => {
      const c = __vault__;
      const vaultKey = c.newVaultKey();
      const now = "2026-12-01T09:00:00.000Z";
      const built: VaultPage = {
        vault,
        items: await Promise.all(items.map(async (item) => ({
          id: item.id, kind: item.kind, name: item.name, places: [], fields: Object.keys(item.values), face: item.face ?? {},
          rule: item.rule ?? "ask", ruleBy: item.ruleBy ?? null, createdAt: now, usedAt: item.usedAt ?? null,
          payload: await c.sealItem(vault, item.broken ? c.newVaultKey() : vaultKey, item.id, item.values),
        }))),
        ways: [
          { id: way, kind: "device", label: "Vorn on Mac", wrapped: await c.wrapVaultKey(vault, vaultKey, way, c.utf8("secret")),
            credential: null, createdAt: now, usedAt: null },
          { id: phone, kind: "passkey", label: "iPhone", wrapped: await c.wrapVaultKey(vault, vaultKey, phone, c.utf8("phone")),
            credential: "cred", createdAt: now, usedAt: null },
        ],
        max: { items: 500, ways: 21 },
      };
      return { page: built, key: c.base64url(vaultKey) };
    }, { vault: kVault, way: kWay, phone: kPhoneWay, items });
  } finally {
    await page.close();
  }
}

/**
 * Hands the sealed vault (only the items named, with the limit given) to the
 * stand-in and opens the main window on a route with this device's way kept
 * (or another's, with `elsewhere`); fixture shell answers may be given.
 */
export async function openVaultRoute(page: Page, harness: Harness, control: ScenarioControl, sealed: Seeded, route: unknown,
  options: { items?: string[]; most?: number; answers?: Record<string, unknown>; elsewhere?: boolean; edit?: (p: VaultPage) => void } = {}): Promise<void> {
  const vault: VaultPage = structuredClone(sealed.page);
  vault.items = vault.items.filter((i) => (options.items ?? []).includes(i.id));
  vault.max.items = options.most ?? 500;
  options.edit?.(vault);
  await control.vault(vault);
  await harness.shell(page, { label: "main", answers: { push_opened: { value: route }, ...(options.answers ?? {}) } as never });
  await page.addInitScript(([key, way]) => {
    localStorage.setItem("vorn.setUpMac.done", "1");
    localStorage.setItem("vorn.firstPlan.user-1", "1");
    localStorage.setItem(key!, way!);
  }, [`vorn.vault.way.${kVault}`, options.elsewhere ? "vw_notThisOneNotThisOne" : kWay]);
  await page.goto(harness.address("/gallery/window.html"));
}

/** An item's values as the page's vault key opens them. */
export async function openedValues(page: Page, key: string, item: { id: string; payload: string }): Promise<Record<string, string> | null> {
  return page.evaluate(async ({ vault, key, item }) => {
    const values = await __vault__.openItem(vault, __vault__.fromBase64url(key, true)!, item);
    if (!values) return null;
    const out = Object.fromEntries([...values].map(([k, v]) => [k, new TextDecoder().decode(v)]));
    __vault__.wipeValues(values);
    return out;
  }, { vault: kVault, key, item });
}

/** The mutation inputs the page sent to a procedure, in order. */
export async function mutationsOf(control: ScenarioControl, procedure: string): Promise<Record<string, unknown>[]> {
  const found: Record<string, unknown>[] = [];
  for (const request of await control.requests()) {
    if (request.method !== "POST") continue;
    const names = decodeURIComponent(request.path.slice("/api/trpc/".length)).split(",");
    const body = JSON.parse(request.body) as Record<string, { json: unknown }>;
    names.forEach((name, at) => { if (name === procedure) found.push(body[String(at)]?.json as Record<string, unknown>); });
  }
  return found;
}
