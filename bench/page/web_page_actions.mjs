// The page tool's actions timed end to end through the real program's /mcp
// (the MCP SDK client, `zor --listen 0` with LOCALAPPDATA holding a headless
// Chromium's profile) beside playwright-core's same actions on the same
// Chromium and test page: p50 and p95 per action type, and the device
// agent's own share (a web_page call refused before any browser): posted
// straight to /mcp on one kept-alive loopback connection, and for scale
// the same call and a bare "ping" through the SDK client's road (its stdio
// adapter is a second Node process, a hop every figure of "ours" carries);
// press and click posted the same straight way are the program's own time.
// Usage: node bench/page/web_page_actions.mjs PATH/TO/zor [n]
import { spawn } from 'node:child_process';
import http from 'node:http';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { createRequire } from 'node:module';
import { startProgram } from '../../tests/acceptance/program.mjs';

const require = createRequire(new URL('../../tests/peers/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const [program, count] = process.argv.slice(2);
const n = Number(count ?? 40);

function percentiles(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))];
  return { p50_ms: +at(0.5).toFixed(2), p95_ms: +at(0.95).toFixed(2) };
}
async function timed(body) {
  const samples = [];
  for (let i = 0; i < n; i++) {
    const start = process.hrtime.bigint();
    await body(i);
    samples.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  return percentiles(samples);
}

const pagesServer = spawn('/usr/bin/python3', ['tests/pages/serve.py'], { stdio: ['ignore', 'pipe', 'ignore'] });
const port = await new Promise((resolve) => createInterface({ input: pagesServer.stdout }).once('line', (l) => resolve(Number(l))));
const address = (path) => `http://pages.zor.test:${port}${path}`;

const session = await startProgram(program, { env: { LOCALAPPDATA: '{home}/AppData/Local' } });
const profile = join(session.home, 'AppData', 'Local', 'Chromium', 'User Data');
mkdirSync(profile, { recursive: true, mode: 0o700 });
const args = ['--headless=new', '--remote-debugging-port=0', `--user-data-dir=${profile}`, '--no-first-run',
  '--no-default-browser-check', '--disable-background-networking',
  '--host-resolver-rules=MAP pages.zor.test 127.0.0.1, MAP * ~NOTFOUND'];
if (process.getuid?.() === 0) args.push('--no-sandbox');
args.push('about:blank');
const browserProcess = spawn('/usr/bin/chromium', args, { stdio: 'ignore', detached: true });
const portFile = join(profile, 'DevToolsActivePort');
let endpoint;
for (let i = 0; i < 300 && !endpoint; i++) {
  if (existsSync(portFile)) {
    const [p, path] = readFileSync(portFile, 'utf8').split('\n');
    if (path?.startsWith('/')) endpoint = `ws://127.0.0.1:${p.trim()}${path.trim()}`;
  }
  if (!endpoint) await new Promise((r) => setTimeout(r, 100));
}

const results = {};
try {
  const call = async (args) => {
    const result = await session.client.callTool({ name: 'web_page', arguments: args });
    if (result.isError && !args.refusal_expected) throw new Error(JSON.stringify(result));
    return result.structuredContent;
  };
  const form = address('/form.html');
  const tab = (await call({ action: 'goto', url: form })).tab;
  const name = [{ by: 'css', value: '#name' }];
  for (let i = 0; i < 5; i++) await call({ action: 'text', tab });
  results.ours = {
    goto: await timed(() => call({ action: 'goto', tab, url: form })),
    text: await timed(() => call({ action: 'text', tab })),
    fill: await timed((i) => call({ action: 'fill', tab, locator: name, value: `words ${i}` })),
    press: await timed(() => call({ action: 'press', tab, locator: name, value: 'a' })),
    click: await timed(() => call({ action: 'click', tab, locator: [{ by: 'css', value: '#agree' }] })),
  };
  const route = new URL(session.url);
  const keptAlive = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const post = (body) => new Promise((resolve, reject) => {
    const request = http.request({
      host: route.hostname, port: route.port, path: route.pathname, method: 'POST', agent: keptAlive,
      headers: { 'content-type': 'application/json', authorization: `Bearer ${session.token}`,
        'content-length': Buffer.byteLength(body) },
    }, (response) => {
      let text = '';
      response.on('data', (chunk) => { text += chunk; });
      response.on('end', () => (response.statusCode === 200 ? resolve(text) : reject(new Error(text))));
    });
    request.on('error', reject);
    request.end(body);
  });
  const refused = JSON.stringify({ message: { jsonrpc: '2.0', id: 1, method: 'tools/call',
    params: { name: 'web_page', arguments: { action: 'click' } } } });
  if (!(await post(refused)).includes('click needs a tab')) throw new Error('the refused call was not refused');
  results.ours.agent_share = await timed(() => post(refused));
  // Press and click posted straight to /mcp the same way: the program's own
  // time, without the SDK road's hop.
  const straight = (args) => {
    const body = JSON.stringify({ message: { jsonrpc: '2.0', id: 1, method: 'tools/call',
      params: { name: 'web_page', arguments: args } } });
    return async () => {
      const text = await post(body);
      if (!/"isError"\s*:\s*false/.test(text)) throw new Error(text);
    };
  };
  results.ours.press_straight = await timed(straight({ action: 'press', tab, locator: name, value: 'a' }));
  results.ours.click_straight = await timed(straight({ action: 'click', tab, locator: [{ by: 'css', value: '#agree' }] }));
  results.ours.refused_through_sdk = await timed(() =>
    session.client.callTool({ name: 'web_page', arguments: { action: 'click' } }));
  results.ours.ping_through_sdk = await timed(() => session.client.ping());
  keptAlive.destroy();
  await call({ action: 'close', tab });

  const browser = await chromium.connectOverCDP(endpoint);
  const context = browser.contexts()[0] ?? (await browser.newContext());
  const page = await context.newPage();
  await page.goto(form);
  results.playwright = {
    goto: await timed(() => page.goto(form, { waitUntil: 'load' })),
    text: await timed(() => page.innerText('body')),
    fill: await timed((i) => page.locator('#name').fill(`words ${i}`)),
    press: await timed(() => page.locator('#name').press('a')),
    click: await timed(() => page.locator('#agree').click()),
  };
  await page.close();
  await browser.close().catch(() => {});
} finally {
  try { process.kill(-browserProcess.pid, 'SIGKILL'); } catch {}
  pagesServer.kill('SIGKILL');
  await session.stop().catch(() => {});
}
console.log(JSON.stringify({ samples: n, ...results }, null, 1));
