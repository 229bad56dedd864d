// The main window against the fixture shell and in a plain browser: the
// gate, the sign-in screen, the first run and its access panel, the shell
// object and the signed-in window's behaviours, the confirmation dialog.
import AxeBuilder from "../harness/axe";
import type { Page } from "@playwright/test";
import { fixtureState, script, test, expect } from "../harness/test";
import type { FixtureConfig } from "../harness/fixture-shell";
import { scenarioFor } from "../service/control_client";

declare const __fixture__: { emit(e: string, p: unknown): void; clear(): void };
declare const __main__: {
  askToConfirm(q: { title: string; yes: string; body?: string; destructive?: boolean }): Promise<boolean>;
  fileSrc(a: string): string;
};

const kStatus = (over: Record<string, unknown> = {}, settings: Record<string, unknown> = {}) => ({
  noun: "Mac", asks: true, shop: null, permissions: { screen: false, input: false },
  agent: { running: true, connected: false }, paused: false,
  settings: { shop: null, computer_id: null, folders: ["/home/robin/Documents"], terminal: false, apps: null,
    paused: false, share_internet: false, ...settings },
  doing: null, update: null, mic: null, internet: { carried: [] }, ...over,
});

async function openMain(page: Page, harness: { shell(p: Page, c: FixtureConfig): Promise<void>; address(p: string): string },
  config: Partial<FixtureConfig> = {}, options: { firstRunDone?: boolean; path?: string } = {}) {
  await harness.shell(page, { label: "main", ...config });
  if (options.firstRunDone ?? true) {
    await page.addInitScript(() => {
      localStorage.setItem("vorn.setUpMac.done", "1");
      localStorage.setItem("vorn.firstPlan.user-1", "1");
    });
  }
  await page.goto(harness.address(options.path ?? "/gallery/window.html"));
}

const calls = async (page: Page, command: string) =>
  (await fixtureState(page)).calls.filter((c) => c.command === command);

test.describe("gate", () => {
  test("splash while the session is unread; unreachable after a failed read until it is read", async ({ page, context, harness }, info) => {
    await scenarioFor(context, info);
    await openMain(page, harness, { answers: { session: { hold: true } } }, { path: "/index.html" });
    await expect(page.getByRole("status", { name: "Opening Vorn" })).toBeVisible();
    await expect(page).toHaveTitle("Vorn");
  });

  test("a failed first read shows the unreachable page; Try again reads again", async ({ page, context, harness }, info) => {
    await scenarioFor(context, info);
    await openMain(page, harness, { answers: { session: { error: "no session store" } } });
    await expect(page.getByText("Couldn't reach Vorn.")).toBeVisible();
    await script(page, "session", { value: null });
    await page.getByRole("button", { name: "Try again" }).click();
    await expect(page.getByRole("heading", { name: "Give Vorn the jobs you keep putting off." })).toBeVisible();
  });

  test("signed in: the window with the chat route; adding: the sign-in screen with Back", async ({ page, context, harness }, info) => {
    await scenarioFor(context, info);
    await openMain(page, harness);
    await expect(page.locator("[data-screen=chat]")).toBeVisible();
    await page.evaluate(() => __fixture__.emit("session", null));
    await expect(page.getByRole("heading", { name: "Give Vorn the jobs you keep putting off." })).toBeVisible();
  });

  test("in a browser signed out: the sign-in screen without the provider buttons' shell texts", async ({ page, context, harness }, info) => {
    await scenarioFor(context, info);
    await page.goto(harness.address("/index.html"));
    await expect(page.getByRole("button", { name: "Continue with Google" })).toBeVisible();
    await expect(page.getByRole("button", { name: "Continue with email" })).toBeVisible();
  });
});

test.describe("sign-in", () => {
  test.beforeEach(async ({ page, context, harness }, info) => {
    await scenarioFor(context, info);
    await openMain(page, harness, { answers: { session: { value: null } } });
  });

  test("the checks run on first blur, then on every change; the first field has the focus", async ({ page }) => {
    await page.getByRole("button", { name: "Continue with email" }).click();
    const email = page.getByLabel("Email");
    await expect(email).toBeFocused();
    await email.fill("   ");
    await expect(page.getByText("Enter your email.")).toHaveCount(0);
    await email.blur();
    await expect(page.getByText("Enter your email.")).toBeVisible();
    await email.fill("a@b");
    await expect(page.getByText("That email doesn't look right.")).toBeVisible();
    await email.fill("a@b.co");
    await expect(page.getByText("That email doesn't look right.")).toHaveCount(0);
    await page.getByLabel("Password").fill("1234567");
    await page.getByLabel("Password").blur();
    await expect(page.getByText(/8 characters/)).toHaveCount(0);

    await page.getByRole("button", { name: "New to Vorn? Make an account" }).click();
    await expect(page.getByLabel("Your name")).toBeFocused();
    await page.getByLabel("Password").fill("1234567");
    await page.getByLabel("Password").blur();
    await expect(page.getByText("Use at least 8 characters for your password.")).toBeVisible();
  });

  test("Google: busy, then enabled 4 s after it opened while the notice stays until an error replaces it", async ({ page }) => {
    await page.clock.install();
    // Paused: time moves only when the test runs the clock, however loaded the machine is.
    await page.clock.pauseAt(new Date(Date.now() + 60_000));
    await script(page, "sign_in_browser", { value: null });
    const google = page.getByRole("button", { name: "Continue with Google" });
    await google.click();
    const notice = page.getByText("Finish signing in with Google in your browser, then come back here.");
    await expect(notice).toBeVisible();
    await expect(google).toBeDisabled();
    await page.clock.runFor(3_900);
    await expect(google).toBeDisabled();
    await page.clock.runFor(200);
    await expect(google).toBeEnabled();
    await expect(notice).toBeVisible();
    await page.evaluate(() => __fixture__.emit("session-error", "bad_state"));
    await expect(page.getByText("That didn't sign you in. Try again.")).toBeVisible();
    await expect(notice).toHaveCount(0);
    expect((await calls(page, "sign_in_browser")).map((c) => c.args)).toEqual([{ provider: "google" }]);
  });

  test("a provider that cannot be opened says so and frees the buttons", async ({ page }) => {
    await script(page, "sign_in_browser", { error: "no browser" });
    await page.getByRole("button", { name: "Continue with Apple" }).click();
    await expect(page.getByText("Couldn't open Apple to sign in. Try again.")).toBeVisible();
    await expect(page.getByRole("button", { name: "Continue with Apple" })).toBeEnabled();
  });

  test("sign-up and reset end at their sent views with the trimmed e-mail", async ({ page }) => {
    await page.getByRole("button", { name: "Continue with email" }).click();
    await page.getByRole("button", { name: "New to Vorn? Make an account" }).click();
    await page.getByLabel("Your name").fill("Robin");
    await page.getByLabel("Email").fill("  robin@example.com ");
    await page.getByLabel("Password").fill("long enough");
    await page.getByRole("button", { name: "Make my account" }).click();
    await expect(page.getByRole("heading", { name: "Check your email" })).toBeVisible();
    await expect(page.getByText("Vorn sent a link to robin@example.com. Open it on this Mac and you're in.")).toBeVisible();
    await page.getByRole("button", { name: "Back to sign in" }).click();
    await page.getByRole("button", { name: "Forgot your password?" }).click();
    await page.getByLabel("Email").fill(" robin@example.com");
    await page.getByRole("button", { name: "Email me the link" }).click();
    await expect(page.getByText("If robin@example.com has an account, a link to choose a new password is on its way.")).toBeVisible();
    const sent = (await calls(page, "api")).map((c) => (c.args as { call: { path: string; body: string } }).call);
    expect(sent.map((c) => c.path)).toEqual(["/api/auth/sign-up/email", "/api/auth/request-password-reset"]);
    expect(JSON.parse(sent[0]!.body)).toEqual({ name: "Robin", email: "robin@example.com", password: "long enough",
      callbackURL: "/api/auth/mobile-handoff?app=desktop&state=state-1" });
  });

  test("Terms and Privacy open through open_link", async ({ page }) => {
    await page.getByRole("link", { name: "Terms" }).click();
    await page.getByRole("link", { name: "Privacy Policy" }).click();
    expect((await calls(page, "open_link")).map((c) => c.args)).toEqual([
      { url: "https://vorn.invalid/terms" }, { url: "https://vorn.invalid/privacy" }]);
  });

  test("the whole sign-in by keyboard alone, axe clean, every view in both schemes", async ({ page, harness }) => {
    for (const scheme of ["dark", "light"] as const) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.reload();
      await expect(page.getByRole("button", { name: "Continue with email" })).toBeVisible();
      await harness.screen(page, `sign-in-welcome-${scheme}`);
      await page.getByRole("button", { name: "Continue with email" }).focus();
      await page.keyboard.press("Enter");
      await expect(page.getByLabel("Email")).toBeFocused();
      await harness.screen(page, `sign-in-signin-${scheme}`);
      await page.keyboard.type("robin@example.com");
      await page.keyboard.press("Tab");
      await page.keyboard.type("secret-pw");
      await page.keyboard.press("Enter");
      // The stand-in knows no such account: the form says so and stays.
      await expect(page.getByRole("alert")).toHaveText("Wrong email or password.");
      const results = await new AxeBuilder({ page }).withTags(["wcag2a", "wcag2aa"]).analyze();
      const grave = results.violations.filter((v) => v.impact === "serious" || v.impact === "critical");
      expect(grave.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`)).toEqual([]);
      const signIns = (await calls(page, "api")).filter((c) =>
        (c.args as { call: { path: string } }).call.path === "/api/auth/sign-in/email");
      expect(signIns.map((c) => JSON.parse((c.args as { call: { body: string } }).call.body)))
        .toEqual([{ email: "robin@example.com", password: "secret-pw" }]);
    }
  });
});

test.describe("first run", () => {
  test("pairs once by itself; Not now closes at once; polls status every 1.5 s", async ({ page, context, harness }, info) => {
    await scenarioFor(context, info);
    await page.clock.install();
    // Paused: time moves only when the test runs the clock, however loaded the machine is.
    await page.clock.pauseAt(new Date(Date.now() + 60_000));
    await openMain(page, harness, { answers: { register: { hold: true } } }, { firstRunDone: false });
    await expect(page.getByRole("heading", { name: "Let Vorn use this PC too" })).toBeVisible();
    await expect(page.getByRole("button", { name: "Continue" })).toBeDisabled();
    await page.clock.runFor(3_000);
    expect(await calls(page, "register")).toHaveLength(1);
    const before = (await calls(page, "status")).length;
    await page.clock.runFor(1_500);
    expect((await calls(page, "status")).length).toBe(before + 1);
    await page.getByRole("button", { name: "Not now" }).click();
    await expect(page.locator("[data-screen=chat]")).toBeVisible();
    expect(await page.evaluate(() => localStorage.getItem("vorn.setUpMac.done"))).toBe("1");
  });

  for (const [error, text] of [["This computer is paired to another account.", "This computer is paired to another account."],
    [{ code: 7 }, "Couldn't add this Mac. Try again."]] as const) {
    test(`a pairing error shows ${text}`, async ({ page, context, harness }, info) => {
      await scenarioFor(context, info);
      await openMain(page, harness, { answers: { register: { error } } }, { firstRunDone: false });
      await expect(page.getByRole("alert")).toHaveText(text);
      expect(await calls(page, "register")).toHaveLength(1);
    });
  }

  test("a paired computer with both permissions skips the first run", async ({ page, context, harness }, info) => {
    await scenarioFor(context, info);
    await openMain(page, harness, { answers: { status: { value: kStatus({ permissions: { screen: true, input: true } },
      { computer_id: "computer-1" }) } } }, { firstRunDone: false });
    await expect(page.locator("[data-screen=chat]")).toBeVisible();
  });
});

test.describe("access panel", () => {
  async function panel(page: Page, harness: Parameters<typeof openMain>[1], status: unknown, answers: FixtureConfig["answers"] = {}) {
    await openMain(page, harness, { answers: { status: { value: status }, register: { hold: true }, ...answers } },
      { firstRunDone: false });
    await expect(page.getByRole("heading", { name: /Let Vorn use this/ })).toBeVisible();
  }

  test("carried bytes today, and only since local midnight", async ({ page, context, harness }, info) => {
    await scenarioFor(context, info);
    await page.clock.setFixedTime(new Date("2026-12-28T12:00:00"));
    const midnight = new Date("2026-12-28T00:00:00").getTime() / 1000;
    for (const [carried, shown] of [[[[midnight, 1_500_000], [midnight - 1, 9_000_000]], "1.5 MB today"],
      [[[midnight + 60, 25_000_000]], "25 MB today"], [[[midnight - 60, 25_000_000]], null]] as const) {
      await panel(page, harness, kStatus({ internet: { carried } }));
      if (shown) await expect(page.getByText(shown)).toBeVisible();
      else await expect(page.getByText("In use by Vorn's computer")).toHaveCount(0);
    }
  });

  test("no middle section without asks and mic; a backslash path whole; home as ~", async ({ page, context, harness }, info) => {
    await scenarioFor(context, info);
    await panel(page, harness, kStatus({ asks: false, mic: null }, {
      folders: ["C:\\Users\\robin\\Docs", "/home/robin/Work/Plans", "/Users/ann/Pictures"] }));
    await expect(page.getByText("What macOS has to allow")).toHaveCount(0);
    await expect(page.getByText("C:\\Users\\robin\\Docs")).toHaveCount(2);
    await expect(page.getByText("~/Work/Plans")).toBeVisible();
    await expect(page.getByText("~/Pictures")).toBeVisible();
  });

  test("a folder already shared sends the same list; apps on with none; a picked app by its name", async ({ page, context, harness }, info) => {
    await scenarioFor(context, info);
    await panel(page, harness, kStatus(), {
      "plugin:dialog|open": { value: ["/home/robin/Documents"] },
      set_apps: { value: kStatus({}, { apps: [] }) },
    });
    await page.getByRole("button", { name: "Add a folder" }).click();
    await expect.poll(async () => (await calls(page, "set_folders")).map((c) => c.args))
      .toEqual([{ folders: ["/home/robin/Documents"] }]);
    await page.getByRole("switch", { name: "Only the apps you choose" }).click();
    await expect(page.getByText("No apps yet: Vorn can't work in any")).toBeVisible();
    await expect(page.getByRole("button", { name: "Choose apps" })).toBeVisible();
    expect((await calls(page, "set_apps")).map((c) => c.args)).toEqual([{ apps: [] }]);
    await script(page, "plugin:dialog|open", { value: ["C:/Programs/Word.EXE"] });
    await script(page, "set_apps", { value: kStatus({}, { apps: ["Word"] }) });
    await page.getByRole("button", { name: "Choose apps" }).click();
    await expect.poll(async () => (await calls(page, "set_apps")).at(-1)?.args).toEqual({ apps: ["Word"] });
    const dialog = (await calls(page, "plugin:dialog|open")).at(-1)!.args as { options: Record<string, unknown> };
    expect(dialog.options).toEqual({ multiple: true, title: "Apps Vorn may use", defaultPath: "/Applications",
      filters: [{ name: "Apps", extensions: ["app"] }] });
  });

  test("every failure text per row, and a failed change leaves the status shown", async ({ page, context, harness }, info) => {
    await scenarioFor(context, info);
    await panel(page, harness, kStatus({ mic: false }), {
      set_share_internet: { error: "x" }, ask_screen: { error: "x" }, ask_input: { error: "x" },
      install_mic: { error: "There's nothing to install on this computer." }, set_terminal: { error: "x" },
      "plugin:dialog|open": { value: ["/srv/new"] }, set_folders: { error: "x" },
    });
    const share = page.getByRole("switch", { name: "Share this Mac's internet" });
    await share.click();
    await expect(page.getByText("That change didn't go through. Try again.")).toHaveCount(1);
    await expect(share).toHaveAttribute("aria-checked", "false");
    for (const button of await page.getByRole("button", { name: "Allow" }).all()) await button.click();
    await expect(page.getByText("Couldn't open System Settings. Try again.")).toHaveCount(2);
    await page.getByRole("button", { name: "Install" }).click();
    await expect(page.getByText("There's nothing to install on this computer.")).toBeVisible();
    await page.getByRole("button", { name: "Add a folder" }).click();
    await expect(page.getByText("Couldn't change the folders. Try again.")).toBeVisible();
    await expect(page.getByText("/srv/new")).toHaveCount(0);
    await page.getByRole("switch", { name: "Run commands in Terminal" }).click();
    await expect(page.getByText("That change didn't go through. Try again.")).toHaveCount(2);
    await expect(page.getByRole("switch", { name: "Run commands in Terminal" })).toHaveAttribute("aria-checked", "false");
  });
});

test.describe("shell object and window behaviours", () => {
  test("fileSrc, link clicks and window.open", async ({ page, context, harness }, info) => {
    await scenarioFor(context, info);
    await openMain(page, harness);
    await expect(page.locator("[data-screen=chat]")).toBeVisible();
    const converted = await page.evaluate(() => __main__.fileSrc("https://h/p"));
    expect(new URL(converted).origin).not.toBe(new URL(page.url()).origin);
    expect(converted).toBe("http://vornfile.localhost/h%2Fp");
    expect(await page.evaluate(() => __main__.fileSrc("https://h/p?x=1"))).toBe("https://h/p?x=1");
    await page.evaluate(() => {
      for (const [href, download] of [["https://elsewhere.example/a?b=1", false], ["/same/host", false],
        ["https://elsewhere.example/file.pdf", true]] as const) {
        const link = document.createElement("a");
        link.href = href;
        link.textContent = href;
        if (download) link.setAttribute("download", "");
        link.addEventListener("click", (e) => { if (download || href.startsWith("/")) e.preventDefault(); });
        document.body.append(link);
      }
    });
    // Clicked from script: the appended links sit under the window's full-page layer.
    for (const text of ["https://elsewhere.example/a?b=1", "/same/host", "https://elsewhere.example/file.pdf"]) {
      await page.getByText(text).evaluate((link) => (link as HTMLAnchorElement).click());
    }
    expect(await page.evaluate(() => window.open("/help"))).toBeNull();
    expect((await calls(page, "open_link")).map((c) => c.args)).toEqual([
      { url: "https://elsewhere.example/a?b=1" }, { url: `${new URL(page.url()).origin}/help` }]);
  });

  test("badge, the pushed route, on_screen and Meta+comma", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.answer("vorn.tasks", { tasks: [
      { id: "t1", title: "A", line: "", state: "needs_you", unread: true },
      { id: "t2", title: "B", line: "", state: "needs_you" },
      { id: "t3", title: "C", line: "", state: "needs_you", unread: false },
      { id: "t4", title: "D", line: "", state: "running", unread: false }] });
    await openMain(page, harness, { answers: { push_opened: { value: { name: "task", id: "t9", vorn: "v1" } } } });
    await expect(page.getByText("This task isn't here any more.")).toBeVisible();
    await expect.poll(async () => (await calls(page, "plugin:window|set_badge_count")).at(-1)?.args).toEqual({ count: 2 });
    await expect.poll(async () => (await calls(page, "on_screen")).at(-1)?.args)
      .toEqual({ vorn: "v1", task: "t9", looking: true });
    await page.keyboard.press("Meta+Comma");
    await expect(page.locator("[data-screen=you]")).toBeVisible();
    await expect.poll(async () => (await calls(page, "on_screen")).at(-1)?.args)
      .toEqual({ vorn: null, task: null, looking: false });
  });

  test("a waiting vault exchange opens the vault route, here its no-holder page; apps-back opens apps or the trip's route", async ({ page, context, harness }, info) => {
    await scenarioFor(context, info);
    await openMain(page, harness, { answers: { vault_exchange_waiting: { value: true } } });
    // No vault holder outside a Mac's web view: the exchange view is the
    // vault's own page for that, never the route's fields.
    const vault = page.locator("[data-screen=vault]");
    await expect(vault).toContainText("To say yes, open Vorn on your phone. Your vault opens there.");
    await expect(vault).not.toContainText("exchange");
    await page.evaluate(() => __fixture__.emit("apps-back", "allowed=a"));
    await expect(page.locator("[data-screen=vault]")).toBeVisible();
    await page.evaluate(() => __fixture__.emit("apps-back", "org=o1&added=1"));
    await expect(page.locator("[data-screen=apps] [data-card=signedIn]")).toContainText("Signed in to o1");
    await page.evaluate(() => sessionStorage.setItem("vorn.sign-in.trip", JSON.stringify({
      s: { org: "o1", permissions: [] }, to: { name: "app", id: "o1/c1" }, key: "k", at: Date.now() - 29 * 60_000 })));
    await page.evaluate(() => __fixture__.emit("apps-back", "org=o1"));
    await expect(page.locator("[data-screen=app]")).toContainText("This app isn't available here.");
    const trip = JSON.parse((await page.evaluate(() => sessionStorage.getItem("vorn.sign-in.trip")))!) as { back: unknown };
    expect(trip.back).toEqual({ error: null, org: "o1", allowed: [], refused: [], asked: [] });
  });

  for (const [usage, opens] of [[{ comped: false, plan: { id: "free", name: "Free" } }, true], [{ comped: true, plan: null }, false]] as const) {
    test(`the first plan offer with ${usage.comped ? "a comped" : "an unpaid"} usage`, async ({ page, context, harness }, info) => {
      const control = await scenarioFor(context, info);
      await control.answer("vorn.usage.overview", usage);
      await harness.shell(page, { label: "main" });
      await page.addInitScript(() => localStorage.setItem("vorn.setUpMac.done", "1"));
      await page.goto(harness.address("/gallery/window.html"));
      await expect.poll(() => page.evaluate(() => localStorage.getItem("vorn.firstPlan.user-1"))).toBe("1");
      if (opens) await expect(page.locator("[data-screen=plan]")).toBeVisible();
      else await expect(page.locator("[data-screen=chat]")).toBeVisible();
    });
  }
});

test.describe("sidebar foot", () => {
  test("an update ready shows Relaunch to update; its failure says so", async ({ page, context, harness }, info) => {
    await scenarioFor(context, info);
    await openMain(page, harness, { answers: {
      status: { value: kStatus({ update: "0.1.80", permissions: { screen: true, input: true } }, { computer_id: "computer-1" }) },
      install_update: { error: "The installer didn't start." } } });
    const relaunch = page.getByRole("button", { name: "Relaunch to update" });
    await expect(relaunch).toBeVisible();
    await relaunch.click();
    await expect(page.getByText("Couldn't relaunch to update. Try again.")).toBeVisible();
    expect(await calls(page, "install_update")).toHaveLength(1);
  });

  test("no update, no button", async ({ page, context, harness }, info) => {
    await scenarioFor(context, info);
    await openMain(page, harness);
    await expect(page.locator("[data-screen=chat]")).toBeVisible();
    await expect.poll(async () => (await calls(page, "status")).length).toBeGreaterThan(0);
    await expect(page.getByRole("button", { name: "Relaunch to update" })).toHaveCount(0);
  });
});

test.describe("confirmation dialog", () => {
  test("one at a time; backdrop, Escape and Enter; the confirming button has the focus", async ({ page, context, harness }, info) => {
    await scenarioFor(context, info);
    await openMain(page, harness);
    await expect(page.locator("[data-screen=chat]")).toBeVisible();
    await page.evaluate(() => {
      const answers: unknown[] = [];
      Object.assign(globalThis, { __answers__: answers });
      void __main__.askToConfirm({ title: "First?", yes: "Yes" }).then((a) => answers.push(["first", a]));
      void __main__.askToConfirm({ title: "Remove it?", body: "It goes for good.", yes: "Remove" })
        .then((a) => answers.push(["second", a]));
    });
    const dialog = page.getByRole("alertdialog", { name: "Remove it?" });
    await expect(dialog).toBeVisible();
    await expect(dialog.getByRole("button", { name: "Remove" })).toBeFocused();
    await harness.screen(page, "confirm-dialog");
    await page.keyboard.press("Enter");
    await expect(dialog).toHaveCount(0);
    const answers = () => page.evaluate(() => (globalThis as unknown as { __answers__: unknown[] }).__answers__);
    expect(await answers()).toEqual([["first", false], ["second", true]]);

    for (const how of ["escape", "backdrop", "cancel"] as const) {
      await page.evaluate((h) => void __main__.askToConfirm({ title: "Sure?", yes: "Go", destructive: false })
        .then((a) => (globalThis as unknown as { __answers__: unknown[] }).__answers__.push([h, a])), how);
      await expect(page.getByRole("alertdialog", { name: "Sure?" })).toBeVisible();
      if (how === "escape") await page.keyboard.press("Escape");
      else if (how === "backdrop") await page.getByTestId("confirm-backdrop").click({ position: { x: 5, y: 5 } });
      else await page.getByRole("button", { name: "Cancel" }).click();
      await expect(page.getByRole("alertdialog")).toHaveCount(0);
    }
    expect((await answers()).slice(2)).toEqual([["escape", false], ["backdrop", false], ["cancel", false]]);
  });
});
