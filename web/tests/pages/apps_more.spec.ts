// The needs-a-connection card in a conversation and the trip that brings its
// result back; the connected view; a Vorn's apps; a result that comes back in
// the page address in an ordinary browser.
import type { Page } from "@playwright/test";
import { test, expect } from "../harness/test";
import { scenarioFor } from "../service/control_client";
import { calls, openInWindow, openRoute, screens, sentTo } from "./apps_helpers";
import { startingOrgs } from "../service/apps_fixtures";

declare const __fixture__: { emit(e: string, p: unknown): void };

const reply = (output: unknown) => [{ id: "m1", direction: "outbound", source: "reply", text: "I need your mail.", output,
  recordedAt: "2026-12-28T09:00:00.000Z" }];
const trip = (page: Page) => page.evaluate(() => sessionStorage.getItem("vorn.sign-in.trip"));

test.describe("needs a connection", () => {
  test("Allow saves the account's keys with the asked one, signs in for what's asked, and the result comes back to the card", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.thread(reply({ kind: "needsConnection", connection: "mailco/mail", org: "MailCo", title: "Mail",
      permission: "send", why: "To send the report" }));
    await openRoute(page, harness, { name: "chat" });
    const card = page.locator("[data-card=needs-connection]");
    await expect(card).toContainText("Let Vorn send mail");
    await expect(card).toContainText("Mail. To send the report");
    await screens(page, harness, "apps-needs-connection");
    await card.getByRole("button", { name: "robin@mail.test, change account" }).click();
    await expect(page.getByRole("dialog", { name: "Your MailCo accounts" })).toContainText("1 MailCo account connected");
    await page.keyboard.press("Escape");
    await card.getByRole("button", { name: "Allow" }).click();
    await expect.poll(() => sentTo(control, "vorn.apps.begin")).toEqual([{ org: "mailco", permissions: ["mail.send"], account: "a1" }]);
    expect(await sentTo(control, "vorn.apps.update")).toEqual([{ org: "mailco", account: "a1", on: ["mail.read", "cal.see", "mail.send"] }]);
    const kept = JSON.parse((await trip(page))!) as { key: string; to: unknown };
    expect(kept.key.startsWith("needs:")).toBe(true);
    expect(kept.to).toEqual({ name: "chat" });
    await page.evaluate(() => __fixture__.emit("apps-back", "org=mailco&refused=mail.send&account=a1"));
    const result = card.locator("[data-card=partly]");
    await expect(result).toContainText("Its box wasn't ticked on MailCo's page");
    await result.getByRole("button", { name: "Allow it" }).click();
    await expect.poll(async () => (await sentTo(control, "vorn.apps.begin")).length).toBe(2);
    expect((await sentTo(control, "vorn.apps.begin"))[1]).toEqual({ org: "mailco", permissions: ["mail.send"], account: "a1" });
    await expect.poll(async () => (await calls(page, "open_link")).length).toBe(2);
  });

  test("Add another account: the chip reads Another MailCo account until the new account comes, then shows it", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.thread(reply({ kind: "needsConnection", connection: "mailco/mail", org: "MailCo", title: "Mail", permission: "send" }));
    await page.clock.install();
    await openRoute(page, harness, { name: "chat" });
    const card = page.locator("[data-card=needs-connection]");
    await card.getByRole("button", { name: "robin@mail.test, change account" }).click();
    await page.getByRole("dialog", { name: "Your MailCo accounts" }).getByRole("button", { name: "Add another account" }).click();
    await expect.poll(() => sentTo(control, "vorn.apps.begin")).toEqual([{ org: "mailco", permissions: ["mail.send"] }]);
    const chip = card.getByRole("button", { name: "Another MailCo account, change account" });
    await expect(chip).toContainText("Another MailCo account");
    await expect(card.getByRole("button", { name: "Sign in", exact: true })).toBeVisible();
    await screens(page, harness, "apps-needs-connection-another");
    const orgs = startingOrgs().map((o) => (o.id === "mailco" ? { ...o, accounts: [...o.accounts,
      { id: "a2", email: "sam@mail.test", on: ["mail.read"], granted: ["mail.read"], used: false, vorns: [] }] } : o));
    await control.answer("vorn.apps.list", { orgs });
    // The list is read again when the window comes back after its 15 s.
    await page.clock.fastForward(16_000);
    await page.evaluate(() => window.dispatchEvent(new Event("visibilitychange")));
    await expect(card.getByRole("button", { name: "sam@mail.test, 2 of 2, change account" })).toContainText("sam@mail.test2 of 2");
    await expect(card.getByRole("button", { name: "Allow" })).toBeVisible();
  });

  test("a result for another organisation removes the trip and shows its card on the apps screen", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.thread(reply({ kind: "needsConnection", connection: "notes/notes", org: "Notes", title: "Notes" }));
    await openRoute(page, harness, { name: "chat" });
    const card = page.locator("[data-card=needs-connection]");
    await expect(card).toContainText("Let Vorn use Notes");
    await card.getByRole("button", { name: "Sign in" }).click();
    await expect.poll(() => trip(page)).not.toBeNull();
    await page.evaluate(() => __fixture__.emit("apps-back", "org=docs&allowed=docs.read"));
    await expect(page.locator("[data-screen=apps] [data-card=connected]")).toContainText("Docs is connected");
    expect(await trip(page)).toBeNull();
  });
});

test.describe("connected and a Vorn's apps", () => {
  test("the connected view lists each organisation with its accounts", async ({ page, context, harness }, info) => {
    await scenarioFor(context, info);
    await openRoute(page, harness, { name: "apps", view: "connected" });
    const mail = page.getByRole("region", { name: "MailCo" });
    await expect(mail).toContainText("robin@mail.test");
    await expect(mail).toContainText("Used by Vorn");
    await expect(mail.getByRole("button", { name: /Mail Read your mail/ })).toBeVisible();
    await screens(page, harness, "apps-connected");
    await mail.getByRole("button", { name: /Calendar/ }).click();
    await expect(page.locator("[data-screen=app]")).toContainText("Calendar");
  });

  test("a Vorn's apps: its accounts and what's always there", async ({ page, context, harness }, info) => {
    await scenarioFor(context, info);
    await openRoute(page, harness, { name: "vorn-apps", vorn: "v-main" });
    await expect(page.getByText("Your accounts Vorn can use. Open one to choose.")).toBeVisible();
    await expect(page.getByRole("button", { name: /robin@mail.test Mail, Calendar/ })).toBeVisible();
    await expect(page.getByRole("button", { name: /Weather Nothing to sign in to/ })).toBeVisible();
    await screens(page, harness, "vorn-apps");
  });
});

test.describe("in a browser", () => {
  test("a result in the page address is read, taken out of the address, and its card shown", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.accounts([{ userId: "user-1", email: "robin@example.com" }], [0], 0);
    await page.addInitScript(() => localStorage.setItem("vorn.firstPlan.user-1", "1"));
    await page.goto(harness.address("/gallery/window.html?org=mailco&allowed=mail.read&keep=1"));
    await expect(page.locator("[data-screen=apps] [data-card=connected]")).toContainText("MailCo is connected");
    expect(new URL(page.url()).search).toBe("?keep=1");
  });
});

test.describe("steps read until done", () => {
  const kQr = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 2 2"><rect width="1" height="1"/></svg>';

  test("setup steps: things every 4 s while some are left; the list is read again when the number changes", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    const mark = { viewBox: "0 0 24 24", paths: [], tint: "#d94c3d" };
    await control.answer("vorn.apps.list", { orgs: [{ id: "mailco", title: "MailCo", mark, signIn: "browser",
      accounts: [{ id: "a1", email: "robin@mail.test", on: [], granted: [], stepsLeft: 1 }],
      connections: [{ id: "mail", title: "Mail", line: "Mail", group: "Work", setup: true, events: [], permissions: [] }] }] });
    await control.answer("vorn.apps.things", { left: 1, steps: [{ id: "s1", title: "Pair the phone app", line: "So it can read codes",
      waiting: "still to do", action: "Open MailCo", done: "All paired", qr: kQr, link: "https://pair.invalid/1",
      things: [{ name: "Phone", done: false }] }] });
    await page.clock.install();
    await openRoute(page, harness, { name: "app", id: "mailco/mail" });
    await expect(page.getByText("Finish setting up MailCo")).toBeVisible();
    await expect(page.getByText("1 of 2")).toBeVisible();
    await expect(page.getByRole("img", { name: "QR code to scan with your phone" })).toBeVisible();
    await page.getByRole("button", { name: "open the link there" }).click();
    await expect.poll(async () => (await calls(page, "open_link")).map((c) => c.args)).toEqual([{ url: "https://pair.invalid/1" }]);
    const things = async () => (await sentTo(control, "vorn.apps.things")).length;
    const lists = async () => (await sentTo(control, "vorn.apps.list")).length;
    const before = { things: await things(), lists: await lists() };
    await control.answer("vorn.apps.things", { left: 0, steps: [{ id: "s1", title: "Pair the phone app", line: "", done: "All paired",
      things: [{ name: "Phone", done: true }] }] });
    await page.clock.runFor(4_100);
    await expect(page.getByText("MailCo is set up")).toBeVisible();
    await expect(page.getByText("All paired")).toBeVisible();
    expect(await things()).toBe(before.things + 1);
    await expect.poll(lists).toBeGreaterThan(before.lists);
    // None left: no more readings.
    await page.clock.runFor(12_000);
    expect(await things()).toBe(before.things + 1);
  });

  test("a connector step: read every 4 s until done, then told done once", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.thread(reply({ kind: "needsConnection", connection: "mailco/mail", org: "MailCo", title: "Mail",
      step: { id: "s1", connector: "a1", stepTitle: "Pair your phone", about: "codes" } }));
    await page.clock.install();
    await openRoute(page, harness, { name: "chat" });
    const card = page.locator("[data-connector-step]");
    await expect(card).toContainText("Waiting for it to be done");
    await expect(card.getByRole("img", { name: "QR code to scan with your phone" })).toBeVisible();
    await control.answer("vorn.apps.step", { done: true, title: "Pair your phone", line: "Done on MailCo" });
    await page.clock.runFor(4_100);
    await expect(card).toContainText("Added");
    await expect.poll(() => sentTo(control, "vorn.apps.stepDone")).toEqual([{ connection: "mailco/mail", connector: "a1", step: "s1", about: "codes" }]);
    await page.clock.runFor(12_000);
    expect(await sentTo(control, "vorn.apps.stepDone")).toHaveLength(1);
  });
});

test.describe("pages of each kind of organisation", () => {
  test("several organisations on one card: a row each with its action, Not now at the foot; a pairing app without an account", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.thread(reply({ kind: "needsConnection", connection: "mailco/mail", org: "MailCo", title: "Mail", why: "For the trip",
      permissions: [{ connection: "mailco/mail", org: "MailCo", title: "Mail", permission: "send" },
        { connection: "notes/notes", org: "Notes", title: "Notes", permission: "read" },
        { connection: "tv/tv", org: "TV", title: "TV", permission: "watch" }] }));
    await openRoute(page, harness, { name: "chat" });
    const card = page.locator("[data-card=needs-connection]");
    await expect(card).toContainText("Let Vorn use 3 apps");
    await expect(card).toContainText("For the trip");
    await expect(card.locator("[data-group=mailco]")).toContainText("Send mail, on robin@mail.test");
    await expect(card.locator("[data-group=mailco]").getByRole("button", { name: "Allow" })).toBeVisible();
    await expect(card.locator("[data-group=notes]").getByRole("button", { name: "Sign in" })).toBeVisible();
    await card.locator("[data-group=tv]").getByRole("button", { name: "Add a device" }).click();
    await expect(page.locator("[data-screen=add]")).toBeVisible();
    // The other pages are opened in the running window, as a notification opens them.
    await openInWindow(page, { name: "chat" });
    await page.locator("[data-card=needs-connection]").getByRole("button", { name: "Not now" }).click();
    await expect(page.locator("[data-card=needs-connection] [data-group]")).toHaveCount(0);

    await openInWindow(page, { name: "app", id: "tv/tv" });
    await expect(page.getByText("A TV is paired by the code it shows, in Settings, under Devices.")).toBeVisible();
    await openInWindow(page, { name: "app", id: "chatter/chatter" });
    await expect(page.getByRole("heading", { name: "Sign in to Chatter" })).toBeVisible();
    await openInWindow(page, { name: "app", id: "weather/weather" });
    await expect(page.getByRole("heading", { name: "Sign in to Chatter" })).toHaveCount(0);
    await expect(page.getByRole("heading", { name: "Weather", exact: true })).toBeVisible();
    await expect(page.locator("[data-stand-in=weather]")).toHaveCount(0);
    await page.getByRole("button", { name: "Back" }).click();
    await expect(page.locator("[data-screen=apps]")).toHaveAttribute("data-view", "connected");
  });
});
