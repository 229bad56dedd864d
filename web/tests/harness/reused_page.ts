// One browser context and page per worker, reused by its tests and reset between them by what the tests
// change: what a test leaves is undone after it, and the next test's options are applied before it.
// Unlike Playwright's own reset between tests (about:blank, each origin a frame showed visited again to
// clear its storage, about:blank again, the HTTP cache cleared), this one keeps the HTTP cache, so the
// pages' scripts and axe come from it and are compiled from V8's code cache, and visits no origin.
//
// After a test: the listeners it added to the page and the context are removed (a dialog then meets no
// handler and is dismissed); its routes are removed, its init scripts and bindings disposed, its CDP
// sessions detached (with any emulation they set), the other pages closed; the page goes to about:blank
// (the test's documents end, with their timers, sockets and requests), the mouse leaves the page, and
// every origin a frame of the context showed has its storage cleared (local and session storage,
// IndexedDB, Cache Storage, service workers, file systems), then the cookies go.
//
// Before a test: the media features, the viewport, permissions, geolocation, offline, extra headers and
// the locale are set from its options where they differ from what was last set or a test changed them.
// The locale is the harness's own override on the page (navigator.language, Intl's default locale): the
// context is made without Playwright's, which would hold the page's only locale override for good; a
// frame in a process of its own, a worker or another page keep the browser's locale (en-US, from its
// switches). Options a page cannot take again (time zone, user agent, touch, ...) need another context: then
// Playwright's own reset makes the context ready (a new one for other options), as it did for every test
// before. A clock is Playwright's fake clock installed by the harness (below), taken out with the test's
// other init scripts.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { runInNewContext } from "node:vm";
import type { Browser, BrowserContext, BrowserContextOptions, CDPSession, Frame, Page, TestInfo } from "@playwright/test";

type Options = BrowserContextOptions;
type Disposable = { dispose(): Promise<void> };

// Options the page or the context takes again on a kept context; any other difference needs a new context.
const kApplied = new Set<string>(["viewport", "colorScheme", "reducedMotion", "forcedColors", "contrast",
  "permissions", "geolocation", "offline", "extraHTTPHeaders", "locale"]);

const kStorageTypes = ["local_storage", "indexeddb", "cache_storage", "service_workers", "file_systems", "websql",
  "shared_storage"].join(",");

// Playwright's fake clock lives in the context's own init scripts, which only its reset takes out (and the
// reset clears the HTTP cache). The harness installs the same clock (Playwright's injected source, read from
// its bundle, driven by the same controller calls) through init scripts of its own, which it disposes after
// the test like any other; a version whose source cannot be found falls back to Playwright's clock.
function playwrightClockSource(): string | null {
  try {
    const bundle = join(dirname(createRequire(import.meta.url).resolve("playwright-core/package.json")), "lib", "coreBundle.js");
    const text = readFileSync(bundle, "utf8");
    const at = text.indexOf("// packages/playwright-core/src/generated/clockSource.ts");
    const start = at < 0 ? -1 : text.indexOf("source = ", at);
    if (start < 0) return null;
    const literal = text.slice(start + "source = ".length, text.indexOf("\n", start)).replace(/;\s*$/, "");
    if (!/^'.*'$/s.test(literal)) return null;
    const source = runInNewContext(literal) as unknown;
    return typeof source === "string" && source.includes("function inject(") ? source : null;
  } catch {
    return null;
  }
}
const kClockSource = playwrightClockSource();

// As Playwright's clock reads its arguments (client and server).
function clockTime(time: unknown): number {
  if (!time) return 0;
  const parsed = new Date(time as number | string | Date);
  if (!Number.isFinite(parsed.getTime())) throw new Error(`Invalid date: ${String(time)}`);
  return typeof time === "number" ? time : parsed.getTime();
}

function clockTicks(ticks: unknown): number {
  if (typeof ticks === "number") {
    if (!Number.isFinite(ticks)) throw new Error(`Invalid ticks: ${ticks}`);
    return ticks;
  }
  if (!ticks) return 0;
  const text = String(ticks);
  const parts = text.split(":");
  if (parts.length > 3 || !/^(\d\d:){0,2}\d\d?$/.test(text)) throw new Error("Clock only understands numbers, 'mm:ss' and 'hh:mm:ss'");
  let ms = 0;
  for (let i = parts.length - 1, unit = 1; i >= 0; i--, unit *= 60) {
    const part = parseInt(parts[i]!, 10);
    if (part >= 60) throw new Error(`Invalid time ${text}`);
    ms += part * unit;
  }
  return ms * 1000;
}

// Whether a frame's current document has been parsed (Playwright's client records the load states of the
// current document; a missing record counts as loaded).
function loadedDocument(frame: Frame): boolean {
  const states = (frame as unknown as { _loadStates?: unknown })._loadStates;
  return !(states instanceof Set) || states.has("domcontentloaded");
}

const contextKey = (options: Options) => JSON.stringify(Object.entries(options)
  .filter(([key, value]) => !kApplied.has(key) && value !== undefined).sort(([a], [b]) => a.localeCompare(b)));

// The parts of a test's options a kept page and context take again, each as a comparable text.
interface Applied { media: string; viewport: string; context: string; locale: string }

function applied(options: Options): Applied {
  return {
    media: JSON.stringify([options.colorScheme ?? "light", options.reducedMotion ?? "no-preference",
      options.forcedColors ?? "none", options.contrast ?? "no-preference"]),
    viewport: JSON.stringify(options.viewport ?? null),
    context: JSON.stringify([options.permissions ?? [], options.offline ?? false, options.geolocation ?? null,
      options.extraHTTPHeaders ?? {}]),
    locale: options.locale ?? "",
  };
}

type Emitter = {
  eventNames(): (string | symbol)[];
  rawListeners(event: string | symbol): ((...args: unknown[]) => void)[];
  removeListener(event: string | symbol, listener: (...args: unknown[]) => void): unknown;
};

function listenersOf(target: object): Map<string | symbol, Set<unknown>> {
  const emitter = target as Emitter;
  return new Map(emitter.eventNames().map((event) => [event, new Set(emitter.rawListeners(event))]));
}

function removeListenersAddedSince(target: object, before: Map<string | symbol, Set<unknown>>): void {
  const emitter = target as Emitter;
  for (const event of emitter.eventNames()) {
    const kept = before.get(event);
    for (const listener of emitter.rawListeners(event)) {
      if (!kept?.has(listener)) emitter.removeListener(event, listener);
    }
  }
}

function originOf(url: string): string | null {
  try {
    const origin = new URL(url).origin;
    return origin.startsWith("http") ? origin : null;
  } catch {
    return null;
  }
}

const ownSessions = new WeakMap<Page, CDPSession>();

/** The harness's own CDP session on a kept page (a test's sessions are detached after it), if it is one. */
export function harnessSession(page: Page): Promise<CDPSession> | undefined {
  const session = ownSessions.get(page);
  return session && Promise.resolve(session);
}

/** A worker's kept context and page and what its current test did to them. */
export class KeptPage {
  readonly context: BrowserContext;
  readonly page: Page;
  /** The harness's own CDP session on the page (screenshots, clearing storage); never a test's. */
  readonly cdp: CDPSession;
  readonly key: string;
  private readonly origins = new Set<string>();
  private readonly disposables: Disposable[] = [];
  private readonly sessions: CDPSession[] = [];
  private listeners: [object, Map<string | symbol, Set<unknown>>][] = [];
  // Playwright's own clock was set (only when the harness could not install it).
  private clocked = false;
  // The harness's clock in this test: installed, and the number of its calls so far.
  private clockSteps = -1;
  // What the options last set, by part; a part a test changed is undefined, and set again before the next test.
  private applied: Partial<Applied>;
  // The page's and the context's own setters, which the test's wrapped ones call.
  private readonly raw: Pick<Page, "emulateMedia" | "setViewportSize" | "setExtraHTTPHeaders">
    & Pick<BrowserContext, "grantPermissions" | "clearPermissions" | "setOffline" | "setGeolocation">
    & { setContextHeaders: BrowserContext["setExtraHTTPHeaders"] };

  private constructor(context: BrowserContext, page: Page, cdp: CDPSession, options: Options) {
    this.context = context;
    this.page = page;
    this.cdp = cdp;
    this.key = contextKey(options);
    // Nothing has set the page's locale yet: the first test's `begin` sets it.
    this.applied = { ...applied(options), locale: undefined };
    this.raw = {
      emulateMedia: page.emulateMedia.bind(page), setViewportSize: page.setViewportSize.bind(page),
      setExtraHTTPHeaders: page.setExtraHTTPHeaders.bind(page), grantPermissions: context.grantPermissions.bind(context),
      clearPermissions: context.clearPermissions.bind(context), setOffline: context.setOffline.bind(context),
      setGeolocation: context.setGeolocation.bind(context), setContextHeaders: context.setExtraHTTPHeaders.bind(context),
    };
    ownSessions.set(page, cdp);
    this.watch();
  }

  /**
   * The worker's context made ready by Playwright's own reset (a new one when the options differ), which
   * also takes out Playwright's own clock: `again` after a test that set one or closed the page.
   */
  static async open(browser: Browser, options: Options, again: boolean): Promise<KeptPage> {
    const reuse = browser as unknown as {
      _newContextForReuse(options: Options): Promise<BrowserContext>;
      _disconnectFromReusedContext(reason: string): Promise<void>;
    };
    if (again) await reuse._disconnectFromReusedContext("Test ended.");
    // Made without a locale (the key present, so Playwright's test defaults do not add theirs): the harness
    // sets the page's own (`begin`).
    const made = { ...options, locale: undefined };
    const context = await reuse._newContextForReuse(made);
    const page = context.pages()[0] ?? await context.newPage();
    const cdp = await context.newCDPSession(page);
    return new KeptPage(context, page, cdp, options);
  }

  /** Whether a test with these options can run here. */
  fits(options: Options): boolean {
    return !this.clocked && !this.page.isClosed() && contextKey(options) === this.key;
  }

  /** Applies a test's options that a kept context takes again, and starts recording what the test does. */
  async begin(options: Options): Promise<void> {
    const { page, context, raw } = this;
    const want = applied(options);
    const steps: Promise<unknown>[] = [];
    if (this.applied.context !== want.context) {
      steps.push(raw.clearPermissions().then(() => options.permissions?.length ? raw.grantPermissions(options.permissions) : undefined),
        raw.setOffline(options.offline ?? false), raw.setGeolocation(options.geolocation ?? null),
        raw.setContextHeaders(options.extraHTTPHeaders ?? {}), raw.setExtraHTTPHeaders({}));
    }
    if (this.applied.viewport !== want.viewport && options.viewport) steps.push(raw.setViewportSize(options.viewport));
    if (this.applied.media !== want.media) {
      steps.push(raw.emulateMedia({ media: null, colorScheme: options.colorScheme ?? "light",
        reducedMotion: options.reducedMotion ?? "no-preference", forcedColors: options.forcedColors ?? "none",
        contrast: options.contrast ?? "no-preference" }));
    }
    if (this.applied.locale !== want.locale) steps.push(this.setLocale(want.locale, options.userAgent));
    await Promise.all(steps);
    this.applied = want;
    this.listeners = [[page, listenersOf(page)], [context, listenersOf(context)]];
  }

  /**
   * Undoes what the test did. After Playwright's own clock (when its source was not found) or a closed
   * page nothing is done here: the next test's `open` has Playwright reset the context.
   */
  async end(): Promise<void> {
    const { page, context } = this;
    if (this.clocked || page.isClosed()) return;
    for (const [target, before] of this.listeners) removeListenersAddedSince(target, before);
    this.listeners = [];
    // The clock's init scripts are among the disposables; its documents end at about:blank.
    this.clockSteps = -1;
    await Promise.all([page.unrouteAll({ behavior: "ignoreErrors" }), context.unrouteAll({ behavior: "ignoreErrors" }),
      ...this.disposables.splice(0).map((d) => d.dispose().catch(() => {})),
      ...this.sessions.splice(0).map((s) => s.detach().catch(() => {})),
      ...context.pages().filter((p) => p !== page).map((p) => p.close())]);
    await page.goto("about:blank", { waitUntil: "commit" });
    const origins = [...this.origins];
    this.origins.clear();
    // "local_storage" takes the tab's session storage of the origin with it.
    await Promise.all([page.mouse.move(-1, -1), context.clearCookies(),
      ...origins.map((origin) => this.cdp.send("Storage.clearDataForOrigin", { origin, storageTypes: kStorageTypes }))]);
  }

  async close(): Promise<void> {
    await this.context.close().catch(() => {});
  }

  // The page's locale, as Playwright's option sets it on a page: Intl's default locale, and navigator.language
  // with the Accept-Language header; an empty one takes the overrides out. The user agent is the test's own
  // (the override sets both), or the browser's.
  private async setLocale(locale: string, userAgent: string | undefined): Promise<void> {
    await Promise.all([
      this.cdp.send("Emulation.setLocaleOverride", locale ? { locale } : {}),
      this.cdp.send("Emulation.setUserAgentOverride", { userAgent: userAgent ?? "", ...(locale ? { acceptLanguage: locale } : {}) }),
    ]);
  }

  // Records the origins the context's frames show, and wraps what a test can add to the page or the
  // context that Playwright's reset would have taken away: init scripts and bindings (disposed after the
  // test), CDP sessions (detached), media and viewport changes (applied again), and the clock.
  private watch(): void {
    const { page, context } = this;
    const seen = (url: string) => {
      const origin = originOf(url);
      if (origin) this.origins.add(origin);
    };
    const follow = (p: Page) => { p.on("framenavigated", (frame) => seen(frame.url())); };
    follow(page);
    context.on("page", follow);
    const disposing = <T extends object>(target: T, names: (keyof T)[]) => {
      for (const name of names) {
        const original = target[name] as (...args: unknown[]) => Promise<Disposable>;
        (target as Record<keyof T, unknown>)[name] = async (...args: unknown[]) => {
          const disposable = await original.apply(target, args);
          this.disposables.push(disposable);
          return disposable;
        };
      }
    };
    disposing(page, ["addInitScript", "exposeBinding", "exposeFunction"]);
    disposing(context, ["addInitScript", "exposeBinding", "exposeFunction"]);
    const newCDPSession = context.newCDPSession.bind(context);
    context.newCDPSession = async (target) => {
      const session = await newCDPSession(target);
      this.sessions.push(session);
      return session;
    };
    const changes = <T extends object>(target: T, part: keyof Applied, names: (keyof T)[]) => {
      for (const name of names) {
        const original = target[name] as (...args: unknown[]) => Promise<unknown>;
        (target as Record<keyof T, unknown>)[name] = async (...args: unknown[]) => {
          this.applied[part] = undefined;
          return original.apply(target, args);
        };
      }
    };
    changes(page, "media", ["emulateMedia"]);
    changes(page, "viewport", ["setViewportSize"]);
    changes(page, "context", ["setExtraHTTPHeaders"]);
    changes(context, "context", ["grantPermissions", "clearPermissions", "setOffline", "setGeolocation", "setExtraHTTPHeaders"]);
    const clock = context.clock as unknown as Record<string, (...args: unknown[]) => Promise<void>>;
    if (kClockSource) {
      const source = kClockSource;
      clock.install = (options?: unknown) => {
        const time = (options as { time?: unknown } | undefined)?.time;
        return this.clockCall(source, "install", time !== undefined ? clockTime(time) : Date.now());
      };
      clock.fastForward = (ticks: unknown) => this.clockCall(source, "fastForward", clockTicks(ticks));
      clock.runFor = (ticks: unknown) => this.clockCall(source, "runFor", clockTicks(ticks));
      clock.pauseAt = (time: unknown) => this.clockCall(source, "pauseAt", clockTime(time));
      clock.setFixedTime = (time: unknown) => this.clockCall(source, "setFixedTime", clockTime(time));
      clock.setSystemTime = (time: unknown) => this.clockCall(source, "setSystemTime", clockTime(time));
      clock.resume = () => this.clockCall(source, "resume", undefined);
      return;
    }
    for (const name of ["install", "fastForward", "pauseAt", "resume", "runFor", "setFixedTime", "setSystemTime"]) {
      const original = clock[name]!.bind(clock);
      clock[name] = async (...args: unknown[]) => {
        this.clocked = true;
        await original(...args);
      };
    }
  }

  // One call of the clock as Playwright's server makes it: the clock installed first if it is not (an init
  // script, and evaluated in every frame), then the call logged by an init script, so that a document made
  // later replays it, and made in every frame's current document. A document that replayed the call
  // already (made after its script) is not given it again.
  private async clockCall(source: string, name: string, value: number | undefined): Promise<void> {
    const { context } = this;
    if (this.clockSteps < 0) {
      const install = `(() => {
        const module = {};
        ${source}
        if (!globalThis.__pwClock)
          globalThis.__pwClock = (module.exports.inject())(globalThis, "chromium");
      })();`;
      await context.addInitScript(install);
      await this.inEveryFrame(install);
      this.clockSteps = 0;
    }
    const step = ++this.clockSteps;
    const argument = value === undefined ? "" : `, ${value}`;
    await context.addInitScript(`globalThis.__pwClock.controller.log(${JSON.stringify(name)}, ${Date.now()}${argument});
      globalThis.__harnessClockStep__ = ${step};`);
    await this.inEveryFrame(`(() => {
      if ((globalThis.__harnessClockStep__ ?? 0) >= ${step}) return;
      globalThis.__harnessClockStep__ = ${step};
      return globalThis.__pwClock.controller.${name}(${value ?? ""});
    })()`);
  }

  // Evaluates in the current document of every frame that has loaded one, as Playwright's server does in
  // every frame with a script context (never waiting for one): a frame still loading, or gone meanwhile,
  // is left to its next document's init scripts. The page's own errors are thrown.
  private async inEveryFrame(expression: string): Promise<void> {
    const frames = this.context.pages().flatMap((p) => p.frames()).filter(loadedDocument);
    const wrapped = `(async () => { try { await ${expression}; return null; } catch (e) { return { message: String(e && e.message || e) }; } })()`;
    const outcomes = await Promise.all(frames.map((frame) =>
      frame.evaluate(wrapped).catch(() => null) as Promise<{ message: string } | null>));
    const failed = outcomes.find((outcome) => outcome !== null);
    if (failed) throw new Error(failed.message);
  }
}

/** The worker's kept page, opened again when a test's options need a context of its own. */
export class KeptPages {
  private readonly browser: Browser;
  private kept: KeptPage | undefined;

  constructor(browser: Browser) {
    this.browser = browser;
  }

  /** Before a test: the kept page, made ready for a test with these options. */
  async take(options: Options): Promise<KeptPage> {
    if (!this.kept?.fits(options)) {
      // The old session goes first, with its locale override: Playwright's reset may keep the page.
      await this.kept?.cdp.detach().catch(() => {});
      this.kept = await KeptPage.open(this.browser, options, this.kept !== undefined);
    }
    await this.kept.begin(options);
    return this.kept;
  }

  /** The current test's page. */
  page(): Page {
    if (!this.kept) throw new Error("no kept page: the context fixture makes it");
    return this.kept.page;
  }

  /** After a test: resets the kept page; a failed test's context is closed (its worker ends). */
  async give(info: TestInfo): Promise<void> {
    const kept = this.kept;
    if (!kept) return;
    if (info.status !== info.expectedStatus) {
      await kept.close();
      this.kept = undefined;
      return;
    }
    await kept.end();
  }

  async close(): Promise<void> {
    await this.kept?.close();
    this.kept = undefined;
  }
}
