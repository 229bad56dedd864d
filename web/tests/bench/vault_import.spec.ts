// Import benchmark (scripts/web.sh bench): a 10 MB CSV export of 50,000
// sign-ins read and turned into candidates in headless Chromium, in turns,
// while the page's frames are watched. It reports the time taken and the
// longest frame; it asserts nothing about time.
import { mkdirSync, writeFileSync } from "node:fs";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { test } from "../harness/test";

const out = resolve(fileURLToPath(new URL(".", import.meta.url)), "..", "..", "test-results", "bench");

test("a 10 MB CSV of 50,000 rows read into candidates", async ({ page, harness }) => {
  test.setTimeout(60_000);
  await page.goto(harness.address("/gallery/window.html"));
  const result = await page.evaluate(async () => {
    const tools = (globalThis as unknown as { __vaultImport__: {
      readCsvExportInTurns(text: string): Promise<{ read?: { rows: unknown[]; skipped: number; app: string | null }; problem?: string }>;
      toCandidatesInTurns(read: unknown, items: unknown[]): Promise<{ candidates?: unknown[]; problem?: string }>;
    } }).__vaultImport__;
    const pad = "x".repeat(96);
    const rows = ["name,url,username,password,totp,note"];
    for (let i = 0; i < 50_000; i++) {
      rows.push(`"Site ${i}, the shop",https://www.site${i}.co.uk/login?from=${i},user${i}@example.com,"p""w,${i}",`
        + `${i % 10 === 0 ? "JBSWY3DPEHPK3PXP" : ""},${pad}`);
    }
    const text = rows.join("\r\n");
    const frames: number[] = [];
    let watching = true;
    let last = performance.now();
    const frame = (now: number) => {
      frames.push(now - last);
      last = now;
      if (watching) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    await new Promise((done) => requestAnimationFrame(done));
    const started = performance.now();
    const read = await tools.readCsvExportInTurns(text);
    const readMs = performance.now() - started;
    const made = await tools.toCandidatesInTurns(read.read, []);
    const totalMs = performance.now() - started;
    watching = false;
    return { chars: text.length, rows: read.read?.rows.length ?? 0, candidates: made.candidates?.length ?? 0,
      readMs: Math.round(readMs), totalMs: Math.round(totalMs), longestFrameMs: Math.round(Math.max(...frames)),
      framesOver200Ms: frames.filter((f) => f > 200).length };
  });
  mkdirSync(out, { recursive: true });
  writeFileSync(resolve(out, "vault_import.json"), `${JSON.stringify(result, null, 2)}\n`);
  console.log(`vault import: ${JSON.stringify(result)}`);
});
