// The pages project runs every test of a worker in one reused browser context and page. The first test
// leaves behind everything the page tests change; the second, run after it in the same worker, finds
// none of it.
import { test, expect } from "../harness/test";
import { kFilesHost, kPagesHost } from "../harness/server";

test.describe.configure({ mode: "serial" });

const filesAddress = (address: string) => address.replace(kPagesHost, kFilesHost);
const kYear2001 = Date.UTC(2001, 0, 1);

test.describe("a reused context", () => {
  test("is left with cookies, storage, scripts, a route, a clock, emulation and a permission", async ({ page, context, harness }) => {
    await context.addCookies([{ name: "left", value: "1", domain: kPagesHost, path: "/" }]);
    await context.addInitScript(() => { (globalThis as Record<string, unknown>).leftByContext = true; });
    await page.addInitScript(() => { (globalThis as Record<string, unknown>).leftByPage = true; });
    await page.exposeFunction("leftBinding", () => 1);
    await page.route("**/left-route", (route) => route.fulfill({ body: "routed" }));
    await page.clock.install({ time: kYear2001 });
    await page.emulateMedia({ colorScheme: "dark", reducedMotion: "reduce" });
    await page.setViewportSize({ width: 500, height: 400 });
    await context.grantPermissions(["clipboard-read"]);
    await context.setOffline(true);
    await context.setOffline(false);
    await page.goto(harness.address("/left"));
    await page.evaluate(async () => {
      localStorage.setItem("left", "1");
      sessionStorage.setItem("left", "1");
      await new Promise((resolve, reject) => {
        const opened = indexedDB.open("left", 1);
        opened.onupgradeneeded = () => opened.result.createObjectStore("s");
        opened.onsuccess = () => { opened.result.close(); resolve(null); };
        opened.onerror = () => reject(opened.error);
      });
    });
    expect(await page.evaluate(() => [new Date().getUTCFullYear(), (globalThis as Record<string, unknown>).leftByPage]))
      .toEqual([2001, true]);
    // Another origin, as the files origin's frames are.
    await page.goto(filesAddress(harness.address("/left")));
    await page.evaluate(() => localStorage.setItem("left", "1"));
    await context.setOffline(true);
  });

  test("is found clean by the next test", async ({ page, context, harness }) => {
    expect(page.url()).toBe("about:blank");
    expect(context.pages()).toHaveLength(1);
    expect(await context.cookies()).toEqual([]);
    await page.goto(harness.address("/left-route"));
    const seen = await page.evaluate(async (now) => {
      const g = globalThis as Record<string, unknown>;
      const clipboard = await navigator.permissions.query({ name: "clipboard-read" as PermissionName });
      return {
        cookie: document.cookie,
        local: localStorage.length,
        session: sessionStorage.length,
        databases: (await indexedDB.databases()).map((d) => d.name),
        scripts: [g.leftByContext, g.leftByPage, typeof g.leftBinding],
        routed: document.body.textContent === "routed",
        clockRuns: Math.abs(Date.now() - now) < 60_000,
        dark: matchMedia("(prefers-color-scheme: dark)").matches,
        reduced: matchMedia("(prefers-reduced-motion: reduce)").matches,
        size: [innerWidth, innerHeight],
        clipboard: clipboard.state,
        online: navigator.onLine,
      };
    }, Date.now());
    expect(seen).toEqual({ cookie: "", local: 0, session: 0, databases: [], scripts: [undefined, undefined, "undefined"],
      routed: false, clockRuns: true, dark: false, reduced: false, size: [1280, 720], clipboard: "prompt", online: true });
    await page.goto(filesAddress(harness.address("/left")));
    expect(await page.evaluate(() => localStorage.length)).toBe(0);
  });
});
