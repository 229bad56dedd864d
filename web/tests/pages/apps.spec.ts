// The apps screens in the main window against the fixture shell and the
// stand-in service's scripted organisations: the list, search and the
// featured row, the result cards, the app page's switches and held keys, the
// account chooser, adding by address and client credentials, hostile marks,
// tints and QR codes.
import AxeBuilder from "../harness/axe";
import type { Page } from "@playwright/test";
import { test, expect } from "../harness/test";
import { scenarioFor } from "../service/control_client";
import { calls, openRoute, runUntil, screens, sentTo } from "./apps_helpers";

declare const __fixture__: { emit(e: string, p: unknown): void };

const screen = (page: Page, name: string) => page.locator(`[data-screen=${name}]`);

async function axeClean(page: Page) {
  const found = await new AxeBuilder({ page }).withTags(["wcag2a", "wcag2aa"]).analyze();
  expect(found.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`)).toEqual([]);
}

test.describe("the apps list", () => {
  test("featured, all apps, the Connected pill and search", async ({ page, context, harness }, info) => {
    await scenarioFor(context, info);
    await openRoute(page, harness, { name: "apps" });
    const featured = page.getByRole("list", { name: "Featured apps" }).getByRole("listitem");
    await expect(featured).toHaveCount(6);
    // Not in use first: MailCo's two are in use and come after the others.
    await expect(featured.first()).toContainText("Chatter");
    const all = page.getByRole("list", { name: "All apps" }).getByRole("listitem");
    // Everyone (weather) and pairing without accounts (TV) are left out.
    await expect(all).toHaveText([/Mail/, /Calendar/, /Chatter/, /Tax returns/, /Notes/, /Docs/, /Shop/, /Bank/, /Photos/]);
    await expect(all.first()).toContainText("MailCo. Read and send mail");
    await expect(all.first()).toContainText("On");
    await expect(page.getByRole("button", { name: "Connected, 1 account" })).toBeVisible();
    // Checked in the dark scheme it opened in; the screens then leave it in the light one.
    await axeClean(page);
    await screens(page, harness, "apps-list");
    // Search: every lower-case word must occur.
    const search = page.getByRole("searchbox", { name: "Search apps" });
    await search.fill("send MAIL");
    await expect(page.getByRole("list", { name: "Matching apps" }).getByRole("listitem")).toHaveText([/Mail/]);
    await search.fill("mail zebra");
    await expect(page.getByText('Nothing matches "mail zebra".')).toBeVisible();
  });

  test("a load failure shows the row with Try again", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.fail("vorn.apps.list", "FORBIDDEN", "no", 2);
    // The read is tried again after a second: on the page's clock, not the test's.
    await page.clock.install();
    await openRoute(page, harness, { name: "apps" });
    // Nothing after this reads the time: the clock may run past the second read.
    await runUntil(page, () => page.getByText("Couldn't load apps.").isVisible(), 250);
    expect((await sentTo(control, "vorn.apps.list")).length).toBe(2);
    await page.getByRole("button", { name: "Try again" }).click();
    await expect(page.getByRole("list", { name: "All apps" })).toBeVisible();
  });
});

test.describe("result cards", () => {
  const kinds: [string, string, string][] = [
    ["declined", "error=declined&org=mailco&asked=mail.read", "You said no on MailCo's page, so Vorn can't use your account there."],
    ["expired", "error=expired&org=mailco", "Vorn lost track of it on the way back. Nothing was connected."],
    ["orgRefused", "error=refused&org=mailco", "MailCo said no to that sign-in. Nothing was changed."],
    ["signedOut", "error=signed_out", "Sign in to Vorn first, then try again."],
    ["unavailable", "error=oops&org=mailco", "MailCo said yes, but Vorn couldn't finish on its side."],
    ["already", "org=mailco&added=0&account=a1", "Nothing new was added. To add another, try again and pick a different account on MailCo's page."],
    ["partly", "org=mailco&allowed=mail.read&refused=mail.send", "Its box wasn't ticked on MailCo's page"],
    ["connected", "org=mailco&allowed=mail.read,cal.see", "See your events"],
    ["signedIn", "org=mailco&added=1&account=a1", "Nothing is on yet."],
  ];
  test("a card of each kind from apps-back; Try again begins a sign-in for the asked keys; Not now closes", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await openRoute(page, harness, { name: "chat" });
    await expect(screen(page, "chat")).toBeVisible();
    for (const [kind, query, line] of kinds) {
      await page.evaluate((q) => __fixture__.emit("apps-back", q), query);
      const card = page.locator(`[data-card=${kind}]`);
      await expect(card).toContainText(line);
      await expect(page.locator("[data-card]")).toHaveCount(1);
      await screens(page, harness, `apps-card-${kind}`);
    }
    await page.evaluate(() => __fixture__.emit("apps-back", "error=expired&org=mailco&asked=mail.read,mail.send"));
    await page.getByRole("button", { name: "Try again" }).click();
    await expect.poll(async () => (await calls(page, "open_link")).map((c) => c.args))
      .toEqual([{ url: "https://signin.invalid/mailco?asked=mail.read,mail.send" }]);
    expect(await sentTo(control, "vorn.apps.begin")).toEqual([{ org: "mailco", permissions: ["mail.read", "mail.send"] }]);
    await page.evaluate(() => __fixture__.emit("apps-back", "org=mailco&added=0"));
    await page.getByRole("button", { name: "Not now" }).click();
    await expect(page.locator("[data-card]")).toHaveCount(0);
  });

  test("a sign-in that can't start comes back as the unavailable card", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.fail("vorn.apps.begin", "CONFLICT", "busy");
    await openRoute(page, harness, { name: "app", id: "notes/notes" });
    await page.getByRole("button", { name: "Sign in with Notes" }).click();
    await expect(page.locator("[data-card=unavailable]")).toContainText("Notes said yes, but Vorn couldn't finish on its side.");
    expect(await calls(page, "open_link")).toEqual([]);
  });
});

test.describe("the app page", () => {
  test("events: a line for the cues that react to each, failing ones in the failure colour; the row opens the cue", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    const cue = (id: string, failing: number, event: string) => ({ id, description: `Cue ${id}`, failing, runs: [], command: "x", task: null,
      bySubconscious: false, madeAt: new Date("2026-12-01T10:00:00Z"), events: [{ event, title: "New mail", app: { id: "mailco/mail", title: "Mail" } }] });
    await control.answer("vorn.watches", { watches: [cue("w1", 0, "new-mail"), cue("w2", 3, "new-mail"), cue("w3", 0, "other")], running: [] });
    await openRoute(page, harness, { name: "app", id: "mailco/mail" });
    const section = page.locator("section", { has: page.getByRole("heading", { name: "What it tells Vorn" }) });
    const row = section.getByRole("button", { name: /^New mail/ });
    await expect(row).toContainText("New mailA message arrivesWhat Vorn does here stopped working");
    await expect(row.getByText("What Vorn does here stopped working")).toHaveClass(/tone-text-failed/);
    await row.click();
    await expect(page.locator("[data-screen=watches]")).toBeVisible();
    await expect(page.locator("[data-screen=watches]")).toContainText("Cue w2");
  });

  test("held keys: on without a request, off again leaves nothing; Update permissions sends the held and signs in for what's asked", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await openRoute(page, harness, { name: "app", id: "mailco/mail" });
    const send = page.getByRole("switch", { name: "Send mail with robin@mail.test" });
    await expect(send).toHaveAttribute("aria-checked", "false");
    await send.click();
    await expect(send).toHaveAttribute("aria-checked", "true");
    await expect(page.locator("[data-line='mail.send']")).toHaveText("MailCo will ask you");
    await send.click();
    await expect(send).toHaveAttribute("aria-checked", "false");
    await expect(page.getByRole("button", { name: "Update permissions" })).toHaveCount(0);
    await send.click();
    await expect(page.getByText("MailCo will open to ask you for this.")).toBeVisible();
    expect(await sentTo(control, "vorn.apps.update")).toEqual([]);
    await expect(page.getByText("Deleting mail")).toBeVisible();
    await screens(page, harness, "app-held-keys");
    await page.getByRole("button", { name: "Update permissions" }).click();
    await expect.poll(() => sentTo(control, "vorn.apps.update")).toEqual([{ org: "mailco", account: "a1", on: ["cal.see", "mail.read", "mail.send"] }]);
    await expect.poll(() => sentTo(control, "vorn.apps.begin")).toEqual([{ org: "mailco", permissions: ["mail.send"], account: "a1" }]);
    const trip = JSON.parse((await page.evaluate(() => sessionStorage.getItem("vorn.sign-in.trip")))!) as Record<string, unknown>;
    expect(trip).toMatchObject({ s: { org: "mailco", permissions: ["mail.send"], account: "a1" }, to: { name: "app", id: "mailco/mail" } });
    // The result for the trip's organisation comes back to this page.
    const reads = (await sentTo(control, "vorn.apps.list")).length;
    await page.evaluate(() => __fixture__.emit("apps-back", "org=mailco&allowed=mail.send&account=a1"));
    await expect(screen(page, "app")).toBeVisible();
    await expect.poll(() => page.evaluate(() => sessionStorage.getItem("vorn.sign-in.trip"))).toBeNull();
    await expect.poll(async () => (await sentTo(control, "vorn.apps.list")).length).toBeGreaterThan(reads);
  });

  test("turning a granted key off sends the other connections' keys first; a failing update says so and the switch returns", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await openRoute(page, harness, { name: "app", id: "mailco/mail" });
    const read = page.getByRole("switch", { name: "Read your mail with robin@mail.test" });
    await expect(read).toHaveAttribute("aria-checked", "true");
    await control.fail("vorn.apps.update", "CONFLICT", "no", 1);
    await read.click();
    await expect(page.getByText("That didn't go through. Try again.")).toBeVisible();
    await expect(read).toHaveAttribute("aria-checked", "true");
    await read.click();
    await expect(read).toHaveAttribute("aria-checked", "false");
    // The switch turns on the page before the service has the call: poll.
    await expect.poll(() => sentTo(control, "vorn.apps.update")).toEqual([
      { org: "mailco", account: "a1", on: ["cal.see"] }, { org: "mailco", account: "a1", on: ["cal.see"] }]);
  });

  test("the account chooser closes with Escape and gives the focus back", async ({ page, context, harness }, info) => {
    await scenarioFor(context, info);
    await openRoute(page, harness, { name: "app", id: "mailco/mail" });
    const opener = page.getByRole("button", { name: "robin@mail.test, change account" });
    await opener.click();
    const dialog = page.getByRole("dialog", { name: "Your MailCo accounts" });
    await expect(dialog).toBeVisible();
    await expect(dialog.getByRole("button", { name: "Add another account" })).toBeVisible();
    await axeClean(page);
    await screens(page, harness, "app-account-chooser");
    await page.keyboard.press("Escape");
    await expect(dialog).toHaveCount(0);
    await expect(opener).toBeFocused();
  });

  test("disconnecting asks, then shows the step left at the organisation", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await openRoute(page, harness, { name: "app", id: "mailco/mail" });
    await page.getByRole("button", { name: "Disconnect this account" }).click();
    await expect(page.getByText("Vorn stops using all of it, and MailCo takes back what you allowed. MailCo keeps a note of it.")).toBeVisible();
    await page.getByRole("button", { name: "Disconnect", exact: true }).click();
    await expect(page.getByText("Disconnected. One more step at MailCo: take back Vorn's access on its own page.")).toBeVisible();
    expect(await sentTo(control, "vorn.apps.disconnect")).toEqual([{ org: "mailco", account: "a1" }]);
    await page.getByRole("button", { name: "Open MailCo's page" }).click();
    await expect.poll(async () => (await calls(page, "open_link")).map((c) => c.args)).toEqual([{ url: "https://mailco.invalid/security" }]);
  });

  test("hostile marks and tints: a path only as a path, a tint that isn't #rrggbb unused", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    const evil = { viewBox: "0 0 24 24", tint: "red; background-image: url(https://evil.invalid/x)",
      paths: [{ d: "M0 0\"/><script>window.__pwned=1</script><path d=\"", fill: "url(https://evil.invalid/f)" }] };
    await control.answer("vorn.apps.list", { orgs: [{ id: "evil", title: "Evil", mark: evil, signIn: "browser", accounts: [],
      connections: [{ id: "x", title: "Evil app", line: "Bad", group: "G", events: [], permissions: [] }] }] });
    const requests: string[] = [];
    page.on("request", (r) => requests.push(r.url()));
    await openRoute(page, harness, { name: "apps" });
    const card = page.getByRole("list", { name: "Featured apps" }).getByRole("button").first();
    await expect(card).toContainText("Evil app");
    const path = card.locator("path");
    await expect(path).toHaveAttribute("d", evil.paths[0]!.d);
    await expect(path).toHaveAttribute("fill", "currentColor");
    expect(await card.evaluate((el) => el.getAttribute("style") ?? "")).not.toContain("evil");
    expect(await page.locator("[data-app-icon]").first().evaluate((el) => el.getAttribute("style") ?? "")).not.toContain("evil");
    expect(await page.evaluate(() => (globalThis as { __pwned?: number }).__pwned)).toBeUndefined();
    expect(requests.filter((u) => u.includes("evil.invalid"))).toEqual([]);
  });
});

test.describe("adding an app by its address", () => {
  test("Next only for an address; a failed check says so until the text changes", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await openRoute(page, harness, { name: "apps", view: "add" });
    const field = page.getByLabel("App address");
    const next = page.getByRole("button", { name: "Next" });
    for (const [text, ok] of [["https://", false], ["https://x", true], [" https://a.b/c ", true], ["http://a.b", false],
      ["https:// a", false]] as const) {
      await field.fill(text);
      if (ok) await expect(next).toBeEnabled();
      else await expect(next).toBeDisabled();
    }
    await field.fill(" https://a.b/c ");
    await expect(page.getByText("Adding a.b")).toBeVisible();
    await screens(page, harness, "apps-add");
    await field.fill("https://broken.test");
    await next.click();
    const failure = page.getByText("That link didn't work. Check you copied all of it, starting with https://");
    await expect(failure).toBeVisible();
    await field.fill("https://broken.test/");
    await expect(failure).toHaveCount(0);
    await field.fill(" https://tools.test/mcp ");
    await next.click();
    await expect.poll(() => sentTo(control, "vorn.apps.begin")).toEqual([{ org: "mcp", permissions: [], url: "https://tools.test/mcp" }]);
    expect((await sentTo(control, "vorn.apps.checkServer")).map((i) => i.url)).toEqual(["https://broken.test", "https://tools.test/mcp"]);
  });

  test("credentials: the client secret goes only to its procedure, then the sign-in", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    await page.clock.install();
    await openRoute(page, harness, { name: "apps", view: "add" });
    await page.getByLabel("App address").fill("https://creds.test");
    await page.getByRole("button", { name: "Next" }).click();
    await expect(screen(page, "app-credentials")).toBeVisible();
    await expect(page.getByText("Toolbox asks you to add Vorn in its own settings first. It takes a minute.")).toBeVisible();
    // Copy: the redirect address on the clipboard, "Copied" for 1.5 s on the page's clock.
    await page.clock.pauseAt(new Date(Date.now() + 60_000));
    await page.getByRole("button", { name: "Copy", exact: true }).click();
    await expect(page.getByRole("button", { name: "Copied" })).toBeVisible();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe("https://service.invalid/apps/back");
    await page.clock.runFor(1_400);
    await expect(page.getByRole("button", { name: "Copied" })).toBeVisible();
    await page.clock.runFor(200);
    await expect(page.getByRole("button", { name: "Copy", exact: true })).toBeVisible();
    await page.clock.resume();
    const add = page.getByRole("button", { name: "Add", exact: true });
    await expect(add).toBeDisabled();
    await page.getByLabel("Client ID").fill("wrong");
    await page.getByLabel("Client secret, if it gave you one").fill("s3cret-value");
    await screens(page, harness, "apps-credentials");
    await add.click();
    await expect(page.getByText("That didn't work. Check the client ID, and the secret if there is one.")).toBeVisible();
    await page.getByLabel("Client ID").fill("vorn-client");
    await add.click();
    await expect.poll(() => sentTo(control, "vorn.apps.begin")).toEqual([{ org: "mcp", permissions: [], url: "https://creds.test" }]);
    expect(await sentTo(control, "vorn.apps.serverCredentials")).toEqual([
      { url: "https://creds.test", clientId: "wrong", clientSecret: "s3cret-value" },
      { url: "https://creds.test", clientId: "vorn-client", clientSecret: "s3cret-value" }]);
    const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
    expect(stored).not.toContain("s3cret-value");
  });
});
