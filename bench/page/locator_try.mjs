// One try of a role locator (button, name "Book") on pages of 10,000 and
// 50,000 elements: the in-page action script's "count" evaluated through a
// CDP session exactly as run_act_script sends it (the same expression, the
// same Runtime.evaluate parameters), beside playwright-core's count() of
// getByRole("button", {name: "Book"}) on the same page of the same
// Debian Chromium. Medians of `n` tries each (default 30).
// Usage: node bench/page/locator_try.mjs [n]
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../../tests/peers/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const n = Number(process.argv[2] ?? 30);
const script = readFileSync(new URL('../../infra/page/script/act.js', import.meta.url), 'utf8');
const profile = mkdtempSync(join(tmpdir(), 'zor-page-bench-'));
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

// A page of `elements` elements: rows of a div, a span and a button, one
// button in a hundred named "Book now".
function pageOf(elements) {
  const rows = [];
  for (let i = 0; i * 3 < elements; i++) {
    rows.push(`<div><span>Row ${i}</span><button>${i % 100 === 0 ? 'Book now' : 'Other ' + i}</button></div>`);
  }
  return `<!doctype html><title>Big</title><body>${rows.join('')}</body>`;
}

const median = (samples) => samples.sort((a, b) => a - b)[samples.length >> 1];

try {
  const browser = await chromium.connectOverCDP(endpoint);
  const context = browser.contexts()[0] ?? (await browser.newContext());
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  const operation = { do: 'count', locator: [{ by: 'role', value: 'button', name: 'Book' }], value: null, state: null,
    timeout: 10000 };
  const params = { expression: `(${script})(${JSON.stringify(operation)})`, awaitPromise: true, returnByValue: true,
    userGesture: true };
  const results = [];
  for (const elements of [10000, 50000]) {
    await page.setContent(pageOf(elements));
    const locator = page.getByRole('button', { name: 'Book' });
    const ours = [];
    const theirs = [];
    let counts;
    for (let i = 0; i < n + 3; i++) {
      let start = process.hrtime.bigint();
      const answer = await cdp.send('Runtime.evaluate', params);
      const mine = Number(process.hrtime.bigint() - start);
      start = process.hrtime.bigint();
      const count = await locator.count();
      const other = Number(process.hrtime.bigint() - start);
      counts = { ours: answer.result.value.value, playwright: count };
      if (i >= 3) {
        ours.push(mine);
        theirs.push(other);
      }
    }
    const ours_ms = median(ours) / 1e6;
    const playwright_ms = median(theirs) / 1e6;
    results.push({ elements, counts, ours_ms, playwright_ms, ratio: ours_ms / playwright_ms });
  }
  console.log(JSON.stringify({ tries: n, results }, null, 1));
  await browser.close();
} finally {
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGKILL');
  await exited;
  rmSync(profile, { recursive: true, force: true });
}
