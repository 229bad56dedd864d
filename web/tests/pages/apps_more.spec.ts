// The needs-a-connection card in a conversation and the trip that brings its
// result back; the connected view; a Vorn's apps; a result that comes back in
// the page address in an ordinary browser.
import type { Page } from "@playwright/test";
import { test, expect } from "../harness/test";
import { scenarioFor } from "../service/control_client";
import { calls, openRoute, screens, sentTo } from "./apps_helpers";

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
    await expect(card).toContainText("To send the report");
    await screens(page, harness, "apps-needs-connection");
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
