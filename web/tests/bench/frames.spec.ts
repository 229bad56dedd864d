// Frame benchmark (scripts/web.sh bench): a 50 KB reply streamed for 10 s in
// headless Chromium, its frames read from the page's performance timeline.
// It reports (frames, gaps between them, dropped frames over 25 ms, long
// animation frames); it asserts nothing about time.
import { mkdirSync, writeFileSync } from "node:fs";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { test } from "../harness/test";

const out = resolve(fileURLToPath(new URL(".", import.meta.url)), "..", "..", "test-results", "bench");

test("a 50 KB reply streamed for 10 s", async ({ page, harness }) => {
  test.setTimeout(40_000);
  await page.goto(harness.address("/gallery/replies.html"));
  const result = await page.evaluate(async () => {
    const section = (i: number) => `## Part ${i}\n\nHere is a **bold** point and a [link](https://example.com/${i}) with *some* text about item ${i}.\n\n`
      + "- **First:** the first thing\n- **Second.** another thing\n\n| Name | Price |\n|---|---|\n| Tea | 2 |\n\n";
    let full = "";
    for (let i = 0; full.length < 50_000; i++) full += section(i);
    const set = (globalThis as unknown as { __reply__: { set(t: string, s: boolean): void } }).__reply__.set;
    const long: number[] = [];
    const watcher = new PerformanceObserver((list) => { for (const e of list.getEntries()) long.push(e.duration); });
    try {
      watcher.observe({ type: "long-animation-frame", buffered: false });
    } catch {
      watcher.observe({ type: "longtask", buffered: false });
    }
    const gaps: number[] = [];
    const started = performance.now();
    await new Promise<void>((done) => {
      let last = started;
      const frame = (now: number) => {
        gaps.push(now - last);
        last = now;
        const share = Math.min(1, (now - started) / 10_000);
        set(full.slice(0, Math.floor(full.length * share)), share < 1);
        if (share < 1) requestAnimationFrame(frame);
        else done();
      };
      requestAnimationFrame(frame);
    });
    watcher.disconnect();
    gaps.sort((a, b) => a - b);
    const at = (q: number) => gaps[Math.min(gaps.length - 1, Math.floor(q * gaps.length))]!;
    return { frames: gaps.length, p50: at(0.5), p95: at(0.95), p99: at(0.99), max: gaps.at(-1)!, dropped: gaps.filter((g) => g > 25).length,
      longFrames: long.length, longestMs: long.length > 0 ? Math.max(...long) : 0 };
  });
  mkdirSync(out, { recursive: true });
  writeFileSync(resolve(out, "frames.json"), `${JSON.stringify(result, null, 2)}\n`);
  console.log(`frames: ${JSON.stringify(result)}`);
});
