// Parse benchmark (scripts/web.sh bench): a 50 KB reply parsed and split in
// headless Chromium, the first time in a fresh page (nothing compiled yet)
// and then twenty times more with the parsed chunks forgotten each time. It
// reports the times; it asserts nothing about them.
import { mkdirSync, writeFileSync } from "node:fs";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { test } from "../harness/test";

const out = resolve(fileURLToPath(new URL(".", import.meta.url)), "..", "..", "test-results", "bench");

test("a 50 KB reply parsed and split, first and warm", async ({ page, harness }) => {
  test.setTimeout(30_000);
  await page.goto(harness.address("/gallery/replies.html"));
  const result = await page.evaluate(() => {
    const section = (i: number) => `## Part ${i}\n\nHere is a **bold** point and a [link](https://example.com/${i}) with *some* text, then more words to read about item ${i}.\n\n`
      + "- **First:** the first thing to know\n- **Second.** another thing\n\n| Name | Price |\n|---|---|\n| Tea | 2 |\n| Cake | 3 |\n\n\n";
    let full = "";
    for (let i = 0; full.length < 50_000; i++) full += section(i);
    const parse = (globalThis as unknown as { __reply__: { parse(t: string): number } }).__reply__.parse;
    const first = parse(full);
    const warm: number[] = [];
    for (let i = 0; i < 20; i++) warm.push(parse(full));
    warm.sort((a, b) => a - b);
    return { chars: full.length, firstMs: first, warmMedianMs: warm[10]!, warmMaxMs: warm.at(-1)! };
  });
  mkdirSync(out, { recursive: true });
  writeFileSync(resolve(out, "parse.json"), `${JSON.stringify(result, null, 2)}\n`);
  console.log(`parse: ${JSON.stringify(result)}`);
});
