// The service client and the session provider in the browser, against the
// stand-in service: in both transports (the fixture shell and a plain
// browser page on the service's own origin).
import AxeBuilder from "../harness/axe";
import type { Page } from "@playwright/test";
import { script, test, expect } from "../harness/test";
import { scenarioFor } from "../service/control_client";
import type { Account } from "../../bridge";

declare const __fixture__: { emit(e: string, p: unknown): void };
declare const __session__: { setAdding(a: boolean): void; signOut(): Promise<void> };
declare const __service__: { api: { queries: { getQueryCache(): { getAll(): { queryKey: unknown }[] } } }; cacheLog: string[] };

const state = (page: Page) => page.getByTestId("state");
const cached = (page: Page) => page.evaluate(() => __service__.api.queries.getQueryCache().getAll().length);

const account = (n: number, extra: Partial<Account> = {}): Account => ({
  key: `k${n}`, userId: `user-${n}`, name: `Person ${n}`, email: `p${n}@example.com`, image: null, active: n === 1, ...extra,
});

test.describe("wire through the page", () => {
  for (const inShell of [true, false]) {
    test(`two queries mounted together are one GET, with the ${inShell ? "shell's" : "browser's"} headers`, async ({ page, context, harness }, info) => {
      const control = await scenarioFor(context, info);
      if (inShell) await harness.shell(page, { label: "main" });
      else await control.accounts([{ userId: "user-1", email: "a@example.com" }], [0], 0);
      await page.goto(harness.address("/gallery/service.html?queries=1"));
      await expect(page.getByTestId("queries")).toHaveAttribute("data-vorns", "Vorn");
      await expect(page.getByTestId("queries")).toHaveAttribute("data-task-at", "2026-12-01T09:30:00.000Z");
      const procedures = (await control.requests()).filter((r) => r.path.startsWith("/api/trpc/"));
      expect(procedures).toHaveLength(1);
      const [request] = procedures;
      expect(request!.method).toBe("GET");
      expect(request!.path).toBe("/api/trpc/vorn.vorns,vorn.tasks");
      const input = JSON.parse(new URL(request!.url, "http://x").searchParams.get("input")!) as object;
      expect(Object.keys(input)).toEqual(["0", "1"]);
      expect(request!.headers["x-vorn-platform"]).toBe("macos");
      expect(request!.headers["x-vorn-app-version"]).toBe("0.1.68");
      expect(request!.headers["x-vorn-app"]).toBe(inShell ? "vorn-desktop" : undefined);
      expect(request!.headers["x-vorn-files-pass"]).toBe(inShell ? "1" : undefined);
    });
  }
});

test.describe("session provider", () => {
  test("a failed first read shows unreachable until a retry reads it; a later failure changes nothing", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.accounts([{ userId: "user-1" }], [0], 0);
    await control.auth("GET /api/auth/get-session", [{ status: 503 }, { status: 200, body: { session: { id: "s-1" } } },
      { status: 503 }]);
    await page.goto(harness.address("/gallery/service.html"));
    await expect(state(page)).toHaveAttribute("data-failed", "true");
    await expect(state(page)).toHaveAttribute("data-ready", "false");
    await page.getByRole("button", { name: "Retry" }).click();
    await expect(state(page)).toHaveAttribute("data-signed-in", "true");
    await expect(state(page)).toHaveAttribute("data-failed", "false");
    await page.getByRole("button", { name: "Retry" }).click();
    await expect.poll(async () => (await control.requests()).filter((r) => r.path === "/api/auth/get-session").length)
      .toBeGreaterThanOrEqual(3);
    await expect(state(page)).toHaveAttribute("data-ready", "true");
    await expect(state(page)).toHaveAttribute("data-failed", "false");
    await expect(state(page)).toHaveAttribute("data-signed-in", "true");
  });

  test("the same mark keeps the cache; a new one clears it once, before the new account's answers, and ends adding", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await harness.shell(page, { label: "main" });
    await page.goto(harness.address("/gallery/service.html?queries=1"));
    await expect(page.getByTestId("queries")).toHaveAttribute("data-vorns", "Vorn");
    expect(await cached(page)).toBe(2);
    await page.evaluate(() => __fixture__.emit("session", "account-1"));
    await page.evaluate(() => __session__.setAdding(true));
    await expect(state(page)).toHaveAttribute("data-adding", "true");
    expect(await cached(page)).toBe(2);

    await control.answer("vorn.vorns", { vorns: [{ id: "v-b", name: "Bo's Vorn", main: true, paused: false, organisation: null }] });
    await control.delay("vorn.vorns", 200);
    await page.evaluate(() => __fixture__.emit("session", "account-2"));
    await expect(state(page)).toHaveAttribute("data-adding", "false");
    await expect(page.getByTestId("queries")).toHaveAttribute("data-vorns", "Bo's Vorn");
    // When the second account's first answer arrived, the first account's was gone.
    const log = await page.evaluate(() => __service__.cacheLog);
    expect(log.filter((line) => line.endsWith(":Vorn"))).toHaveLength(1);
    expect(log.at(-1)).toMatch(/:Bo's Vorn$/);
  });

  for (const [code, text] of [
    ["access_denied", ""],
    ["account_already_linked_to_different_user", "That account is already on another Vorn account."],
    ["server_error", "That didn't sign you in. Try again."],
  ]) {
    test(`the session error ${code}`, async ({ page, context, harness }, info) => {
      await scenarioFor(context, info);
      await harness.shell(page, { label: "main", answers: { session: { value: null } } });
      await page.goto(harness.address("/gallery/service.html"));
      await expect(state(page)).toHaveAttribute("data-ready", "true");
      await page.evaluate((c) => __fixture__.emit("session-error", c), code!);
      await expect(state(page)).toHaveText(text!);
    });
  }

  test("the browser's files pass is carried when signed in and dropped at sign-out", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.accounts([{ userId: "user-1" }], [0], 0);
    await page.goto(harness.address("/gallery/service.html"));
    await expect.poll(async () => (await control.requests()).some((r) => r.method === "POST" && r.path === "/api/files/pass"))
      .toBe(true);
    await page.evaluate(() => __session__.signOut());
    await expect(state(page)).toHaveAttribute("data-signed-in", "false");
    await expect.poll(async () => (await control.requests()).some((r) => r.method === "DELETE" && r.path === "/api/files/pass"))
      .toBe(true);
  });
});

test.describe("accounts menu", () => {
  for (const scheme of ["dark", "light"]) {
    test(`loading, then five accounts with the limit line, title fallbacks (${scheme})`, async ({ page, context, harness }, info) => {
      await scenarioFor(context, info);
      const five = [account(1), account(2, { name: "  " }), account(3, { name: "", email: " " }), account(4), account(5)];
      await harness.shell(page, { label: "main", answers: { accounts: { hold: true } } });
      await page.goto(harness.address(`/gallery/service.html?menu=1&scheme=${scheme}`));
      await expect(page.getByRole("status", { name: "Loading your accounts" })).toBeVisible();
      await harness.screen(page, `accounts-menu-loading-${scheme}`);
      await script(page, "accounts", { value: five });
      await page.evaluate(() => __fixture__.emit("session", "account-2"));
      const menu = page.getByRole("menu", { name: "Accounts" });
      await expect(menu.getByRole("menuitem")).toHaveCount(5);
      await expect(menu.getByRole("menuitem").nth(0)).toContainText("Person 1p1@example.com");
      // The initial, then the title; the e-mail under it only when a name was the title.
      await expect(menu.getByRole("menuitem").nth(1)).toHaveText("Pp2@example.com");
      await expect(menu.getByRole("menuitem").nth(2)).toHaveText("AAn account");
      await expect(menu).toContainText("That's as many accounts as this holds. Sign out of one to add another.");
      await expect(menu.getByText("Add an account")).toHaveCount(0);
      await harness.screen(page, `accounts-menu-five-${scheme}`);
      const results = await new AxeBuilder({ page }).withTags(["wcag2a", "wcag2aa"]).analyze();
      const grave = results.violations.filter((v) => v.impact === "serious" || v.impact === "critical");
      expect(grave.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`)).toEqual([]);
    });
  }

  test("a failed switch says so; the backdrop and Escape close; adding sets adding", async ({ page, context, harness }, info) => {
    await scenarioFor(context, info);
    await harness.shell(page, { label: "main", answers: {
      accounts: { value: [account(1), account(2)] },
      switch_account: { error: "That account isn't on this Mac any more" },
    } });
    await page.goto(harness.address("/gallery/service.html?menu=1"));
    const menu = page.getByRole("menu", { name: "Accounts" });
    await menu.getByRole("menuitem", { name: /Person 2/ }).click();
    await expect(menu.getByRole("alert")).toHaveText("Couldn't switch to that account. Try again.");
    await harness.screen(page, "accounts-menu-switch-failed");
    await page.getByRole("button", { name: "Close accounts" }).click({ position: { x: 5, y: 500 } });
    await expect(menu).toHaveCount(0);
    await page.getByRole("button", { name: "Accounts" }).click();
    await expect(menu).toBeVisible();
    await page.keyboard.press("Escape");
    await expect(menu).toHaveCount(0);
    await page.getByRole("button", { name: "Accounts" }).click();
    await menu.getByRole("menuitem", { name: "Add an account" }).click();
    await expect(menu).toHaveCount(0);
    await expect(state(page)).toHaveAttribute("data-adding", "true");
  });
});
