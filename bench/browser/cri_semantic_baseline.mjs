// The baseline of browser_semantic_chromium_bench: a Node client of Debian's
// headless Chromium, through chrome-remote-interface, asking the page of N
// buttons (1,000 and 10,000) for what a semantic snapshot reads: the pierced
// whole document, the frame tree, the layout snapshot with the same nine
// computed styles and the layout metrics together, and the accessibility
// tree. 30 rounds after one warm-up; prints the median and p99 per size.
// Usage: node bench/browser/cri_semantic_baseline.mjs
// (chrome-remote-interface from tests/peers, or from NODE_PATH).
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../../tests/peers/package.json', import.meta.url));
const CDP = require('chrome-remote-interface');

const profile = mkdtempSync(join(tmpdir(), 'zor-semantic-bench-'));
const args = ['--headless=new', '--remote-debugging-port=0', `--user-data-dir=${profile}`, '--no-first-run',
  '--no-default-browser-check', '--disable-background-networking', '--host-resolver-rules=MAP * ~NOTFOUND'];
if (process.getuid?.() === 0) args.push('--no-sandbox');
args.push('about:blank');
const child = spawn('/usr/lib/chromium/chromium', args, { stdio: 'ignore' });

let port;
for (let i = 0; i < 1500 && !port; i++) {
  try {
    const [first, path] = readFileSync(join(profile, 'DevToolsActivePort'), 'utf8').split('\n');
    if (path?.startsWith('/')) port = Number(first.trim());
  } catch {}
  if (!port) await new Promise((r) => setTimeout(r, 20));
}
const styles = ['display', 'visibility', 'opacity', 'pointer-events', 'cursor', 'position', 'z-index', 'overflow-x',
  'overflow-y'];
try {
  const client = await CDP({ port });
  const build = (n) => `document.body.innerHTML = ''; for (let i = 0; i < ${n}; ++i) { ` +
    `const b = document.createElement('button'); b.id = 'b' + i; b.textContent = i; document.body.appendChild(b); }`;
  const read = async () => {
    await client.send('DOM.getDocument', { depth: -1, pierce: true });
    const tree = await client.send('Page.getFrameTree');
    await Promise.all([
      client.send('DOMSnapshot.captureSnapshot', { computedStyles: styles, includePaintOrder: true,
        includeDOMRects: true }),
      client.send('Page.getLayoutMetrics'),
    ]);
    await client.send('Accessibility.getFullAXTree', { frameId: tree.frameTree.frame.id });
  };
  const out = {};
  for (const n of [1000, 10000]) {
    await client.send('Runtime.evaluate', { expression: build(n) });
    await read();
    const samples = [];
    for (let i = 0; i < 30; i++) {
      const start = process.hrtime.bigint();
      await read();
      samples.push(Number(process.hrtime.bigint() - start) / 1e6);
    }
    samples.sort((a, b) => a - b);
    out[n] = { median_ms: samples[15], p99_ms: samples[29] };
  }
  console.log(JSON.stringify(out));
  await client.close();
} finally {
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGKILL');
  await exited;
  rmSync(profile, { recursive: true, force: true });
}
