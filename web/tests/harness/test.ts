// The page tests' test object: the page server's origin, the fixture shell and
// named screenshots for a person to look at.
import { mkdirSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { resolve } from "node:path";
import { test as playwrightTest, expect as baseExpect, type BrowserContextOptions, type CDPSession, type Page,
  type PlaywrightTestArgs, type PlaywrightTestOptions, type PlaywrightWorkerArgs, type PlaywrightWorkerOptions,
  type TestType } from "@playwright/test";
import { PNG } from "pngjs";
import { installFixtureShell, type FixtureConfig, type FixtureState, type Scripted } from "./fixture-shell";
import { harnessSession, KeptPages } from "./reused_page";

const screens = resolve(fileURLToPath(new URL(".", import.meta.url)), "..", "..", "test-results", "screens");

export interface Harness {
  /** The address of `path` on the page server ("/tray.html", "/gallery/index.html?scheme=light"). */
  address(path: string): string;
  /** Installs the fixture shell into `page` before its scripts run. */
  shell(page: Page, config: FixtureConfig): Promise<void>;
  /** Saves a named screenshot under test-results/screens and gives its pixels. */
  screen(page: Page, name: string): Promise<PNG>;
}

// Playwright's own fixture holding the test's context options, its defaults and `test.use`'s merged.
const base = playwrightTest as unknown as TestType<PlaywrightTestArgs & PlaywrightTestOptions
  & { _combinedContextOptions: BrowserContextOptions }, PlaywrightWorkerArgs & PlaywrightWorkerOptions>;

export const test = base.extend<{ harness: Harness }, { keptPages: KeptPages }>({
  // Each worker's tests run in one kept context and page, reset between tests by the harness
  // (`reused_page.ts`) instead of Playwright's own reuse: the HTTP cache stays warm.
  keptPages: [async ({ browser }, use) => {
    const kept = new KeptPages(browser);
    await use(kept);
    await kept.close();
  }, { scope: "worker" }],
  context: async ({ keptPages, _combinedContextOptions: options }, use, info) => {
    const kept = await keptPages.take(options);
    await use(kept.context);
    await keptPages.give(info);
  },
  page: async ({ context, keptPages }, use) => {
    void context;
    await use(keptPages.page());
  },
  harness: async ({}, use) => {
    const origin = process.env.WEB_PAGES_ORIGIN;
    if (!origin) throw new Error("the page server is not running (global set-up)");
    await use({
      address: (path) => origin + path,
      shell: async (page, config) => { await page.addInitScript(installFixtureShell, config); },
      screen: async (page, name) => {
        mkdirSync(screens, { recursive: true });
        const bytes = await capture(page);
        writeFileSync(resolve(screens, `${name}.png`), bytes);
        return decodedWhenRead(bytes);
      },
    });
  },
});

// A screenshot of the page's viewport as `page.screenshot` takes it (text carets hidden in every frame, the
// fonts loaded), but encoded for speed: the browser's default PNG encoding costs about 20 ms more a shot on
// its main thread, which the page under test shares.
const sessions = new WeakMap<Page, Promise<CDPSession>>();

async function capture(page: Page): Promise<Buffer> {
  let session = sessions.get(page) ?? harnessSession(page);
  if (!session) {
    session = page.context().newCDPSession(page);
    sessions.set(page, session);
  }
  // Carets hidden in every frame; the page's own document also waits for its fonts in the same call.
  const hide = async (fonts: boolean) => {
    const held = new Map<HTMLElement, [string, string]>();
    for (const element of document.querySelectorAll<HTMLElement>("input,textarea,[contenteditable]")) {
      held.set(element, [element.style.getPropertyValue("caret-color"), element.style.getPropertyPriority("caret-color")]);
      element.style.setProperty("caret-color", "transparent", "important");
    }
    (globalThis as unknown as { __carets__?: () => void }).__carets__ = () => {
      for (const [element, [value, priority]] of held) element.style.setProperty("caret-color", value, priority);
    };
    if (fonts) await document.fonts.ready;
  };
  const frames = page.frames();
  const main = page.mainFrame();
  const hidden = Promise.all(frames.map((frame) => frame === main ? null : frame.evaluate(hide, false).catch(() => {})));
  try {
    await main.evaluate(hide, true);
    await hidden;
    const { data } = await (await session).send("Page.captureScreenshot", { format: "png", optimizeForSpeed: true });
    return Buffer.from(data, "base64");
  } finally {
    await Promise.all(frames.map((frame) => frame.evaluate(() => {
      const held = globalThis as unknown as { __carets__?: () => void };
      held.__carets__?.();
      delete held.__carets__;
    }).catch(() => {})));
  }
}

// Most screenshots are for a person to look at: their pixels are decoded only when a test reads them.
function decodedWhenRead(bytes: Buffer): PNG {
  let png: PNG | undefined;
  const decoded = () => (png ??= PNG.sync.read(bytes));
  return new Proxy({} as PNG, {
    // Not a promise: resolving the screen's promise with it must not decode it.
    get: (_, key) => (key === "then" ? undefined : Reflect.get(decoded(), key)),
    has: (_, key) => Reflect.has(decoded(), key),
    getPrototypeOf: () => Reflect.getPrototypeOf(decoded()),
  });
}

// `expect.poll` as Playwright's, but probing sooner at first (Playwright's own probes start at 100, 250, 500 ms
// and then every second): most polls here wait for a call or a render that takes a few milliseconds. A poll
// that gives its own intervals keeps them.
const kPollIntervals = [20, 50, 100, 250, 500];
export const expect = baseExpect.configure({});
const poll = expect.poll;
expect.poll = ((actual, messageOrOptions) => poll(actual, typeof messageOrOptions === "string"
  ? { message: messageOrOptions, intervals: kPollIntervals }
  : { intervals: kPollIntervals, ...messageOrOptions })) as typeof expect.poll;

export type ColourScheme = "dark" | "light";

/**
 * Runs `body` in each colour scheme in turn, in the same page: a window follows the preference as it
 * changes (the root's `data-scheme`), so a screen is checked in both without opening it twice. Each
 * scheme is a step of its own, and a failure's message starts with the scheme's name.
 */
export async function inEachScheme(page: Page, body: (scheme: ColourScheme) => Promise<void>,
  schemes: readonly ColourScheme[] = ["dark", "light"]): Promise<void> {
  for (const scheme of schemes) {
    await test.step(`in the ${scheme} scheme`, async () => {
      try {
        await page.emulateMedia({ colorScheme: scheme });
        await expect.poll(() => page.evaluate(() => document.documentElement.dataset.scheme), { intervals: [10] }).toBe(scheme);
        await body(scheme);
      } catch (error) {
        if (error instanceof Error) error.message = `(${scheme} scheme) ${error.message}`;
        throw error;
      }
    });
  }
}

/** The colour at (x, y) of a decoded screenshot, as "#rrggbb". */
export function pixel(png: PNG, x: number, y: number): string {
  const at = (png.width * Math.round(y) + Math.round(x)) << 2;
  const hex = (n: number) => png.data[at + n]!.toString(16).padStart(2, "0");
  return `#${hex(0)}${hex(1)}${hex(2)}`;
}

export async function fixtureState(page: Page): Promise<FixtureState> {
  return page.evaluate(() => (globalThis as unknown as { __fixture__: { state(): FixtureState } }).__fixture__.state());
}

export async function script(page: Page, command: string, answer: Scripted): Promise<void> {
  await page.evaluate(([c, a]) => (globalThis as unknown as {
    __fixture__: { script(c: string, a: Scripted): void };
  }).__fixture__.script(c, a), [command, answer] as const);
}
