// Parse benchmark (scripts/web.sh bench): a 50 KB reply parsed and split in
// headless Chromium. In a page just opened (nothing compiled yet): the first
// call. In another page just opened: the window's idle warm-up run to its end
// (its own cost: the time its rounds took), then the first call after it, then
// twenty calls more with the parsed chunks forgotten each time (the warm
// median). It reports the times; it asserts nothing about them.
import { mkdirSync, writeFileSync } from "node:fs";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "@playwright/test";
import { test } from "../harness/test";

const out = resolve(fileURLToPath(new URL(".", import.meta.url)), "..", "..", "test-results", "bench");

type Probe = { __reply__: { parse(t: string): number; warmUp(): Promise<number> } };

/** The reply the benchmark parses: about 50 KB of headings, paragraphs, lists of cards and tables. */
function longReply(): string {
  const section = (i: number) => `## Part ${i}\n\nHere is a **bold** point and a [link](https://example.com/${i}) with *some* text, then more words to read about item ${i}.\n\n`
    + "- **First:** the first thing to know\n- **Second.** another thing\n\n| Name | Price |\n|---|---|\n| Tea | 2 |\n| Cake | 3 |\n\n\n";
  let full = "";
  for (let i = 0; full.length < 50_000; i++) full += section(i);
  return full;
}

async function freshPage(page: Page, address: string) {
  await page.goto(address);
  await page.waitForFunction(() => typeof (globalThis as unknown as Probe).__reply__?.warmUp === "function");
}

test("a 50 KB reply parsed and split: first call, first after the warm-up, warm", async ({ browser, harness }) => {
  test.setTimeout(60_000);
  const text = longReply();
  const address = harness.address("/gallery/replies.html");
  // Each figure in a browser context of its own: a new renderer, nothing compiled.
  const cold = await browser.newContext();
  const coldPage = await cold.newPage();
  await freshPage(coldPage, address);
  const firstMs = await coldPage.evaluate((t) => (globalThis as unknown as Probe).__reply__.parse(t), text);
  await cold.close();

  const warmed = await browser.newContext();
  const warmedPage = await warmed.newPage();
  await freshPage(warmedPage, address);
  const after = await warmedPage.evaluate(async (t) => {
    const probe = (globalThis as unknown as Probe).__reply__;
    const warmUpMs = await probe.warmUp();
    const firstAfterWarmUpMs = probe.parse(t);
    const warm: number[] = [];
    for (let i = 0; i < 20; i++) warm.push(probe.parse(t));
    warm.sort((a, b) => a - b);
    return { warmUpMs, firstAfterWarmUpMs, warmMedianMs: warm[10]!, warmMaxMs: warm.at(-1)! };
  }, text);
  await warmed.close();

  const result = { chars: text.length, firstMs, ...after };
  mkdirSync(out, { recursive: true });
  writeFileSync(resolve(out, "parse.json"), `${JSON.stringify(result, null, 2)}\n`);
  console.log(`parse: ${JSON.stringify(result)}`);
});
