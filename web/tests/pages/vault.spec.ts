// The vault's screens under a Mac user agent, against the fixture shell and
// the stand-in service: every state of the home, the lists and search, the
// settings and a removal, adding this Mac by a code a scripted phone
// answers, the recovery key, and the approval card; and under another user
// agent, the phone line and no vault screens.
import AxeBuilder from "../harness/axe";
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


/** Screenshots in both schemes, each checked by axe (within `scope` when given: the vault's own part of the window). */
async function checkScreen(page: Page, harness: Harness, name: string, scope?: string) {
  for (const scheme of ["dark", "light"] as const) {
    await page.emulateMedia({ colorScheme: scheme });
    await harness.screen(page, `${name}-${scheme}`);
    const axe = new AxeBuilder({ page }).withTags(["wcag2a", "wcag2aa"]);
    const results = await (scope ? axe.include(scope) : axe).analyze();
    expect(results.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`)).toEqual([]);
  }
}

const bodies = async (control: ScenarioControl, name: string) => (await control.requests())
  .filter((r) => r.path.startsWith("/api/trpc/") && r.path.slice(10).split(",").includes(name))
  .flatMap((r) => {
    const names = r.path.slice(10).split(",");
    const body = (r.body ? JSON.parse(r.body) : {}) as Record<string, { json: unknown }>;
    return names.map((n, at) => (n === name ? body[String(at)]?.json ?? null : undefined)).filter((x) => x !== undefined);
  });

const heading = (page: Page, name: string) => page.getByRole("heading", { name, exact: true });
const routeOf = async (page: Page) => JSON.parse((await page.locator("[data-route]").getAttribute("data-route"))!) as Record<string, unknown>;

test.describe("the vault on a Mac", () => {
  test.use({ userAgent: kMac });

  test("the home in every state, the contents, search and the kind lists", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await openVault(page, harness, control, await vaultWith({}));
    await expect(heading(page, "Set up your vault")).toBeVisible();
    await expect(page.getByText("Set it up in Vorn on your phone. Then you can add this Mac.")).toBeVisible();

    await control.vault((await vaultWith({ phone: true, recovery: true })).page);
    await page.reload();
    await expect(heading(page, "Open your vault on this Mac")).toBeVisible();
    await expect(page.getByText("Your vault opens on Robin's phone. To open it here too, add this Mac with your phone, or use your recovery key.")).toBeVisible();
    for (const name of ["Add this Mac", "Use recovery key", "Reset vault"]) await expect(page.getByRole("button", { name })).toBeVisible();
    await checkScreen(page, harness, "vault-opening");

    await control.vault((await vaultWith({ recovery: true })).page);
    await page.reload();
    await expect(heading(page, "Can't open your vault")).toBeVisible();
    await expect(page.getByRole("button", { name: "Add this Mac" })).toHaveCount(0);
    await expect(page.getByRole("button", { name: "Use recovery key" })).toBeVisible();

    await control.vault((await vaultWith({ mine: true })).page);
    await page.reload();
    await expect(page.getByText("Nothing saved yet. Add a sign-in or a card, and Vorn asks before it uses it.")).toBeVisible();
    for (const title of ["Add your first", "Bring them in", "How it's kept"]) await expect(page.getByText(title, { exact: true })).toBeVisible();
    await expect(page.getByText("Encrypted on this Mac")).toBeVisible();
    await expect(page.getByText("You approve each use with Touch ID")).toBeVisible();
    await checkScreen(page, harness, "vault-empty");

    await control.vault((await vaultWith({ mine: true, items: kItems })).page);
    await page.reload();
    await expect(page.getByRole("searchbox", { name: "Search your vault" })).toBeVisible();
    const tiles = page.locator("button.panel");
    await expect(tiles).toHaveText(["Sign-ins3", "Cards2", "Other1"]);
    const recent = page.getByRole("region").or(page.locator("section")).filter({ hasText: "Recently used" }).locator("button");
    await expect(recent).toHaveText([/Émile's bankemile@bank\.testToday$/, /applerobinYesterday$/, /Work card•••• 4242\d{1,2} [A-Z][a-z]{2}$/]);
    await checkScreen(page, harness, "vault-contents");

    const search = page.getByRole("searchbox", { name: "Search your vault" });
    const found = page.locator(".settings-card button");
    const searches: [string, string[]][] = [
      ["shop Z", ["Zebra Shop"]], ["4242", ["Work card"]], ["bank.test", ["Émile's bank"]], ["visa", ["Work card"]],
      ["ROBIN", ["apple"]], ["  card  ", ["Travel card", "Work card"]],
    ];
    for (const [typed, names] of searches) {
      await search.fill(typed);
      await expect(found.locator(".text-label")).toHaveText(names);
    }
    await search.fill("nothing like it");
    await expect(page.getByText("Nothing in your vault matches that.")).toBeVisible();

    await search.fill("");
    await tiles.filter({ hasText: "Sign-ins" }).click();
    await expect(heading(page, "Sign-ins")).toBeVisible();
    // Sorted ignoring case and accents: a plain comparison puts "Zebra" before "apple" and "Émile" last.
    await expect(page.locator(".settings-card button .text-label")).toHaveText(["apple", "Émile's bank", "Zebra Shop"]);
    await page.getByRole("searchbox", { name: "Search sign-ins" }).fill("zeb");
    await expect(page.locator(".settings-card button .text-label")).toHaveText(["Zebra Shop"]);
    await page.getByRole("searchbox", { name: "Search sign-ins" }).fill("xyz");
    await expect(page.getByText("Nothing here matches that.")).toBeVisible();
    await page.getByRole("button", { name: "Back" }).click();
    expect(await routeOf(page)).toEqual({ name: "vault" });

    await expect(page.getByRole("button", { name: "Add to vault" })).toBeEnabled();
    await control.vault({ ...(await vaultWith({ mine: true, items: kItems })).page, max: { items: 6, ways: 21 } });
    await page.reload();
    await expect(page.getByRole("button", { name: "Add to vault" })).toBeDisabled();
    await expect(page.getByText("Your vault holds at most 6 things. Remove one to add another.")).toBeVisible();

    await control.fail("vorn.apps.vault", "PRECONDITION_FAILED", "down");
    await page.goto(harness.address(`/gallery/screens.html?route=${encodeURIComponent(JSON.stringify({ name: "vault", view: "list", kind: "passkey" }))}`));
    await expect(page.getByRole("alert")).toContainText("Couldn't load your vault.");
  });

  test("the vault card on the main Vorn's settings counts what the vault holds and opens it", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await openVault(page, harness, control, await vaultWith({ mine: true, items: kItems }), { route: { name: "settings" } });
    const card = page.getByRole("button", { name: /^Vault/ });
    await expect(card).toHaveText("Vault3 sign-ins, 2 cards, 1 other thing");
    await card.click();
    expect(await routeOf(page)).toEqual({ name: "vault" });
  });

  test("adding this Mac by a code the phone answers", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    const made = await vaultWith({ phone: true, items: kItems.slice(0, 2) });
    await openVault(page, harness, control, made, { mine: false });
    await page.getByRole("button", { name: "Add this Mac" }).click();
    await expect(heading(page, "Scan this with your phone")).toBeVisible();
    const qr = page.getByRole("img", { name: "Code to scan with your phone" });
    await expect(qr.locator("svg")).toBeVisible();
    await expect(page.getByText("Waiting for your phone")).toBeVisible();
    await checkScreen(page, harness, "vault-adding-code");

    // The phone reads the code, seals the vault key to it and adds the "adding" way.
    const code = (await qr.getAttribute("data-code"))!.split(":").map(decodeURIComponent);
    expect(code.slice(0, 2)).toEqual(["vornvault", "1"]);
    expect(code[4]).toBe("Vorn on Mac");
    const adding = { id: code[2]!, kind: "adding", label: "Vorn on Mac", createdAt: day(0), usedAt: null,
      wrapped: await sealTo(fromBase64url(code[3]!)!, made.key, bindings.adding(kVault, code[2]!)) };
    await control.vault({ ...made.page, ways: [...made.page.ways, adding] });

    await expect(heading(page, "Your phone sent your vault")).toBeVisible({ timeout: 6000 });
    await expect(page.getByText("Use Touch ID so this Mac can open it. Touch ID is how you approve here.")).toBeVisible();
    await page.getByRole("button", { name: "Use Touch ID" }).click();
    await expect(heading(page, "This Mac opens your vault")).toBeVisible();
    const [added] = await bodies(control, "vorn.apps.vaultAddWay") as { id: string; kind: string; label: string; wrapped: string; replaces: string }[];
    expect(added).toMatchObject({ kind: "device", label: "Vorn on Mac", replaces: code[2] });
    expect(await unwrapVaultKey(kVault, added!, kSecret())).toEqual(made.key);
    expect(await page.evaluate((k) => localStorage.getItem(k), `vorn.vault.way.${kVault}`)).toBe(added!.id);
    await page.getByRole("button", { name: "Done" }).click();
    await expect(page.getByRole("searchbox", { name: "Search your vault" })).toBeVisible();
  });

  test("the recovery key opens the vault here; a wrong one says so", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    const key = newVaultKey();
    const recovery = await makeRecoveryKey(kVault, key);
    const made = await vaultWith({ phone: true });
    const page0: VaultPage = { ...made.page, ways: [...made.page.ways, { ...recovery.way, createdAt: day(9), usedAt: null }] };
    await openVault(page, harness, control, { page: page0, key }, { mine: false, route: { name: "vault", view: "recover" } });
    const field = page.getByRole("textbox", { name: "Recovery key" });
    await expect(field).toHaveAttribute("placeholder", "XXXX-XXXX-XXXX");
    await expect(page.getByRole("button", { name: "Open vault" })).toBeDisabled();
    await field.fill((await makeRecoveryKey(kVault, key)).text);
    await page.getByRole("button", { name: "Open vault" }).click();
    await expect(page.getByText("That recovery key doesn't open this vault.")).toBeVisible();
    await field.fill("x");
    await page.getByRole("button", { name: "Open vault" }).click();
    await expect(page.getByText("A recovery key is 52 letters and numbers. Check it and try again.")).toBeVisible();
    await field.fill(recovery.text.toLowerCase().replace(/-/g, " "));
    await page.getByRole("button", { name: "Open vault" }).click();
    await expect.poll(() => routeOf(page)).toEqual({ name: "vault" });
    const [added] = await bodies(control, "vorn.apps.vaultAddWay") as { id: string; kind: string; label: string; wrapped: string; replaces?: string }[];
    expect(added).toMatchObject({ kind: "device", label: "Vorn on Mac" });
    expect(added!.replaces).toBeUndefined();
    expect(await unwrapVaultKey(kVault, added!, kSecret())).toEqual(key);
  });

  test("removing a device re-keys the vault and shows a new recovery key; without one it shows none", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    const made = await vaultWith({ mine: true, phone: true, recovery: true, items: kItems.slice(0, 3) });
    await openVault(page, harness, control, made, { route: { name: "vault", view: "settings" } });
    await expect(page.getByText("This Mac")).toBeVisible();
    await expect(page.getByText("Touch ID", { exact: true })).toBeVisible();
    await checkScreen(page, harness, "vault-settings");
    await page.getByRole("button", { name: "Remove Robin's phone" }).click();
    const dialog = page.getByRole("alertdialog");
    await expect(dialog).toContainText("Remove Robin's phone?");
    await expect(dialog).toContainText("It won't open your vault any more. To make sure, your vault gets a new key, and everything in it is sealed again on this Mac. You'll get a new recovery key to save. The old one stops working.");
    await dialog.getByRole("button", { name: "Remove" }).click();
    await expect(heading(page, "Save your recovery key")).toBeVisible();
    const shownKey = (await page.getByRole("group", { name: /^Your recovery key, / }).getAttribute("aria-label"))!.slice("Your recovery key, ".length).replace(/ /g, "");
    await checkScreen(page, harness, "vault-recovery-key");

    const [rotation] = await bodies(control, "vorn.apps.vaultRotate") as { items: { id: string; payload: string }[]; ways: { id: string; wrapped: string; kind?: string }[]; removed: string[] }[];
    expect(rotation!.removed).toEqual(made.page.ways.slice(1).map((w) => w.id));
    const newKey = (await unwrapVaultKey(kVault, rotation!.ways[0]!, kSecret()))!;
    expect(newKey).not.toBeNull();
    expect(newKey).not.toEqual(made.key);
    expect(rotation!.items.map((i) => i.id)).toEqual(made.page.items.map((i) => i.id));
    const recoveryWay = rotation!.ways[1]!;
    expect(recoveryWay.kind).toBe("recovery");
    const { openWithRecoveryKey } = await import("../../main/vault/crypto");
    expect(await openWithRecoveryKey({ ...made.page, ways: [{ ...recoveryWay, label: "Recovery key", kind: "recovery" }] }, shownKey)).toEqual({ vaultKey: newKey });

    await page.getByRole("button", { name: "I've saved it" }).click();
    await expect(page.getByRole("alertdialog")).toContainText("Saved your recovery key?");
    await page.getByRole("button", { name: "Not yet" }).click();
    await expect(heading(page, "Save your recovery key")).toBeVisible();
    await page.getByRole("button", { name: "I've saved it" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "I've saved it" }).click();
    await expect(heading(page, "Vault settings")).toBeVisible();

    // Without a recovery way: no new key to show.
    const plain = await vaultWith({ mine: true, phone: true, items: kItems.slice(0, 1) });
    await control.vault(plain.page);
    await page.reload();
    await page.getByRole("button", { name: "Remove Robin's phone" }).click();
    await expect(page.getByRole("alertdialog")).not.toContainText("recovery key");
    await page.getByRole("alertdialog").getByRole("button", { name: "Remove" }).click();
    await expect(page.getByRole("button", { name: "Make a recovery key" })).toBeVisible();
    await expect(heading(page, "Save your recovery key")).toHaveCount(0);
    await expect.poll(async () => (await bodies(control, "vorn.apps.vaultRotate")).length).toBe(2);
    await expect(page.getByText("Robin's phone")).toHaveCount(0);
  });

  test("an item that doesn't open stops the removal and sends nothing; a reset empties the vault", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    const made = await vaultWith({ mine: true, phone: true, items: kItems.slice(0, 2) });
    made.page.items[1]!.payload = await sealItem("vlt_other", made.key, made.page.items[1]!.id, { password: "x" });
    await openVault(page, harness, control, made, { route: { name: "vault", view: "settings" } });
    await page.getByRole("button", { name: "Remove Robin's phone" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Remove" }).click();
    await expect(page.getByText("Something in your vault didn't open, so nothing was changed. Try again.")).toBeVisible();
    expect(await bodies(control, "vorn.apps.vaultRotate")).toEqual([]);

    await page.getByRole("button", { name: "Reset vault" }).click();
    await expect(page.getByRole("alertdialog")).toContainText("This deletes everything saved in your vault. Your accounts aren't affected.");
    await page.getByRole("alertdialog").getByRole("button", { name: "Reset vault" }).click();
    await expect(heading(page, "Set up your vault")).toBeVisible();
    expect(await page.evaluate((k) => localStorage.getItem(k), `vorn.vault.way.${kVault}`)).toBeNull();
  });
});

// The agent computer's key pair, and an ask that asks to use a card.
const agent = { secret: Uint8Array.from({ length: 32 }, (_, i) => i + 3), seed: Uint8Array.from({ length: 64 }, (_, i) => i + 5) };
const agentKeys = publicKeys(agent);
const askFor = (item: string, extra: Record<string, unknown> = {}) => ({
  id: "ak_vault1", tool: "vault_use", input: {}, createdAt: new Date(Date.now() - 60_000).toISOString(), task: "t-1", taskTitle: "Shopping",
  card: { title: "Pay at the shop", button: "Pay", vault: { use: "use_42", item, to: "computer:pc-7", place: "web:https://shop.example/pay",
    vault: kVault, recipient: base64url(agentKeys.public), recipientPq: base64url(agentKeys.publicPq!), ...extra } },
});

async function openAsk(page: Page, harness: Harness, control: ScenarioControl, made: Made, ask: unknown) {
  await control.vault(made.page);
  await control.thread(0);
  await control.answer("vorn.asks.pile", { asks: [ask] });
  await harness.shell(page, { label: "main" });
  await page.addInitScript((k) => {
    localStorage.setItem("vorn.setUpMac.done", "1");
    localStorage.setItem("vorn.firstPlan.user-1", "1");
    localStorage.setItem("vorn.chat.panel", "0");
    localStorage.setItem(k, "vw_macmacmacmacmacmacma");
  }, `vorn.vault.way.${kVault}`);
  await page.goto(harness.address("/gallery/window.html"));
  await expect(page.locator("[data-screen=chat]")).toBeVisible();
  await page.getByRole("article", { name: "Pay at the shop" }).getByRole("button", { name: "Open" }).click();
}

test.describe("approving a use on a Mac", () => {
  test.use({ userAgent: kMac });

  test("the card picker rewrites the use, and the answer opens on the agent's computer", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    const made = await vaultWith({ mine: true, items: kItems });
    const work = made.page.items.find((i) => i.name === "Work card")!;
    const travel = made.page.items.find((i) => i.name === "Travel card")!;
    await control.answer("vorn.devices.state", { computers: [{ id: "pc-7", kind: "cloud", state: "awake", name: "Vorn's computer" }] });
    await openAsk(page, harness, control, made, askFor(work.id));
    const change = page.getByRole("button", { name: "Work card, ending 4242. Change card" });
    await expect(change).toBeVisible();
    await change.click();
    const dialog = page.getByRole("dialog", { name: "Pay with" });
    await expect(dialog).toContainText("Vorn pays shop.example with the card you pick.");
    const radios = dialog.getByRole("radio");
    await expect(radios).toHaveCount(2);
    await expect(dialog.getByRole("radio", { checked: true })).toContainText("Work card");
    await checkScreen(page, harness, "vault-card-picker", "[role=dialog]");
    await page.keyboard.press("ArrowDown");
    await expect(dialog.getByRole("radio", { name: /Travel card/ })).toBeFocused();
    await page.keyboard.press("Space");
    await expect(dialog).toHaveCount(0);
    await expect(page.getByRole("button", { name: "Travel card, ending 5100. Change card" })).toBeVisible();
    // The card's rows give way to the computer's live screen, the computer being known.
    await expect(page.getByText("Goes to", { exact: true })).toHaveCount(0);
    await expect(page.getByRole("button", { name: "Take over" })).toBeVisible();
    await page.getByRole("button", { name: "Pay", exact: true }).click();
    await expect.poll(async () => (await bodies(control, "vorn.asks.answer")).length).toBe(1);
    const [answer] = await bodies(control, "vorn.asks.answer") as { value: { yes: boolean; sealed: string; item: string } }[];
    expect(answer!.value.item).toBe(travel.id);
    expect(answer!.value.sealed.startsWith("vs2.")).toBe(true);
    const opened = await openSealed(answer!.value.sealed, agent, bindings.use("use_42", travel.id, "computer:pc-7", "web:https://shop.example/pay"));
    expect(JSON.parse(new TextDecoder().decode(opened!))).toEqual({ fields: { password: `pw-${travel.id}` } });
  });

  test("a passkey and another vault say why", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    const made = await vaultWith({ mine: true, items: [{ name: "Shop passkey", kind: "passkey", face: { username: "robin" } }] });
    await openAsk(page, harness, control, made, askFor(made.page.items[0]!.id));
    await page.getByRole("button", { name: "Pay", exact: true }).click();
    await expect(page.getByText("That's a passkey. Vorn can't use passkeys yet, so this phone won't send it.")).toBeVisible();
    await control.answer("vorn.asks.pile", { asks: [askFor(made.page.items[0]!.id, { vault: "vlt_elsewhere" })] });
    await page.reload();
    await page.getByRole("article", { name: "Pay at the shop" }).getByRole("button", { name: "Open" }).click();
    await page.getByRole("button", { name: "Pay", exact: true }).click();
    await expect(page.getByText("This is for another account's vault. Switch to it to approve.")).toBeVisible();
    expect(await bodies(control, "vorn.asks.answer")).toEqual([]);
    // The use goes to Vorn's computer: its page row opens that computer's screen.
    await expect(page.getByText("Vorn's computer")).toBeVisible();
    await page.getByRole("button", { name: "shop.example", exact: true }).click();
    await expect(page.locator("[data-screen=computer]")).toBeAttached();
  });
});

test.describe("another user agent", () => {
  test.use({ userAgent: kWindows });

  test("the card shows the phone line and no vault screen is offered", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    const made = await vaultWith({ mine: true, items: kItems });
    await openAsk(page, harness, control, made, askFor(made.page.items[3]!.id));
    await expect(page.getByText("To say yes, open Vorn on your phone. Your vault opens there.")).toBeVisible();
    await expect(page.getByRole("button", { name: "Pay", exact: true })).toHaveCount(0);
    expect(await bodies(control, "vorn.apps.vault")).toEqual([]);
    await page.goto(harness.address(`/gallery/screens.html?route=${encodeURIComponent(JSON.stringify({ name: "vault" }))}`));
    await expect(page.getByText("To say yes, open Vorn on your phone. Your vault opens there.")).toBeVisible();
    await expect(page.getByRole("searchbox")).toHaveCount(0);
    // The views that need a holder to open show the same page, never the
    // route's own fields.
    for (const view of ["add", "import", "from-app", "exchange"]) {
      await page.goto(harness.address(`/gallery/screens.html?route=${encodeURIComponent(JSON.stringify({ name: "vault", view }))}`));
      const screen = page.locator("[data-screen=vault]");
      await expect(screen.getByText("To say yes, open Vorn on your phone. Your vault opens there.")).toBeVisible();
      await expect(screen).not.toContainText(`"${view}"`);
    }
  });
});
