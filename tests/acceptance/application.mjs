// The program as the application, end to end, started as ./run.sh builds
// it: the lines it prints (the window addresses after the agent's own
// lines), the main window's page in headless Chromium (its label, the status
// command, an argument refusal, an unknown name), a second start with a
// desktop link (one deep link, and the main window comes up on the demo
// desktop), a second start without one, and SIGINT ending it with 0.
//
//   node tests/acceptance/application.mjs PROGRAM
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from '../peers/node_modules/playwright-core/index.mjs';
import { chromiumArgs, chromiumPath } from '../peers/chromium.mjs';
import { within } from './within.mjs';

const program = process.argv[2];
if (!program) {
  console.error('usage: node tests/acceptance/application.mjs PROGRAM');
  process.exit(2);
}
const kWait = 30_000;


const home = mkdtempSync(join(tmpdir(), 'zor-application-'));
// An update feed that is not https: every update check fails at once.
const env = { ...process.env, HOME: home, VORN_UPDATE_FEED: 'http://127.0.0.1:9/latest.json' };
for (const name of ['ZOR_DRIVER_POLICY_FILE', 'ZOR_DRIVER_MANAGED_POLICY_FILE', 'ZOR_DRIVER_FAST_PATH', 'XDG_RUNTIME_DIR']) {
  delete env[name];
}

// Runs a second start with `args`; answers its exit code and output.
function secondStart(args) {
  const child = spawn(program, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  child.stderr.on('data', (chunk) => { output += chunk; });
  return within(kWait, new Promise((resolve) => child.once('exit', (code) => resolve({ code, output }))), 'a second start');
}

const first = spawn(program, ['--listen', '0'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
let stderr = '';
first.stderr.on('data', (chunk) => { stderr += chunk; });
const exited = new Promise((resolve) => first.once('exit', (code, signal) => resolve({ code, signal })));
let browser;
let failed = false;
try {
  const printed = [];
  const lines = createInterface({ input: first.stdout });
  await within(kWait, new Promise((resolve, reject) => {
    lines.on('line', (line) => {
      printed.push(line);
      if (line.startsWith('(open the window')) resolve();
    });
    exited.then(({ code }) => reject(new Error(`the program ended (${code}): ${stderr}`)));
  }), 'the window lines');

  // The agent's lines first, unchanged; the three window lines after them.
  const ends = printed.indexOf('Ctrl+C ends it.');
  assert.ok(ends > 0, printed.join('\n'));
  assert.match(printed[0], /^The device agent serves http:\/\/127\.0\.0\.1:\d+\/mcp on the demo desktop\.$/);
  const tail = printed.slice(-3);
  assert.equal(printed.length - 3, ends + 1, printed.join('\n'));
  const main = /^The Vorn window: (http:\/\/127\.0\.0\.1:(\d+)\/index\.html\?t=[0-9a-f]{64}&k=[0-9a-f]{64})$/.exec(tail[0]);
  assert.ok(main, tail[0]);
  const pages = /^The tray, card, ring and aura pages: (\S+) (\S+) (\S+) (\S+)$/.exec(tail[1]);
  assert.ok(pages, tail[1]);
  ['tray', 'card', 'ring', 'aura'].forEach((label, i) => {
    assert.match(pages[i + 1], new RegExp(`^http://127\\.0\\.0\\.1:${main[2]}/${label}\\.html\\?t=[0-9a-f]{64}&k=[0-9a-f]{64}$`));
  });
  assert.equal(tail[2], "(open the window's address in a browser; the tray's menu is on the simulated desktop)");
  const agent = /serves (http:\/\/127\.0\.0\.1:\d+)\/mcp/.exec(printed[0])[1];
  const token = /^Bearer token: ([0-9a-f]+)$/.exec(printed[1])[1];
  const windowTitles = async () => {
    const response = await within(kWait, fetch(`${agent}/windows`, { headers: { authorization: `Bearer ${token}` } }), '/windows');
    assert.equal(response.status, 200);
    return (await response.json()).windows.map((window) => window.title);
  };

  // The application host behind the agent's /app routes, with curl: the
  // running version and no update pending; an update asked for runs the
  // check, whose failure (the feed below is not https) is the agent's
  // error; a feed that is not text is refused before the host is asked.
  const curl = (...args) => {
    const out = execFileSync('curl', ['-s', '-w', '\n%{http_code}', '-H', `Authorization: Bearer ${token}`, ...args],
      { encoding: 'utf8', timeout: kWait });
    const at = out.lastIndexOf('\n');
    return { body: out.slice(0, at), status: Number(out.slice(at + 1)) };
  };
  const version = curl(`${agent}/app/version`);
  assert.equal(version.status, 200, version.body);
  assert.match(version.body, /^\{"version": "\d+\.\d+\.\d+[^"]*", "available": null\}$/);
  const update = curl('-X', 'POST', '-H', 'Content-Type: application/json', '-d', '{"feed": "x"}', `${agent}/app/update`);
  assert.equal(update.status, 400, update.body);
  assert.match(update.body, /https/, update.body);
  const badFeed = curl('-X', 'POST', '-H', 'Content-Type: application/json', '-d', '{"feed": 5}', `${agent}/app/update`);
  assert.notEqual(badFeed.status, 200, badFeed.body);
  assert.match(badFeed.body, /TypeError/, badFeed.body);

  // The main window's page in Chromium: its label, and a command no page
  // can run yet.
  browser = await chromium.launch({ executablePath: chromiumPath, args: chromiumArgs({ hosts: { '127.0.0.1': '127.0.0.1' } }), timeout: kWait });
  const context = await browser.newContext();
  context.setDefaultTimeout(kWait);
  const page = await context.newPage();
  await page.goto(main[1]);
  await page.waitForFunction(() => globalThis.__VORN_SHELL__ !== undefined);
  assert.equal(await page.evaluate(() => globalThis.__VORN_SHELL__.label()), 'main');
  const status = await page.evaluate(() => globalThis.__VORN_SHELL__.invoke('status'));
  assert.deepEqual([status.noun, status.agent, status.update, status.settings.share_internet], ['PC', { running: true, connected: false }, null, true]);
  assert.equal(await page.evaluate(() => globalThis.__VORN_SHELL__.invoke('set_terminal', { on: 'yes' }).catch((e) => `rejected: ${e}`)),
    'rejected: invalid args `on` for command `set_terminal`: invalid type: string "yes", expected a boolean');
  assert.equal(await page.evaluate(() => globalThis.__VORN_SHELL__.invoke('Status').catch((e) => `rejected: ${e}`)),
    'rejected: Command Status not found');
  // A click over /mcp in the demo desktop's Notepad (its screenshot read
  // first: the click's pixels are the window's own): the application's
  // activity text names the window it clicked in, which the status command
  // shows as doing.
  const mcp = async (id, name, args) => {
    const answered = await within(kWait, fetch(`${agent}/mcp`, {
      method: 'POST',
      headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
      body: JSON.stringify({ acts: true, message: { jsonrpc: '2.0', id, method: 'tools/call', params: { name, arguments: args } } }),
    }), `/mcp ${name}`);
    assert.equal(answered.status, 200);
    const { result } = await answered.json();
    assert.notEqual(result.isError, true, JSON.stringify(result));
    return result.structuredContent;
  };
  const [notepad] = (await mcp(6, 'list_windows', { app: 'notepad' })).windows;
  const target = { kind: 'window', pid: notepad.pid, window_id: notepad.window_id };
  await mcp(8, 'get_window_state', { pid: notepad.pid, window_id: notepad.window_id, include_screenshot: true });
  await mcp(7, 'click', { target, delivery_mode: 'background', x: 200, y: 200 });
  let doing = null;
  const until = Date.now() + kWait;
  while (doing === null && Date.now() < until) {
    doing = (await page.evaluate(() => globalThis.__VORN_SHELL__.invoke('status'))).doing;
    if (doing === null) await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.equal(doing, 'Clicking in notepad');

  // The sign-in, link and window commands from the page.
  const invoked = (name, args) => page.evaluate(([n, a]) => globalThis.__VORN_SHELL__.invoke(n, a)
    .then((value) => ({ value }), (error) => ({ error: String(error) })), [name, args]);
  assert.deepEqual(await invoked('open_link', { url: 'HTTPS://Example.COM/a b' }), { value: null });
  assert.deepEqual(await invoked('open_link', { url: 'javascript:alert(1)' }), { error: 'Not a link' });
  assert.deepEqual(await invoked('sign_in_browser', { provider: 'Google' }), { error: 'Not a way to sign in' });
  assert.deepEqual(await invoked('sign_in_browser', { provider: 'apple' }), { value: null });
  assert.match((await invoked('sign_up_state', {})).value, /^[0-9a-f]{48}$/);
  assert.deepEqual(await invoked('session', {}), { value: null });
  assert.deepEqual(await invoked('file_facts', { paths: [] }), { value: [] });
  const unchanged = await page.evaluate(() => globalThis.__VORN_SHELL__.invoke('status'));
  assert.deepEqual(await page.evaluate(() => Promise.all([globalThis.__VORN_SHELL__.invoke('ask_screen'),
    globalThis.__VORN_SHELL__.invoke('open_settings', { pane: 'screen' })])), [null, null]);
  const { doing: _d1, ...before } = unchanged;
  const { doing: _d2, ...after } = await page.evaluate(() => globalThis.__VORN_SHELL__.invoke('status'));
  assert.deepEqual(after, before, 'ask_screen and open_settings change nothing');
  // A call whose payload is bytes (one binary frame) gets the bytes text.
  assert.equal(await page.evaluate(() => globalThis.__VORN_SHELL__.invoke('set_folders', new Uint8Array([1, 2]))
    .catch((e) => `rejected: ${e}`)),
  'rejected: invalid args `folders` for command `set_folders`: command set_folders expected a value for key folders but the IPC call used a bytes payload');
  await page.evaluate(async () => {
    const shell = globalThis.__VORN_SHELL__;
    globalThis.heard = [];
    const handler = shell.registerCallback((envelope) => globalThis.heard.push(envelope.payload), false);
    await shell.invoke('plugin:event|listen', { event: 'apps-back', target: { kind: 'any' }, handler });
  });

  // The main window starts hidden on the demo desktop.
  const isMain = (title) => title.endsWith(' - Vorn');
  assert.ok(!(await windowTitles()).some(isMain), 'the main window is up at start');

  // A second start with no argument and one with two: the main window comes
  // up, no deep link.
  for (const args of [[], ['vorn-desktop://apps?org=o0', 'x'], ['https://vorn.zor.dev/apps?org=o0']]) {
    const second = await secondStart(args);
    assert.deepEqual(second, { code: 0, output: '' }, JSON.stringify(args));
  }
  const titles = await windowTitles();
  assert.ok(titles.some(isMain), `the main window came up: ${titles}`);
  // A desktop link alone: one deep link, which the page hears once.
  const second = await secondStart(['vorn-desktop://apps?org=o1&added=2']);
  assert.deepEqual(second, { code: 0, output: '' });
  // A later link marks the end: the page hears each once, in order.
  assert.deepEqual(await secondStart(['vorn-desktop://apps?org=o2']), { code: 0, output: '' });
  await page.waitForFunction(() => globalThis.heard.length >= 2);
  assert.deepEqual(await page.evaluate(() => globalThis.heard), ['org=o1&added=2', 'org=o2']);

  await browser.close();
  browser = undefined;
  first.kill('SIGINT');
  const { code, signal } = await within(kWait, exited, 'the end after SIGINT');
  assert.equal(code, 0, `${code ?? signal}: ${stderr}`);
  console.log(`application: ${printed.length} lines, the window lines last; main reads its label and its status; second starts bring main up and one deep link through; SIGINT ends with 0`);
} catch (error) {
  failed = true;
  console.error(`application: ${error.stack ?? error}\n${stderr}`);
} finally {
  await browser?.close();
  if (first.exitCode === null) first.kill('SIGKILL');
  rmSync(home, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
