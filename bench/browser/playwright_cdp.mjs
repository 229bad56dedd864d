// playwright-core's CDP session on Debian's Chromium, started as the tests
// start it: 10,000 sequential Runtime.evaluate("1+1") round trips (median
// and 99th percentile) and 64 concurrent senders of 200 commands each
// (commands per second), for comparison with cdp_connection_bench's
// Chromium rows. Usage: node bench/browser/playwright_cdp.mjs
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../../tests/peers/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const profile = mkdtempSync(join(tmpdir(), 'zor-cdp-bench-'));
const args = ['--headless=new', '--remote-debugging-port=0', `--user-data-dir=${profile}`, '--no-first-run',
  '--no-default-browser-check', '--disable-background-networking', '--host-resolver-rules=MAP * ~NOTFOUND'];
if (process.getuid?.() === 0) args.push('--no-sandbox');
args.push('about:blank');
const child = spawn('/usr/bin/chromium', args, { stdio: 'ignore' });

let endpoint;
for (let i = 0; i < 1500 && !endpoint; i++) {
  try {
    const [port, path] = readFileSync(join(profile, 'DevToolsActivePort'), 'utf8').split('\n');
    if (path?.startsWith('/')) endpoint = `ws://127.0.0.1:${port.trim()}${path.trim()}`;
  } catch {}
  if (!endpoint) await new Promise((r) => setTimeout(r, 20));
}
try {
  const browser = await chromium.connectOverCDP(endpoint);
  const context = browser.contexts()[0] ?? (await browser.newContext());
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  const params = { expression: '1+1', returnByValue: true };
  for (let i = 0; i < 200; i++) await cdp.send('Runtime.evaluate', params);
  const n = 10000;
  const samples = [];
  for (let i = 0; i < n; i++) {
    const start = process.hrtime.bigint();
    await cdp.send('Runtime.evaluate', params);
    samples.push(Number(process.hrtime.bigint() - start));
  }
  samples.sort((a, b) => a - b);
  const senders = 64;
  const each = 200;
  const start = process.hrtime.bigint();
  await Promise.all(Array.from({ length: senders }, async () => {
    for (let i = 0; i < each; i++) await cdp.send('Runtime.evaluate', params);
  }));
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  console.log(JSON.stringify({ calls: n, median_ns: samples[n >> 1], p99_ns: samples[Math.floor(n * 0.99)],
    concurrent_commands_per_s: (senders * each) / seconds }));
  await browser.close();
} finally {
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGKILL');
  await exited;
  rmSync(profile, { recursive: true, force: true });
}
