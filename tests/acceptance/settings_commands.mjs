// The settings commands through the program, end to end: the main page in
// headless Chromium pauses the agent (a tool call over /mcp is then refused
// by the agent's router, and the tray page hears "changed"), resumes it
// (the same call runs), changes the folders, the applications and the
// terminal, asks to register while signed out; after a restart the saved
// settings are back. Then, signed in through `api` against the stand-in
// service (tests/peers/device_hub.mjs), `register` stores the identifier its
// register route answers; a second registration whose save fails (the data
// folder made immutable) answers the save error with the new identifier in
// memory only, and after a restart the saved one is back.
//
//   node tests/acceptance/settings_commands.mjs PROGRAM
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from '../peers/node_modules/playwright-core/index.mjs';
import { chromiumArgs, chromiumPath } from '../peers/chromium.mjs';
import { startHub } from '../peers/device_hub.mjs';
import { within } from './within.mjs';

const program = process.argv[2];
if (!program) {
  console.error('usage: node tests/acceptance/settings_commands.mjs PROGRAM');
  process.exit(2);
}
const kWait = 30_000;
const kPaused = 'the person has paused Vorn on this computer';


const kToken = 'tok-settings';
// The register route answers the identifier of the moment (the main page may
// register on its own once signed in, too).
let nextId = 'c-saved';
let registerFails = false;
const registered = { get status() { return registerFails ? 500 : 200; }, get body() { return JSON.stringify({ result: { data: { json: { computerId: nextId } } } }); } };
const hub = await startHub({
  computers: {},
  register: [registered],
  scripts: {
    'POST /api/auth/sign-in/email': { '*': [{ status: 200, headers: [['content-type', 'application/json'], ['set-auth-token', kToken]],
      body: JSON.stringify({ user: { id: 'u1' } }) }] },
    'GET /api/auth/get-session': { [kToken]: [{ status: 200, body: JSON.stringify({ user: { id: 'u1', name: 'Ana', email: 'ana@x', image: null } }) }] },
  },
});
const home = mkdtempSync(join(tmpdir(), 'zor-settings-commands-'));
const env = { ...process.env, HOME: home, VORN_APP_URL: `http://127.0.0.1:${hub.port}` };
for (const name of ['ZOR_DRIVER_POLICY_FILE', 'ZOR_DRIVER_MANAGED_POLICY_FILE', 'ZOR_DRIVER_FAST_PATH', 'XDG_RUNTIME_DIR', 'VORN_UNATTENDED']) {
  delete env[name];
}

// Starts the program; answers its addresses once the window lines are out.
async function start() {
  const child = spawn(program, ['--listen', '0'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const run = { child, stderr: '', printed: [] };
  child.stderr.on('data', (chunk) => { run.stderr += chunk; });
  run.exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const lines = createInterface({ input: child.stdout });
  await within(kWait, new Promise((resolve, reject) => {
    lines.on('line', (line) => {
      run.printed.push(line);
      if (line.startsWith('(open the window')) resolve();
    });
    run.exited.then(({ code }) => reject(new Error(`the program ended (${code}): ${run.stderr}`)));
  }), 'the window lines');
  run.agent = /serves (http:\/\/127\.0\.0\.1:\d+)\/mcp/.exec(run.printed[0])[1];
  run.token = /^Bearer token: ([0-9a-f]+)$/.exec(run.printed[1])[1];
  const tail = run.printed.slice(-3);
  run.main = /^The Vorn window: (\S+)$/.exec(tail[0])[1];
  run.data = /the settings file (\S+)\/settings\.json/.exec(run.printed.join('\n'))?.[1];
  run.tray = /^The tray, card, ring and aura pages: (\S+) /.exec(tail[1])[1];
  return run;
}

async function stop(run) {
  run.child.kill('SIGINT');
  const { code, signal } = await within(kWait, run.exited, 'the end after SIGINT');
  assert.equal(code, 0, `${code ?? signal}: ${run.stderr}`);
}

// One tool call over /mcp: the answer's text.
async function toolCall(run) {
  const response = await within(kWait, fetch(`${run.agent}/mcp`, {
    method: 'POST',
    headers: { authorization: `Bearer ${run.token}`, 'content-type': 'application/json', accept: 'application/json, text/event-stream' },
    body: JSON.stringify({ message: { jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'list_windows', arguments: {} } } }),
  }), '/mcp');
  return `${response.status} ${await response.text()}`;
}

async function openPage(browser, address) {
  const context = await browser.newContext();
  context.setDefaultTimeout(kWait);
  const page = await context.newPage();
  await page.goto(address);
  await page.waitForFunction(() => globalThis.__VORN_SHELL__ !== undefined);
  return page;
}

const invoke = (page, name, args) =>
  page.evaluate(([n, a]) => globalThis.__VORN_SHELL__.invoke(n, a).catch((e) => `rejected: ${e}`), [name, args]);

let browser;
let failed = false;
const runs = [];
try {
  const first = await start();
  runs.push(first);
  browser = await chromium.launch({ executablePath: chromiumPath, args: chromiumArgs({ hosts: { '127.0.0.1': '127.0.0.1' } }), timeout: kWait });
  const main = await openPage(browser, first.main);
  const tray = await openPage(browser, first.tray);
  await tray.evaluate(async () => {
    const shell = globalThis.__VORN_SHELL__;
    globalThis.changed = 0;
    const handler = shell.registerCallback(() => { globalThis.changed += 1; }, false);
    await shell.invoke('plugin:event|listen', { event: 'changed', target: { kind: 'any' }, handler });
  });

  const before = await toolCall(first);
  assert.ok(before.startsWith('200 ') && before.includes('"result"') && !before.includes(kPaused), before);
  // The tray's Pause (the main window's page has none).
  assert.equal(await invoke(tray, 'pause'), null);
  const paused = await toolCall(first);
  assert.ok(paused.includes(kPaused), paused);
  const pausedStatus = await invoke(main, 'status');
  assert.deepEqual([pausedStatus.paused, pausedStatus.doing], [true, null], 'paused, and nothing is being done');
  await tray.waitForFunction(() => globalThis.changed >= 1);
  assert.equal(await invoke(main, 'resume'), null);
  const resumed = await toolCall(first);
  assert.ok(resumed.startsWith('200 ') && resumed.includes('"result"') && !resumed.includes(kPaused), resumed);
  assert.equal((await invoke(main, 'status')).paused, false);
  await tray.waitForFunction(() => globalThis.changed >= 2);

  const folders = await invoke(main, 'set_folders', { folders: ['/tmp/zor-a', '/tmp/zor-a'] });
  assert.deepEqual(folders.settings.folders, ['/tmp/zor-a', '/tmp/zor-a'], JSON.stringify(folders));
  const apps = await invoke(main, 'set_apps', { apps: ['Calculator'] });
  assert.deepEqual(apps.settings.apps, ['Calculator'], JSON.stringify(apps));
  assert.equal((await invoke(main, 'set_terminal', { on: true })).settings.terminal, true);
  assert.equal(await invoke(main, 'register'), 'rejected: Sign in first.');
  await browser.close();
  browser = undefined;
  await stop(first);

  // The saved settings come back.
  const second = await start();
  runs.push(second);
  browser = await chromium.launch({ executablePath: chromiumPath, args: chromiumArgs({ hosts: { '127.0.0.1': '127.0.0.1' } }), timeout: kWait });
  const again = await openPage(browser, second.main);
  const status = await invoke(again, 'status');
  assert.deepEqual([status.paused, status.settings.folders, status.settings.apps, status.settings.terminal],
    [false, ['/tmp/zor-a', '/tmp/zor-a'], ['Calculator'], true], JSON.stringify(status));

  // Signed in, `register` stores the identifier the service's route answers.
  const signedIn = await invoke(again, 'api', { call: { method: 'POST', path: '/api/auth/sign-in/email',
    headers: { 'content-type': 'application/json' }, body: '{"email":"ana@x","password":"p"}' } });
  assert.equal(signedIn.status, 200, JSON.stringify(signedIn));
  const first_id = await invoke(again, 'register');
  assert.equal(first_id.settings?.computer_id, 'c-saved', JSON.stringify(first_id));
  const heard = hub.requests.filter((r) => r.url.startsWith('/api/trpc/vorn.devices.register'));
  assert.ok(heard.length >= 1);
  for (const request of heard) assert.equal(request.headers.authorization, `Bearer ${kToken}`);
  assert.ok(second.data, second.printed.join('\n'));
  // A save that fails: the data folder cannot take the new file.
  // (It stays so until the program has ended: any later save, the main
  // page's own registering among them, would write what memory holds.)
  const immutable = spawnSync('chattr', ['+i', second.data]).status === 0;
  let unsavedChecked = false;
  if (immutable) {
    nextId = 'c-unsaved';
    try {
      const unsaved = await invoke(again, 'register');
      assert.ok(typeof unsaved === 'string' && unsaved.startsWith("rejected: couldn't save the settings: "), JSON.stringify(unsaved));
      assert.equal((await invoke(again, 'status')).settings.computer_id, 'c-unsaved', 'the new identifier in memory');
      unsavedChecked = true;
      await browser.close();
      browser = undefined;
      await stop(second);
    } finally {
      spawnSync('chattr', ['-i', second.data]);
    }
  } else {
    console.log('settings_commands: chattr cannot make the data folder immutable here; the failed save across a restart is not checked');
    await browser.close();
    browser = undefined;
    await stop(second);
  }

  // After a restart the saved identifier is back (the route now refuses, so
  // the main page's own registering changes nothing).
  registerFails = true;
  const third = await start();
  runs.push(third);
  browser = await chromium.launch({ executablePath: chromiumPath, args: chromiumArgs({ hosts: { '127.0.0.1': '127.0.0.1' } }), timeout: kWait });
  const last = await openPage(browser, third.main);
  assert.equal((await invoke(last, 'status')).settings.computer_id, 'c-saved');
  await browser.close();
  browser = undefined;
  await stop(third);
  console.log('settings_commands: pause refuses /mcp and resume lifts it, the tray hears "changed", limits answered and back after a restart; ' +
    `register stores the route's identifier${unsavedChecked ? ', a failed save keeps it in memory only and the saved one is back after a restart' : ''}`);
} catch (error) {
  failed = true;
  console.error(`settings_commands: ${error.stack ?? error}\n${runs.map((run) => run.stderr).join('\n')}`);
} finally {
  await browser?.close();
  for (const run of runs) {
    if (run.child.exitCode === null) run.child.kill('SIGKILL');
    if (run.data) spawnSync('chattr', ['-i', run.data]);
  }
  await hub.close();
  rmSync(home, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
