// The page bridge against the fixture shell.
import { fixtureState, script, test, expect } from "../harness/test";
import type { Page } from "@playwright/test";

type Bridge = Record<string, (...args: unknown[]) => Promise<unknown>> & { inShell: boolean };
declare const __bridge__: Bridge;
declare const __listening__: { heard: unknown[]; mount(): void; unmount(): void };
declare const __fixture__: { emit(e: string, p: unknown): void; emitBare(e: string): void; settleListens(): void };

// wrapper, its arguments, the command sent, the argument object sent (null: none).
const kTable: [string, unknown[], string, Record<string, unknown> | null][] = [
  ["fileFacts", [["/a/b.txt"]], "file_facts", { paths: ["/a/b.txt"] }],
  ["uploadFile", [{ path: "/a", url: "https://s/u", headers: { h: "v" } }], "upload_file",
    { send: { path: "/a", url: "https://s/u", headers: { h: "v" } } }],
  ["saveDownload", ["https://s/f", "f.pdf"], "save_download", { url: "https://s/f", name: "f.pdf" }],
  ["session", [], "session", null],
  ["api", [{ method: "POST", path: "/rpc?b=1", headers: {}, body: "{}" }], "api",
    { call: { method: "POST", path: "/rpc?b=1", headers: {}, body: "{}" } }],
  ["signOut", [], "sign_out", null],
  ["accounts", [], "accounts", null],
  ["switchAccount", ["k2"], "switch_account", { key: "k2" }],
  ["pushOpened", [], "push_opened", null],
  ["onScreen", [null, "t1", true], "on_screen", { vorn: null, task: "t1", looking: true }],
  ["askSettled", ["ask-1"], "ask_settled", { id: "ask-1" }],
  ["pushedAskVorns", [], "pushed_ask_vorns", null],
  ["alertsLive", [["a", "b"]], "alerts_live", { live: ["a", "b"] }],
  ["signInBrowser", ["google"], "sign_in_browser", { provider: "google" }],
  ["signUpState", [], "sign_up_state", null],
  ["openLink", ["https://example.com/"], "open_link", { url: "https://example.com/" }],
  ["status", [], "status", null],
  ["register", [], "register", null],
  ["openSettings", ["screen"], "open_settings", { pane: "screen" }],
  ["askScreen", [], "ask_screen", null],
  ["askInput", [], "ask_input", null],
  ["setFolders", [["/x", "/y"]], "set_folders", { folders: ["/x", "/y"] }],
  ["setTerminal", [true], "set_terminal", { on: true }],
  ["setShareInternet", [false], "set_share_internet", { on: false }],
  ["setApps", [null], "set_apps", { apps: null }],
  ["pause", [], "pause", null],
  ["cardStop", [{ x: 1, y: 2, width: 3, height: 4 }], "card_stop", { at: { x: 1, y: 2, width: 3, height: 4 } }],
  ["resume", [], "resume", null],
  ["showSettings", [], "show_settings", null],
  ["installUpdate", [], "install_update", null],
  ["checkUpdate", [], "check_update", null],
  ["installMic", [], "install_mic", null],
  ["quit", [], "quit", null],
  ["relaunch", [], "relaunch", null],
  ["vaultSecretNew", ["touch"], "vault_secret_new", { way: "touch" }],
  ["vaultSecret", ["touch", "open your vault"], "vault_secret", { way: "touch", reason: "open your vault" }],
  ["vaultSecretForget", ["touch"], "vault_secret_forget", { way: "touch" }],
  ["vaultExportPick", [], "vault_export_pick", null],
  ["vaultExportRemove", [], "vault_export_remove", null],
  ["vaultExchangeWaiting", [], "vault_exchange_waiting", null],
  ["vaultExchangeTake", [], "vault_exchange_take", null],
  ["overlayDrawn", [], "overlay_drawn", null],
];

async function open(page: Page, harness: { address(p: string): string; shell(p: Page, c: object): Promise<void> },
  config: object = {}) {
  await harness.shell(page, { label: "main", ...config });
  await page.goto(harness.address("/gallery/bridge.html"));
  await page.waitForFunction(() => typeof (globalThis as { __bridge__?: unknown }).__bridge__ === "object");
}

test("each wrapper sends its command's name and exactly its argument keys", async ({ page, harness }) => {
  expect(new Set(kTable.map((row) => row[2])).size).toBe(42);
  await open(page, harness);
  await page.evaluate((rows) => {
    for (const [wrapper, args] of rows) void __bridge__[wrapper as string]!(...(args as unknown[])).catch(() => {});
  }, kTable.map(([wrapper, args]) => [wrapper, args]));
  const calls = (await fixtureState(page)).calls;
  expect(calls).toEqual(kTable.map(([, , command, args]) => ({ command, args })));
});

test("the status answer keeps the backend's field order and pause flips paused", async ({ page, harness }) => {
  await open(page, harness);
  const keys = await page.evaluate(async () => Object.keys(await __bridge__.status!() as object));
  expect(keys).toEqual(["noun", "asks", "shop", "permissions", "agent", "paused", "settings", "doing", "update",
    "mic", "internet"]);
  const paused = await page.evaluate(async () => {
    await __bridge__.pause!();
    const after = (await __bridge__.status!()) as { paused: boolean };
    await __bridge__.resume!();
    const resumed = (await __bridge__.status!()) as { paused: boolean };
    return [after.paused, resumed.paused];
  });
  expect(paused).toEqual([true, false]);
});

test("listen: any-window target, the payload, a payload-less event, once and unlisten", async ({ page, harness }) => {
  await open(page, harness);
  const heard = await page.evaluate(async () => {
    const got: unknown[] = [];
    const unlisten = await (__bridge__.listen as unknown as (e: string, h: (p: unknown) => void) => Promise<() => void>)(
      "covers", (p) => got.push(p));
    __fixture__.emit("covers", { holes: [], seq: 3 });
    const bare: unknown[] = [];
    await (__bridge__.listen as unknown as (e: string, h: (p: unknown) => void) => Promise<() => void>)(
      "changed", (p) => bare.push(p === undefined ? "called" : p));
    __fixture__.emitBare("changed");
    unlisten();
    __fixture__.emit("covers", { holes: [], seq: 4 });
    return { got, bare };
  });
  expect(heard).toEqual({ got: [{ holes: [], seq: 3 }], bare: ["called"] });
  const state = await fixtureState(page);
  const listens = state.calls.filter((c) => c.command === "plugin:event|listen");
  expect(listens.map((c) => c.args?.target)).toEqual([{ kind: "any" }, { kind: "any" }]);
  expect(state.forgotten).toEqual([{ event: "covers", id: 1 }]);
  expect(state.calls.filter((c) => c.command === "plugin:event|unlisten")).toEqual([
    { command: "plugin:event|unlisten", args: { event: "covers", eventId: 1 } }]);
});

test("a once-listener is gone before its handler runs", async ({ page, harness }) => {
  await open(page, harness);
  const seen = await page.evaluate(async () => {
    const listeners: number[] = [];
    await (__bridge__.listenOnce as unknown as (e: string, h: (p: unknown) => void) => Promise<() => void>)(
      "aim", () => listeners.push((globalThis as unknown as { __fixture__: { state(): { listeners: unknown[] } } })
        .__fixture__.state().listeners.length));
    __fixture__.emit("aim", { x: 1, y: 2, press: false });
    __fixture__.emit("aim", { x: 3, y: 4, press: false });
    return listeners;
  });
  expect(seen).toEqual([0]);
});

test("a component removed before its listen settled unlistens once it settles", async ({ page, harness }) => {
  await open(page, harness, { holdListens: true });
  await page.evaluate(() => __listening__.mount());
  await expect.poll(async () => (await fixtureState(page)).calls.map((c) => c.command)).toContain("plugin:event|listen");
  await page.evaluate(() => __listening__.unmount());
  expect((await fixtureState(page)).calls.map((c) => c.command)).not.toContain("plugin:event|unlisten");
  await page.evaluate(() => __fixture__.settleListens());
  await expect.poll(async () => (await fixtureState(page)).listeners).toEqual([]);
  const unlistens = (await fixtureState(page)).calls.filter((c) => c.command === "plugin:event|unlisten");
  expect(unlistens).toHaveLength(1);
  await page.evaluate(() => __fixture__.emit("changed", null));
  expect(await page.evaluate(() => __listening__.heard)).toEqual([]);
});

test("a refused new vault secret reads as cancelled only for {problem: cancelled}", async ({ page, harness }) => {
  await open(page, harness);
  const cases: [unknown, string][] = [
    [{ problem: "cancelled" }, "cancelled"],
    [{ problem: "locked" }, "unable"],
    ["cancelled", "unable"],
    [null, "unable"],
  ];
  for (const [error, reads] of cases) {
    await script(page, "vault_secret_new", { error });
    const got = await page.evaluate(() => __bridge__.vaultSecretNew!("touch").then(() => "resolved",
      (e: unknown) => (__bridge__ as unknown as { secretProblem(e: unknown): string }).secretProblem(e)));
    expect(got, JSON.stringify(error)).toBe(reads);
  }
});

test("outside the shell the flag is false and no command reaches anything", async ({ page, harness }) => {
  // The interface only appears after the bridge has loaded: the flag stays false.
  await open(page, harness, { deferred: true });
  const outcome = await page.evaluate(async () => {
    const flag = __bridge__.inShell;
    (globalThis as unknown as { __installFixtureShell__(): void }).__installFixtureShell__();
    const answer = await __bridge__.status!().then(() => "answered", (e: Error) => e.message);
    return { flag, answer };
  });
  expect(outcome).toEqual({ flag: false, answer: "not inside the desktop shell" });
  expect((await fixtureState(page)).calls).toEqual([]);
});
