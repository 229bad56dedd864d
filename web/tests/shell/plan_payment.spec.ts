import { test, expect } from "./program";
import { provide } from "../harness/fake_provider";
import { kProviderScript, type StartMessage } from "../../main/plan/payment/messages";
import { kPayPage, kPaySandbox } from "../../main/plan/payment/payment_dialog";

// The payment frame page as the program serves it: framed by the main
// window's page the way the payment dialog frames it, under its own policy
// (sandboxed, scripts from its own origin and the provider's). Its own
// files load into the frame's opaque origin without the page's cookie, the
// provider's script (a local fake at the provider's address) loads and mounts
// its form, and the frame reaches neither the page interface nor the cookie.
test("the payment frame page loads its own and the provider's scripts inside the program", async ({ page, program, open }) => {
  const fake = await provide(page, {});
  const answers: { url: string; status: number }[] = [];
  page.on("response", (response) => answers.push({ url: response.url(), status: response.status() }));
  const framePolicy = page.waitForResponse((r) => new URL(r.url()).pathname === kPayPage)
    .then((r) => r.headers()["content-security-policy"] ?? "");
  await open("main");
  const start: StartMessage = { kind: "start", key: "pk_test_1", secret: "pi_1_secret_2", tokens: { "--paper": "#ffffff" }, scheme: "light" };
  const reports = await page.evaluate(([src, sandbox, message]) => new Promise<unknown[]>((resolve, reject) => {
    const got: unknown[] = [];
    const frame = document.createElement("iframe");
    frame.setAttribute("sandbox", sandbox);
    addEventListener("message", (m) => {
      if (m.source !== frame.contentWindow) return;
      got.push(m.data);
      if ((m.data as { kind?: string }).kind === "ready") resolve(got);
    });
    frame.addEventListener("load", () => frame.contentWindow!.postMessage(message, "*"));
    setTimeout(() => reject(new Error(`the frame said only ${JSON.stringify(got)}`)), 15_000);
    frame.src = src;
    document.body.append(frame);
  }), [kPayPage, kPaySandbox, start] as const);
  expect(reports).toEqual([{ kind: "ready" }]);
  expect(fake.loads).toBe(1);

  const policy = await framePolicy;
  const provider = new URL(kProviderScript).origin;
  expect(policy.startsWith("sandbox allow-scripts allow-forms allow-popups; ")).toBe(true);
  expect(policy).toContain(`script-src 'self' ${provider};`);
  expect(policy).toContain("default-src 'none'");

  const frame = page.frames().find((f) => new URL(f.url()).pathname === kPayPage);
  expect(frame).toBeTruthy();
  await expect(frame!.getByLabel("Card number")).toBeVisible();
  expect(await frame!.evaluate(() => {
    let cookie: string;
    try { cookie = document.cookie; } catch { cookie = "refused"; }
    return { origin: String(globalThis.origin), shell: typeof (globalThis as { __VORN_SHELL__?: unknown }).__VORN_SHELL__, cookie };
  })).toEqual({ origin: "null", shell: "undefined", cookie: "refused" });
  // Every file the frame asked of the program was served.
  const own = answers.filter((a) => a.url.startsWith(program.origin + "/assets/"));
  expect(own.length).toBeGreaterThan(0);
  expect(own.filter((a) => a.status !== 200)).toEqual([]);
});
