// The page tests' accessibility checks: axe-core's rules run in the page and in
// each of its frames (`axe.runPartial`), and the frames' results are put
// together (`axe.finishRun`) in the page's own document; a document without
// frames is checked in one `axe.run`. The same steps as @axe-core/playwright's
// builder, but axe's source is evaluated in a document only when that document
// has none yet.
import axeCore, { type AxeResults, type PartialResult, type RunOptions, type SerialFrameSelector } from "axe-core";
import type { Frame, Page } from "@playwright/test";
import { kFilesHost, kPagesHost } from "./server";

const kSource = axeCore.source;
const kVersion = (axeCore as unknown as { version: string }).version;
/** Where the page server serves axe's source (written there by the global set-up), on each of its names. */
export const kAxeScript = `/gallery/axe-${kVersion}.js`;
const loaded = (frame: Frame | Page) =>
  frame.evaluate((version) => (globalThis as unknown as { axe?: { version?: string } }).axe?.version === version, kVersion);

async function load(frame: Frame | Page): Promise<void> {
  if (await loaded(frame)) return;
  await frame.evaluate(kSource);
  await frame.evaluate(`axe.configure({ allowedOrigins: ["<same_origin>"], branding: { application: "playwright" } })`);
}

// The page's own document takes axe as a script from the page server when it is on one of its names, from
// the browser's cache after the first time and compiled from its code cache, instead of as 1.4 MB of
// source sent and compiled for each document. Anywhere else, or if the script fails, the source is
// evaluated as before.
async function loadInPage(page: Page): Promise<void> {
  const origin = process.env.WEB_PAGES_ORIGIN;
  let address: string | null = null;
  try {
    const at = new URL(page.url());
    if (origin && [origin, origin.replace(kPagesHost, kFilesHost)].includes(at.origin)) address = at.origin + kAxeScript;
  } catch {
    address = null;
  }
  const found = await page.evaluate(([version, script]) => {
    const present = () => (globalThis as unknown as { axe?: { version?: string } }).axe?.version === version;
    if (present() || !script) return present();
    return new Promise<boolean>((resolve) => {
      const element = document.createElement("script");
      element.src = script;
      element.onload = element.onerror = () => { element.remove(); resolve(present()); };
      (document.head ?? document.documentElement).append(element);
    });
  }, [kVersion, address] as const);
  if (!found) await page.evaluate(kSource);
}

type Partials = (PartialResult | null)[];
type FrameContext = { frameSelector: unknown; frameContext: unknown };

/** The frames a check of `context` in this document reaches, as axe finds them. */
const frameContexts = (frame: Frame, context: unknown) => frame.evaluate((c) =>
  (globalThis as unknown as { axe: { utils: { getFrameContexts(c: unknown): FrameContext[] } } }).axe.utils.getFrameContexts(c),
context);

// A new item fades in over a fifth of a second: checked halfway, its text's contrast is its opacity's.
// The page is checked once its animations and transitions that end have ended (looping ones go on), or
// after 2 s of real time.
async function settled(page: Page): Promise<void> {
  const ended = page.evaluate(() => Promise.all(document.getAnimations()
    .filter((a) => a.playState === "running" && Number.isFinite(a.effect?.getComputedTiming().endTime ?? Infinity))
    .map((a) => a.finished.then(() => {}, () => {}))).then(() => {})).catch(() => {});
  let timer: ReturnType<typeof setTimeout> | undefined;
  await Promise.race([ended, new Promise<void>((done) => { timer = setTimeout(done, 2_000); })]);
  clearTimeout(timer);
}

export class AxeBuilder {
  private readonly page: Page;
  private readonly includes: SerialFrameSelector[] = [];
  private readonly excludes: SerialFrameSelector[] = [];
  private readonly option: RunOptions = {};

  constructor({ page }: { page: Page }) {
    this.page = page;
  }

  include(selector: SerialFrameSelector): this {
    this.includes.push(selector);
    return this;
  }

  exclude(selector: SerialFrameSelector): this {
    this.excludes.push(selector);
    return this;
  }

  withTags(tags: string | string[]): this {
    this.option.runOnly = { type: "tag", values: Array.isArray(tags) ? tags : [tags] };
    return this;
  }

  disableRules(rules: string | string[]): this {
    this.option.rules = {};
    for (const rule of Array.isArray(rules) ? rules : [rules]) this.option.rules[rule] = { enabled: false };
    return this;
  }

  async analyze(): Promise<AxeResults> {
    const context = { include: this.includes, exclude: this.excludes };
    await settled(this.page);
    // As the builder does, the main document is not configured: its frames are reached from here, not by messages.
    await loadInPage(this.page);
    // A document without frames is checked in one run in the page, its report kept to the violations in
    // full (passes and the rest name one node each): the same rules and the same violations as the steps
    // below, without serialising every node the rules passed and sending it through Node.
    const report = { ...this.option, resultTypes: ["violations"] };
    const frames = await frameContexts(this.page.mainFrame(), context);
    if (frames.length === 0) {
      return this.page.evaluate(([c, o]) =>
        (globalThis as unknown as { axe: { run(c: unknown, o: unknown): Promise<AxeResults> } }).axe.run(c, o),
      [context, report] as const);
    }
    // The frames' results are put together in the page's own document, which has axe already: a blank page
    // of its own would cost each worker a context and axe's source evaluated once more (about 0.8 s), and
    // the page under test runs every rule anyway. Its report is kept to the violations in full too.
    const partials = await this.partials(this.page.mainFrame(), context, true, frames);
    return this.page.evaluate(([results, options]) =>
      (globalThis as unknown as { axe: { finishRun(r: unknown, o: unknown): Promise<AxeResults> } }).axe.finishRun(results, options),
    [partials, report] as const);
  }

  // A frame's results, then its frames' in document order. A frame that fails
  // (gone, or never answering) counts as null, as axe expects; the page's own
  // failure is the check's.
  private async partials(frame: Frame, context: unknown, main: boolean, known?: FrameContext[]): Promise<Partials> {
    const frames = known ?? await frameContexts(frame, context);
    const own = frame.evaluate(([c, o]) =>
      (globalThis as unknown as { axe: { runPartial(c: unknown, o: unknown): Promise<PartialResult> } }).axe.runPartial(c, o),
    [context, this.option] as const);
    own.catch(() => {});
    const children: Promise<Partials>[] = [];
    for (const { frameSelector, frameContext } of frames) {
      let child: Promise<Partials> = Promise.resolve([null]);
      try {
        const element = (await frame.evaluateHandle((s) =>
          (globalThis as unknown as { axe: { utils: { shadowSelect(s: unknown): Element | null } } }).axe.utils.shadowSelect(s),
        frameSelector)).asElement();
        const inner = await element?.contentFrame();
        if (inner) {
          await Promise.race([load(inner),
            new Promise((_, reject) => setTimeout(() => reject(new Error("axe did not load in a frame")), 1_000))]);
          child = this.partials(inner, frameContext, false);
          child.catch(() => {});
        }
      } catch {
        // As a frame that failed.
      }
      children.push(child);
    }
    try {
      const result = await own;
      const nested = await Promise.all(children.map((c) => c.catch((): Partials => [null])));
      return [result, ...nested.flat(1)];
    } catch (error) {
      if (main) throw error;
      return [null];
    }
  }
}

export default AxeBuilder;
