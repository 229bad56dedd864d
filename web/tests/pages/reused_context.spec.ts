// The pages project runs every test of a worker in one kept browser context and page, reset between tests
// by the harness. A test leaves behind everything the page tests change; the next, run after it in the same
// worker, context and page, finds none of it. Options the page takes again (the locale among them) keep the context; so does a
// clock, which the harness installs through init scripts of its own and takes out with them.
import type { BrowserContext } from "@playwright/test";
import { test, expect } from "../harness/test";
import { kFilesHost, kPagesHost } from "../harness/server";

test.describe.configure({ mode: "serial" });

const filesAddress = (address: string) => address.replace(kPagesHost, kFilesHost);
const kYear2001 = Date.UTC(2001, 0, 1);

// What the first test's listeners hear after it ended (nothing, once they are removed).
const heard: string[] = [];
let kept: BrowserContext | undefined;
let clocked: BrowserContext | undefined;

test.describe("a kept context", () => {
  test("is left with cookies, storage, scripts, routes, listeners, a popup, emulation and a permission", async ({ page, context, harness }) => {
    kept = context;
    await context.addCookies([{ name: "left", value: "1", domain: kPagesHost, path: "/" }]);
    await context.addInitScript(() => { (globalThis as Record<string, unknown>).leftByContext = true; });
    await page.addInitScript(() => { (globalThis as Record<string, unknown>).leftByPage = true; });
    await page.exposeFunction("leftBinding", () => 1);
    await context.exposeFunction("leftContextBinding", () => 1);
    await page.route("**/left-route", (route) => route.fulfill({ body: "routed" }));
    await context.route("**/left-context-route", (route) => route.fulfill({ body: "routed" }));
    page.on("console", (line) => heard.push(`console ${line.text()}`));
    page.on("dialog", (dialog) => { heard.push(`dialog ${dialog.message()}`); void dialog.accept(); });
    context.on("request", (request) => heard.push(`request ${request.url()}`));
    await page.emulateMedia({ colorScheme: "dark", reducedMotion: "reduce" });
    await page.setViewportSize({ width: 500, height: 400 });
    // Emulation a test sets through a CDP session of its own.
    const cdp = await context.newCDPSession(page);
    await cdp.send("Emulation.setEmulatedMedia", { features: [{ name: "prefers-contrast", value: "more" }] });
    await context.grantPermissions(["clipboard-read"]);
    await context.setOffline(true);
    await context.setOffline(false);
    await page.goto(harness.address("/left"));
    await page.evaluate(async () => {
      localStorage.setItem("left", "1");
      sessionStorage.setItem("left", "1");
      await (await caches.open("left")).put("/left", new Response("left"));
      await new Promise((resolve, reject) => {
        const opened = indexedDB.open("left", 1);
        opened.onupgradeneeded = () => opened.result.createObjectStore("s");
        opened.onsuccess = () => { opened.result.close(); resolve(null); };
        opened.onerror = () => reject(opened.error);
      });
    });
    expect(await page.evaluate(() => [(globalThis as Record<string, unknown>).leftByPage, matchMedia("(prefers-contrast: more)").matches,
      confirm("left")])).toEqual([true, true, true]);
    const popup = context.waitForEvent("page");
    await page.evaluate((address) => { window.open(address); }, harness.address("/left-popup"));
    await popup;
    // Another origin, as the files origin's frames are.
    await page.goto(filesAddress(harness.address("/left")));
    await page.evaluate(() => { localStorage.setItem("left", "1"); sessionStorage.setItem("left", "1"); });
    await page.goto(harness.address("/left"));
    await context.setOffline(true);
    heard.length = 0;
  });

  test("is found clean by the next test, in the same context and page", async ({ page, context, harness }) => {
    expect(context, "the kept context, or this test shows nothing").toBe(kept);
    expect(page.url()).toBe("about:blank");
    expect(context.pages()).toEqual([page]);
    expect(await context.cookies()).toEqual([]);
    await page.goto(harness.address("/left-route"));
    const seen = await page.evaluate(async () => {
      const g = globalThis as Record<string, unknown>;
      const clipboard = await navigator.permissions.query({ name: "clipboard-read" as PermissionName });
      console.log("after");
      return {
        cookie: document.cookie,
        local: localStorage.length,
        session: sessionStorage.length,
        caches: await caches.keys(),
        databases: (await indexedDB.databases()).map((d) => d.name),
        scripts: [g.leftByContext, g.leftByPage, typeof g.leftBinding, typeof g.leftContextBinding],
        routed: document.body.textContent === "routed",
        routedByContext: (await (await fetch("/left-context-route")).text()) === "routed",
        dialog: confirm("after"),
        dark: matchMedia("(prefers-color-scheme: dark)").matches,
        reduced: matchMedia("(prefers-reduced-motion: reduce)").matches,
        contrast: matchMedia("(prefers-contrast: more)").matches,
        size: [innerWidth, innerHeight],
        clipboard: clipboard.state,
        online: navigator.onLine,
      };
    });
    expect(seen).toEqual({ cookie: "", local: 0, session: 0, caches: [], databases: [],
      scripts: [undefined, undefined, "undefined", "undefined"], routed: false, routedByContext: false, dialog: false,
      dark: false, reduced: false, contrast: false, size: [1280, 720], clipboard: "prompt", online: true });
    expect(heard).toEqual([]);
    await page.goto(filesAddress(harness.address("/left")));
    expect(await page.evaluate(() => [localStorage.length, sessionStorage.length])).toEqual([0, 0]);
  });

  test("is left with a clock, paused, in a page and a popup", async ({ page, context, harness }) => {
    clocked = context;
    await page.goto(harness.address("/left"));
    await page.clock.install({ time: kYear2001 });
    // The page's current document takes the clock; a document made later replays it.
    expect(await page.evaluate(() => new Date().getUTCFullYear())).toBe(2001);
    await page.clock.pauseAt(kYear2001 + 60_000);
    await page.goto(harness.address("/left"));
    expect(await page.evaluate(() => Date.now())).toBe(kYear2001 + 60_000);
    const popup = context.waitForEvent("page");
    await page.evaluate((address) => { window.open(address); }, harness.address("/left-popup"));
    await (await popup).waitForLoadState("domcontentloaded");
    await page.clock.runFor(1_000);
    expect(await page.evaluate(() => Date.now())).toBe(kYear2001 + 61_000);
  });

  test("is found by the next test with the clock gone, in the same context", async ({ page, context, harness }) => {
    expect(context).toBe(clocked);
    kept = context;
    await page.goto(harness.address("/left"));
    expect(Math.abs(await page.evaluate(() => Date.now()) - Date.now())).toBeLessThan(60_000);
    expect(await page.evaluate(async () => [typeof (globalThis as Record<string, unknown>).__pwClock,
      await new Promise((resolve) => setTimeout(() => resolve("ran"), 1))])).toEqual(["undefined", "ran"]);
  });

  test.describe("with options the page takes again", () => {
    test.use({ reducedMotion: "reduce", viewport: { width: 600, height: 500 }, permissions: ["clipboard-read"], locale: "de-DE" });

    test("is kept, with the options applied", async ({ page, context, harness }) => {
      expect(context).toBe(kept);
      await page.goto(harness.address("/left"));
      expect(await page.evaluate(async () => [matchMedia("(prefers-reduced-motion: reduce)").matches, innerWidth, innerHeight,
        (await navigator.permissions.query({ name: "clipboard-read" as PermissionName })).state, navigator.language,
        new Intl.NumberFormat(undefined, { style: "currency", currency: "EUR" }).format(1234.5)]))
        .toEqual([true, 600, 500, "granted", "de-DE", "1.234,50\u00a0€"]);
    });
  });

  test("is found with the defaults again by the next test", async ({ page, context, harness }) => {
    expect(context).toBe(kept);
    await page.goto(harness.address("/left"));
    expect(await page.evaluate(async () => [matchMedia("(prefers-reduced-motion: reduce)").matches, innerWidth, innerHeight,
      (await navigator.permissions.query({ name: "clipboard-read" as PermissionName })).state, navigator.language,
      new Intl.NumberFormat(undefined, { style: "currency", currency: "EUR" }).format(1234.5)]))
      .toEqual([false, 1280, 720, "prompt", "en-US", "€1,234.50"]);
  });
});
