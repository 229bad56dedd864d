// The payment dialog and its frame page, with a local fake of the card
// provider's script: the form's states, its single report, and the frame's
// walls (no reach into the page, its policy, messages from other windows).
import type { Frame, Page } from "@playwright/test";
import AxeBuilder from "../harness/axe";
import { kProviderScript } from "../../main/plan/payment/messages";
import { test, expect } from "../harness/test";
import { fakeScript, provide } from "../harness/fake_provider";

async function open(page: Page, harness: { address(p: string): string }, scheme = "dark", secret = "pi_secret_1"): Promise<Frame> {
  await page.goto(harness.address(`/gallery/payment.html?scheme=${scheme}`));
  await page.evaluate((s) => (globalThis as unknown as { __pay__: { open(s: string): void } }).__pay__.open(s), secret);
  await expect(page.getByRole("dialog", { name: "Pay for your plan" })).toBeVisible();
  const handle = await page.locator("iframe[title='Card details']").elementHandle();
  const frame = await handle!.contentFrame();
  return frame!;
}

const reports = (page: Page) => page.evaluate(() => (globalThis as unknown as { __pay__: { reports: string[] } }).__pay__.reports);
const fakeSeen = (frame: Frame) => frame.evaluate(() => (globalThis as unknown as { __fake__: { keys: string[]; forms: unknown[]; confirms: { kind: string }[] } }).__fake__);

test.describe("the payment dialog", () => {
  test("the frame's walls: its sandbox, its policy, and its start only from the window that framed it", async ({ page, harness }) => {
    const seen: string[] = [];
    page.on("request", (r) => { if (r.url().startsWith(kProviderScript)) seen.push(r.frame() === page.mainFrame() ? "main" : "frame"); });
    await provide(page, {});
    const frame = await open(page, harness);
    await test.step("the frame is sandboxed without an origin of its own, and the main page loads no provider script", async () => {
      await expect(page.locator("iframe[title='Card details']")).toHaveAttribute("sandbox", "allow-scripts allow-forms allow-popups");
      await expect(frame.getByRole("button", { name: "Pay" })).toBeEnabled();
      expect(seen).toEqual(["frame"]);
      expect(await frame.evaluate(() => { try { return String(parent.document.title); } catch { return "threw"; } })).toBe("threw");
      expect(await frame.evaluate(() => { try { return String(localStorage.length); } catch { return "threw"; } })).toBe("threw");
      expect(await frame.evaluate(() => { try { return document.cookie; } catch { return "threw"; } })).toBe("threw");
      expect(await frame.evaluate(() => origin)).toBe("null");
      // The form was made for the dialog's key and secret, styled from the scheme's tokens, with wallets off.
      const fake = await fakeSeen(frame);
      expect(fake.keys).toEqual(["pk_test_1"]);
      expect(fake.forms).toEqual([expect.objectContaining({ clientSecret: "pi_secret_1", wallets: "never",
        appearance: expect.objectContaining({ scheme: "dark", variables: expect.objectContaining({ "--primary": "#be346d" }) }) })]);
    });
    await test.step("the frame's policy refuses scripts from anywhere else", async () => {
      const violation = await frame.evaluate(() => new Promise<string>((done) => {
        document.addEventListener("securitypolicyviolation", (e) => done(`${e.effectiveDirective} ${e.blockedURI}`));
        const s = document.createElement("script");
        s.src = "https://elsewhere.example/steal.js";
        document.head.append(s);
        setTimeout(() => done("none"), 2_000);
      }));
      expect(violation).toMatch(/^script-src(-elem)? https:\/\/elsewhere\.example/);
    });
    await test.step("the frame takes its start only from the window that framed it", async () => {
      await frame.evaluate(() => new Promise<void>((done) => {
        window.addEventListener("message", (e) => { if (e.data === "probe") done(); });
        window.postMessage({ kind: "start", key: "pk_evil", secret: "pi_evil", tokens: {}, scheme: "dark" }, "*");
        window.postMessage("probe", "*");
      }));
      expect((await fakeSeen(frame)).keys).toEqual(["pk_test_1"]);
    });
  });

  for (const scheme of ["dark", "light"]) {
    test(`ready enables Pay, and paying reports bought once (${scheme})`, async ({ page, harness }) => {
      await provide(page, {});
      const frame = await open(page, harness, scheme);
      await expect(frame.getByRole("button", { name: "Pay" })).toBeEnabled();
      await harness.screen(page, `payment-ready-${scheme}`);
      expect((await new AxeBuilder({ page }).analyze()).violations).toEqual([]);
      await frame.getByRole("button", { name: "Pay" }).click();
      await expect(page.getByRole("dialog")).toBeHidden();
      expect(await reports(page)).toEqual(["bought"]);
    });
  }

  test("a setup secret is confirmed as a setup", async ({ page, harness }) => {
    await provide(page, { confirm: { error: { message: "Your card was declined." } } });
    const frame = await open(page, harness, "dark", "seti_abc");
    await frame.getByRole("button", { name: "Pay" }).click();
    await expect(frame.getByRole("alert")).toHaveText("Your card was declined.");
    expect((await fakeSeen(frame)).confirms).toEqual([{ kind: "setup", options: expect.objectContaining({ redirect: "if_required" }) }]);
  });

  test("a refused card shows the provider's words, else ours, and Pay works again", async ({ page, harness }) => {
    await provide(page, { confirm: { error: {} } });
    const frame = await open(page, harness);
    await frame.getByRole("button", { name: "Pay" }).click();
    await expect(frame.getByRole("alert")).toHaveText("That card didn't go through. Try another.");
    await expect(frame.getByRole("button", { name: "Pay" })).toBeEnabled();
    expect((await fakeSeen(frame)).confirms).toEqual([{ kind: "payment", options: expect.objectContaining({ redirect: "if_required" }) }]);
    await harness.screen(page, "payment-refused-dark");
    expect(await reports(page)).toEqual([]);
  });

  test("a script that fails to load shows Try again, which loads it again; Not now reports cancelled", async ({ page, harness }) => {
    const count = await provide(page, {}, 1);
    const frame = await open(page, harness);
    await expect(frame.getByRole("alert")).toHaveText("Couldn't load the payment form.");
    await harness.screen(page, "payment-failed-dark");
    await frame.getByRole("button", { name: "Try again" }).click();
    await expect(frame.getByRole("button", { name: "Pay" })).toBeEnabled();
    expect(count.loads).toBe(2);
    await frame.getByRole("button", { name: "Not now" }).click();
    await expect(page.getByRole("dialog")).toBeHidden();
    expect(await reports(page)).toEqual(["cancelled"]);
  });

  test("a form that fails to load shows the failure with Not now", async ({ page, harness }) => {
    await provide(page, { formFails: true });
    const frame = await open(page, harness);
    await expect(frame.getByRole("alert")).toHaveText("Couldn't load the payment form.");
    await expect(frame.getByRole("button", { name: "Not now" })).toBeVisible();
  });

  test("while the form loads, three placeholder fields show and Pay waits", async ({ page, harness }) => {
    let release: () => void = () => {};
    const held = new Promise<void>((done) => { release = done; });
    await page.route(kProviderScript, async (route) => { await held; await route.fulfill({ contentType: "text/javascript", body: fakeScript({}) }); });
    const frame = await open(page, harness);
    await expect(frame.getByRole("status", { name: "Loading the payment form" }).locator(".field")).toHaveCount(3);
    await expect(frame.getByRole("button", { name: "Pay" })).toBeDisabled();
    await harness.screen(page, "payment-loading-dark");
    release();
    await expect(frame.getByRole("button", { name: "Pay" })).toBeEnabled();
  });

  test("a provider that opens a window to confirm still reports once", async ({ page, harness }) => {
    await provide(page, { redirect: true });
    const frame = await open(page, harness);
    const popup = page.waitForEvent("popup");
    await frame.getByRole("button", { name: "Pay" }).click();
    await (await popup).close();
    await expect(page.getByRole("dialog")).toBeHidden();
    expect(await reports(page)).toEqual(["bought"]);
  });

  test("a provider that sends the frame away and back: the result on the return address is the report", async ({ page, harness }) => {
    await provide(page, { back: "succeeded" });
    const frame = await open(page, harness);
    await frame.getByRole("button", { name: "Pay" }).click();
    await expect(page.getByRole("dialog")).toBeHidden();
    expect(await reports(page)).toEqual(["bought"]);
  });

  test("back from the provider refused: the frame says so, with a new form for another card, and nothing is bought", async ({ page, harness }) => {
    await provide(page, { back: "failed" });
    const frame = await open(page, harness);
    await frame.getByRole("button", { name: "Pay" }).click();
    await expect.poll(() => frame.url()).toContain("redirect_status=failed");
    await expect(frame.getByRole("alert")).toHaveText("That card didn't go through. Try another.");
    await expect(frame.getByRole("button", { name: "Pay" })).toBeEnabled();
    // The next return address is the page's own, without what the last redirect added.
    await frame.getByRole("button", { name: "Pay" }).click();
    await expect.poll(() => frame.url()).toMatch(/\/pay\.html\?payment_intent=pi_1&redirect_status=failed$/);
    await expect(frame.getByRole("alert")).toHaveText("That card didn't go through. Try another.");
    expect(await reports(page)).toEqual([]);
  });

  test("only the first report counts, and only from the frame's window", async ({ page, harness }) => {
    await provide(page, {});
    const frame = await open(page, harness);
    await expect(frame.getByRole("button", { name: "Pay" })).toBeEnabled();
    // The page itself and another frame pretend to be the payment frame.
    await page.evaluate(() => new Promise<void>((done) => {
      window.addEventListener("message", (e) => { if (e.data === "probe") done(); });
      window.postMessage({ kind: "paid" }, "*");
      const other = document.createElement("iframe");
      other.srcdoc = "<script>parent.postMessage({ kind: 'paid' }, '*'); parent.postMessage('probe', '*')</script>";
      document.body.append(other);
    }));
    await expect(page.getByRole("dialog")).toBeVisible();
    // Malformed messages from the frame are ignored too; then a paid and a cancelled race.
    await frame.evaluate(() => {
      parent.postMessage({ kind: "paid", extra: 1 }, "*");
      parent.postMessage("paid", "*");
      parent.postMessage({ kind: "cancelled" }, "*");
      parent.postMessage({ kind: "paid" }, "*");
    });
    await expect(page.getByRole("dialog")).toBeHidden();
    expect(await reports(page)).toEqual(["cancelled"]);
  });

  test("Escape closes the dialog as Not now and gives the focus back", async ({ page, harness }) => {
    await provide(page, {});
    await page.goto(harness.address("/gallery/payment.html"));
    await page.getByRole("button", { name: "Open the payment" }).click();
    await expect(page.getByRole("dialog")).toBeVisible();
    await page.keyboard.press("Escape");
    await expect(page.getByRole("dialog")).toBeHidden();
    await expect(page.getByRole("button", { name: "Open the payment" })).toBeFocused();
    expect(await reports(page)).toEqual(["cancelled"]);
  });
});
