// The phone sign-in and the certificate connection in the main window,
// against the stand-in service's phone and certificate organisations: each
// stage and screen, the link poll on the page's clock, the service's
// messages, the exact bytes of a chosen file, and QR codes that carry script.
import type { Page } from "@playwright/test";
import { test, expect } from "../harness/test";
import { scenarioFor } from "../service/control_client";
import { openRoute, runUntil, screens, sentTo } from "./apps_helpers";

const kPhone = { name: "app-sign-in", org: "chatter", title: "Chatter", permissions: ["chatter.read", "chatter.send"],
  back: { name: "app", id: "chatter/chatter" } };
const stage = (page: Page) => page.locator("[data-screen=app-sign-in]");

test.describe("phone sign-in", () => {
  test("start and link with its code, polled every 2 s and never twice at once", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await page.clock.install();
    await openRoute(page, harness, kPhone);
    await expect(stage(page)).toHaveAttribute("data-stage", "start");
    await expect(page.getByText("Sign in by scanning a code with Chatter on your phone. No code to type.")).toBeVisible();
    await screens(page, harness, "phone-start");
    await page.clock.pauseAt(new Date(Date.now() + 60_000));
    await page.getByRole("button", { name: "Show the code" }).click();
    await runUntil(page, async () => (await stage(page).getAttribute("data-stage")) === "link");
    const qr = page.getByRole("img", { name: "QR code to scan with your phone" });
    await expect(qr).toHaveAttribute("src", /^data:image\/svg\+xml;charset=utf-8,/);
    await screens(page, harness, "phone-link");
    expect(await sentTo(control, "vorn.apps.phoneLink")).toEqual([{ org: "chatter", permissions: ["chatter.read", "chatter.send"] }]);
    const linked = async () => (await sentTo(control, "vorn.apps.phoneLinked")).length;
    await page.clock.runFor(1_900);
    expect(await linked()).toBe(0);
    await runUntil(page, async () => (await linked()) === 1);
    // A slow answer: no second reading while the first is out, however long the page waits.
    await control.hold("vorn.apps.phoneLinked");
    await page.clock.runFor(2_000);
    await runUntil(page, async () => (await linked()) === 2);
    await page.clock.runFor(6_000);
    expect(await linked()).toBe(2);
    await control.release("vorn.apps.phoneLinked");
    await control.answer("vorn.apps.phoneLinked", { next: "connected", connected: { email: "+44 7700 900123", account: "c1", added: false } });
    // The next reading is 2 s after the held one ended; nothing after it reads the time.
    await runUntil(page, async () => (await stage(page).getAttribute("data-stage")) === "start", 250);
    await expect(page.getByText("+44 7700 900123 is already connected, so nothing was added. To add another, switch to it in Chatter first, then show the code again.")).toBeVisible();
  });

  test("by number: the service's message, the code, resend, Use another, the two-step password, then back with the account", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await openRoute(page, harness, kPhone);
    await page.getByRole("button", { name: "Use my phone number instead" }).click();
    await expect(stage(page)).toHaveAttribute("data-stage", "phone");
    const number = page.getByLabel("Your phone number");
    await expect(number).toHaveAttribute("type", "tel");
    await number.fill("+0");
    await page.getByRole("button", { name: "Send code" }).click();
    await expect(page.getByText("That number isn't on Chatter.")).toBeVisible();
    await screens(page, harness, "phone-number");
    await number.fill("+44 7700 900123");
    await page.getByRole("button", { name: "Send code" }).click();
    await expect(page.getByText("Chatter sent a code to Chatter on your phone. Enter it here.")).toBeVisible();
    await page.getByRole("button", { name: "Send it another way" }).click();
    await expect(page.getByText("Chatter sent a code to a text message. Enter it here.")).toBeVisible();
    const code = page.getByLabel("The code");
    await expect(code).toHaveAttribute("autocomplete", "one-time-code");
    await code.fill("99999");
    await page.getByRole("button", { name: "Sign in" }).click();
    await expect(page.getByText("That code isn't right.")).toBeVisible();
    await screens(page, harness, "phone-code");
    await page.getByRole("button", { name: "Use another" }).click();
    await expect(stage(page)).toHaveAttribute("data-stage", "phone");
    await expect(number).toHaveValue("");
    await expect(page.getByText("That code isn't right.")).toHaveCount(0);
    await number.fill("+44 7700 900123");
    await page.getByRole("button", { name: "Send code" }).click();
    await page.getByLabel("The code").fill("12345");
    await page.getByRole("button", { name: "Sign in" }).click();
    await expect(page.getByText("Your account has a two-step password. Its hint: first pet")).toBeVisible();
    const password = page.getByLabel("Your two-step password");
    await expect(password).toHaveAttribute("type", "password");
    await password.fill("right horse");
    await screens(page, harness, "phone-password");
    await page.getByRole("button", { name: "Sign in" }).click();
    await expect(page.locator("[data-screen=app]")).toBeVisible();
    await expect(page.getByRole("button", { name: "+44 7700 900123, change account" })).toBeVisible();
    expect(await sentTo(control, "vorn.apps.phoneEnter")).toEqual([
      { pending: "pend-code", code: "99999" }, { pending: "pend-code", code: "12345" }, { pending: "pend-pass", password: "right horse" }]);
    const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
    expect(stored).not.toContain("right horse");
  });

  test("a failure that isn't a bad request shows the fixed sentence; back from by-number goes to the app page", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await control.fail("vorn.apps.phoneCode", "CONFLICT", "internal detail 42");
    await openRoute(page, harness, { ...kPhone, by: "number" });
    await page.getByLabel("Your phone number").fill("+44 1");
    await page.getByRole("button", { name: "Send code" }).click();
    await expect(page.getByText("That didn't go through. Try again.")).toBeVisible();
    await expect(page.getByText("internal detail 42")).toHaveCount(0);
    await page.getByRole("button", { name: "Back" }).click();
    await expect(page.locator("[data-screen=app]")).toBeVisible();
  });

  test("a QR code holding a script and an onload attribute runs nothing", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    const evil = '<svg xmlns="http://www.w3.org/2000/svg" onload="parent.__pwned=1;window.__pwned=1"><script>parent.__pwned=2</script>'
      + '<foreignObject><iframe xmlns="http://www.w3.org/1999/xhtml" src="javascript:parent.__pwned=3"></iframe></foreignObject></svg>';
    await control.answer("vorn.apps.phoneLink", { next: "link", pending: "p", link: "x", qr: evil });
    await openRoute(page, harness, kPhone);
    await page.getByRole("button", { name: "Show the code" }).click();
    const qr = page.getByRole("img", { name: "QR code to scan with your phone" });
    await expect(qr).toBeVisible();
    await expect.poll(() => qr.evaluate((img: HTMLImageElement) => img.complete)).toBe(true);
    expect(await page.evaluate(() => (globalThis as { __pwned?: number }).__pwned)).toBeUndefined();
    expect(await page.locator("[data-screen=app-sign-in] svg[onload], [data-screen=app-sign-in] script, iframe").count()).toBe(0);
  });
});

test.describe("certificate connection", () => {
  const kBytes = Buffer.from(Array.from({ length: 1023 }, (_, i) => (i * 37 + 11) & 0xff));

  test("file, password and number screens in order, the file sent as its exact bytes", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await openRoute(page, harness, { name: "app", id: "taxoffice/returns" });
    await page.getByRole("button", { name: "Add your certificates" }).click();
    const screen = page.locator("[data-screen=app-certificate]");
    await expect(screen).toHaveAttribute("data-step", "file:sign");
    await expect(page.getByText("1 of 4", { exact: true })).toBeVisible();
    await expect(page.getByText("A .p12 file")).toBeVisible();
    await screens(page, harness, "certificate-file");
    await page.getByLabel("Certificate file").setInputFiles({ name: "me.p12", mimeType: "application/x-pkcs12", buffer: kBytes });
    await expect(page.getByText("1023 bytes")).toBeVisible();
    const sent = await sentTo(control, "vorn.apps.certificate");
    expect(sent).toEqual([{ org: "taxoffice", step: { kind: "file", file: "sign", name: "me.p12", data: kBytes.toString("base64") } }]);
    await page.getByRole("button", { name: "Continue" }).click();
    await expect(screen).toHaveAttribute("data-step", "password:sign");
    await expect(page.getByText("2 of 4", { exact: true })).toBeVisible();
    await expect(page.getByText("The one you set when you downloaded me.p12.")).toBeVisible();
    const password = page.getByLabel("Signing certificate password");
    await password.fill("guess");
    await page.getByRole("button", { name: "Continue" }).click();
    await expect(page.getByText("That password didn't open it.")).toBeVisible();
    await screens(page, harness, "certificate-password");
    await password.fill("open sesame");
    await page.getByRole("button", { name: "Continue" }).click();
    await expect(screen).toHaveAttribute("data-step", "file:extra");
    await expect(page.getByText("3 of 4, optional")).toBeVisible();
    await page.getByRole("button", { name: "Skip for now" }).click();
    await expect(screen).toHaveAttribute("data-step", "number");
    await expect(page.getByText("4 of 4", { exact: true })).toBeVisible();
    const connect = page.getByRole("button", { name: "Connect" });
    await expect(connect).toBeDisabled();
    await page.getByPlaceholder("1234567T").fill("1234567T");
    await screens(page, harness, "certificate-number");
    await connect.click();
    await expect(page.locator("[data-screen=app]")).toBeVisible();
    expect((await sentTo(control, "vorn.apps.certificate")).slice(-1)).toEqual([
      { org: "taxoffice", step: { kind: "connect", number: "1234567T", permissions: ["returns.see"] } }]);
    const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
    expect(stored).not.toContain("open sesame");
  });

  test("the progress card while part way, Start over, and 2 KB for 1,536 bytes", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await openRoute(page, harness, { name: "app-certificate", org: "taxoffice", app: "taxoffice/returns", screen: "file:sign", permissions: [] });
    await page.getByLabel("Certificate file").setInputFiles({ name: "big.p12", mimeType: "application/x-pkcs12", buffer: Buffer.alloc(1536, 7) });
    await expect(page.getByText("2 KB")).toBeVisible();
    await page.getByRole("button", { name: "Back" }).click();
    const card = page.getByRole("region", { name: "Connecting, part way" });
    await expect(card).toBeVisible();
    await expect(card.locator("[data-row=sign]")).toContainText("Next. Signing certificate");
    await expect(card.locator("[data-row=sign]")).toContainText("big.p12, its password next");
    await expect(card.locator("[data-row=extra]")).toContainText("Optional, not added yet");
    await expect(card.locator("[data-row=number]")).toContainText("Not added yet");
    await screens(page, harness, "certificate-progress");
    await card.getByRole("button", { name: "Start over" }).click();
    await expect(card).toHaveCount(0);
    await expect(page.getByRole("button", { name: "Add your certificates" })).toBeVisible();
    expect((await sentTo(control, "vorn.apps.certificate")).at(-1)).toEqual({ org: "taxoffice", step: { kind: "over" } });
  });
});
