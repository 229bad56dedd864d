import type { Frame } from "@playwright/test";
import { test, expect } from "./program";
import { sentTo, signedIn } from "./signed_in";
import { provide } from "../harness/fake_provider";
import { kProviderScript } from "../../main/plan/payment/messages";

// Buying a plan through the program: the plan screen's billing procedures over the
// backend's `api`, and the payment frame page served by the page host with its
// own policy, its form loading the provider's script inside the frame only.
test("buying a plan goes through the program and the payment frame page", async ({ page, open, program }) => {
  const seen: string[] = [];
  page.on("request", (r) => { if (r.url().startsWith(kProviderScript)) seen.push(r.frame() === page.mainFrame() ? "main" : "frame"); });
  await provide(page, {});
  const before = program.service.control.requestsOf("default").length;
  await signedIn(page, open, async () => {
    // With the window's cookie, as the dialog's frame asks it.
    const served = await page.request.get(`${program.origin}/pay.html`);
    expect(served.status()).toBe(200);
    expect(served.headers()["content-security-policy"] ?? "").toMatch(/^sandbox/);
    await page.getByRole("button", { name: "Robin" }).click();
    await page.locator("[data-screen=you]").getByRole("button", { name: /^Plan/ }).click();
    const buy = page.locator("[data-screen=plan]").getByRole("button", { name: "Get Vorn Mini, €20.00 a month" });
    await buy.click();
    await expect(page.getByRole("dialog", { name: "Pay for your plan" })).toBeVisible();
    const frame: Frame = (await (await page.locator("iframe[title='Card details']").elementHandle())!.contentFrame())!;
    await expect.poll(() => frame.url()).toBe(`${program.origin}/pay.html`);
    await expect(frame.getByRole("button", { name: "Pay" })).toBeEnabled({ timeout: 10_000 });
    expect(await frame.evaluate(() => origin)).toBe("null");
    expect(await frame.evaluate(() => { try { return String(parent.document.title); } catch { return "threw"; } })).toBe("threw");
    await frame.getByRole("button", { name: "Pay" }).click();
    await expect(page.getByRole("dialog", { name: "Pay for your plan" })).toBeHidden();
    await expect.poll(() => sentTo(program, "vorn.billing.confirmPaid", before)).toEqual([{ subscriptionId: "sub_1" }]);
    expect(sentTo(program, "vorn.billing.changePlan", before)).toEqual([{ planId: "starter" }]);
    expect(seen).toEqual(["frame"]);
  });
});
