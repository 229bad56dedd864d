// Parse benchmark (scripts/web.sh bench): a 50 KB reply parsed and split in
// headless Chromium. In a page just opened in a browser context of its own (a
// new renderer, nothing compiled yet): the first call, then twenty calls more
// with the parsed chunks forgotten each time (the warm median). It reports the
// times; it asserts nothing about them.
import { mkdirSync, writeFileSync } from "node:fs";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { test } from "../harness/test";

const out = resolve(fileURLToPath(new URL(".", import.meta.url)), "..", "..", "test-results", "bench");

type Probe = { __reply__: { parse(t: string): number } };

/** The reply the benchmark parses: about 50 KB of headings, paragraphs, lists of cards and tables. */
function longReply(): string {
  const section = (i: number) => `## Part ${i}\n\nHere is a **bold** point and a [link](https://example.com/${i}) with *some* text, then more words to read about item ${i}.\n\n`
    + "- **First:** the first thing to know\n- **Second.** another thing\n\n| Name | Price |\n|---|---|\n| Tea | 2 |\n| Cake | 3 |\n\n\n";
  let full = "";
  for (let i = 0; full.length < 50_000; i++) full += section(i);
  return full;
}

test("a 50 KB reply parsed and split: first call in a page just opened, warm", async ({ browser, harness }) => {
  test.setTimeout(60_000);
  const text = longReply();
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(harness.address("/gallery/replies.html"));
  await page.waitForFunction(() => typeof (globalThis as unknown as Probe).__reply__?.parse === "function");
  const timed = await page.evaluate((t) => {
    const probe = (globalThis as unknown as Probe).__reply__;
    const firstMs = probe.parse(t);
    const warm: number[] = [];
    for (let i = 0; i < 20; i++) warm.push(probe.parse(t));
    warm.sort((a, b) => a - b);
    return { firstMs, warmMedianMs: warm[10]!, warmMaxMs: warm.at(-1)! };
  }, text);
  await context.close();

  const result = { chars: text.length, ...timed };
  mkdirSync(out, { recursive: true });
  writeFileSync(resolve(out, "parse.json"), `${JSON.stringify(result, null, 2)}\n`);
  console.log(`parse: ${JSON.stringify(result)}`);
});
