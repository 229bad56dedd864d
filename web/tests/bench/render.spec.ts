// Render benchmarks (scripts/web.sh bench) in headless Chromium: the
// conversation list handed 1,000 messages and 50 work groups at once, and the
// signed-in window's sidebar from the answer carrying 500 tasks to the frame
// after its rows are in place. They report the times; they assert nothing
// about them.
import { mkdirSync, writeFileSync } from "node:fs";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { test } from "../harness/test";
import { scenarioFor } from "../service/control_client";

const out = resolve(fileURLToPath(new URL(".", import.meta.url)), "..", "..", "test-results", "bench");

function record(name: string, result: unknown) {
  mkdirSync(out, { recursive: true });
  writeFileSync(resolve(out, `${name}.json`), `${JSON.stringify(result, null, 2)}\n`);
  console.log(`${name}: ${JSON.stringify(result)}`);
}

test("the chat with 1,000 messages and 50 work groups", async ({ page, harness }) => {
  test.setTimeout(60_000);
  await page.setViewportSize({ width: 1000, height: 800 });
  await page.goto(harness.address("/gallery/chat_bench.html"));
  type Chat = { __chat__: { render(m: number, g: number): Promise<{ items: number; renderMs: number; frameMs: number }>; reset(): void } };
  const runs: { items: number; renderMs: number; frameMs: number }[] = [];
  for (let i = 0; i < 5; i++) {
    runs.push(await page.evaluate(() => (globalThis as unknown as Chat).__chat__.render(1_000, 50)));
    await page.evaluate(() => (globalThis as unknown as Chat).__chat__.reset());
  }
  const frames = runs.map((r) => r.frameMs).sort((a, b) => a - b);
  record("chat-render", { items: runs[0]!.items, firstFrameMs: runs[0]!.frameMs, medianFrameMs: frames[2], maxFrameMs: frames[4],
    medianRenderMs: runs.map((r) => r.renderMs).sort((a, b) => a - b)[2] });
});

test("the sidebar with 500 tasks", async ({ page, context, harness }, info) => {
  test.setTimeout(60_000);
  const control = await scenarioFor(context, info);
  const now = Date.now();
  const states = ["needs_you", "running", "scheduled"] as const;
  const tasks = Array.from({ length: 500 }, (_, i) => ({
    id: `t${i}`, title: `Task number ${i}`, line: `doing step ${i}`, state: states[i % 3], unread: i % 4 === 0,
    at: new Date(now - i * 60_000), startedAt: new Date(now - i * 3_600_000),
    ...(i % 3 === 2 ? { schedules: [{ origin: "o", line: "every day", next: { kind: "at", at: new Date(now + (i + 1) * 600_000) } }] } : {}),
  }));
  await control.answer("vorn.tasks", { tasks });
  // The page is up before the answer comes, so only the rows' render is timed from it.
  await control.delay("vorn.tasks", 1_500);
  await harness.shell(page, { label: "main" });
  await page.addInitScript(() => {
    localStorage.setItem("vorn.setUpMac.done", "1");
    localStorage.setItem("vorn.firstPlan.user-1", "1");
    // The chat's side panel lists running tasks too: closed, the frame is the sidebar's.
    localStorage.setItem("vorn.chat.panel", "0");
    const done = new Promise<number>((resolve) => {
      const check = () => {
        if (document.querySelectorAll('nav [aria-label^="Delete "]').length < 500) return;
        watcher.disconnect();
        const at = performance.now();
        requestAnimationFrame(() => setTimeout(() => resolve(at), 0));
      };
      const watcher = new MutationObserver(check);
      watcher.observe(document, { childList: true, subtree: true });
    });
    Object.assign(globalThis, { __rows__: done.then((rowsAt) => {
      const answer = performance.getEntriesByType("resource").filter((e) => e.name.includes("vorn.tasks"))
        .map((e) => (e as PerformanceResourceTiming).responseEnd).sort((a, b) => a - b).at(-1) ?? Number.NaN;
      return { rowsMs: rowsAt - answer, frameMs: performance.now() - answer };
    }) });
  });
  await page.goto(harness.address("/gallery/window.html"));
  const result = await page.evaluate(() => (globalThis as unknown as { __rows__: Promise<{ rowsMs: number; frameMs: number }> }).__rows__);
  record("sidebar-render", { tasks: 500, ...result });
});
