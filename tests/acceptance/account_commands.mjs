// The account and push commands through the program, end to end: the main
// page in headless Chromium, the program's VORN_APP_URL pointing at the
// stand-in service (tests/peers/device_hub.mjs). The page signs in through
// `api` (the token stays in the backend, the page's body says null), calls
// the service as that account (the echo route hears the bearer token and
// this device), lists the accounts, signs out (the stand-in hears the
// revocation and the sign-out) and finds no account left; it asks the push
// commands and `install_mic`, and a refused `api` call sends nothing.
//
//   node tests/acceptance/account_commands.mjs PROGRAM
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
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
  console.error('usage: node tests/acceptance/account_commands.mjs PROGRAM');
  process.exit(2);
}
const kWait = 30_000;
const kToken = 'tok-from-the-header';


const hub = await startHub({
  computers: {},
  echo: [{}],
  scripts: {
    'POST /api/auth/sign-in/email': { '*': [{ status: 200, headers: [['content-type', 'application/json'], ['set-auth-token', kToken]],
      body: JSON.stringify({ token: 'tok-from-the-body', user: { id: 'u1' } }) }] },
    'GET /api/auth/get-session': { [kToken]: [{ status: 200, body: JSON.stringify({ user: { id: 'u1', name: 'Ana', email: 'ana@x', image: null } }) }] },
  },
});
const base = `http://127.0.0.1:${hub.port}`;
const home = mkdtempSync(join(tmpdir(), 'zor-account-commands-'));
const env = { ...process.env, HOME: home, VORN_APP_URL: base };
for (const name of ['ZOR_DRIVER_POLICY_FILE', 'ZOR_DRIVER_MANAGED_POLICY_FILE', 'ZOR_DRIVER_FAST_PATH', 'XDG_RUNTIME_DIR', 'VORN_UNATTENDED', 'XDG_CONFIG_HOME']) {
  delete env[name];
}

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
  run.main = /^The Vorn window: (\S+)$/.exec(run.printed.slice(-3)[0])[1];
  return run;
}

const invoke = (page, name, args) =>
  page.evaluate(([n, a]) => globalThis.__VORN_SHELL__.invoke(n, a).catch((e) => `rejected: ${e}`), [name, args]);

const kept = (test) => hub.requests.filter(test);

let browser;
let run;
let failed = false;
try {
  run = await start();
  browser = await chromium.launch({ executablePath: chromiumPath, args: chromiumArgs({ hosts: { '127.0.0.1': '127.0.0.1' } }), timeout: kWait });
  const context = await browser.newContext();
  context.setDefaultTimeout(kWait);
  const main = await context.newPage();
  await main.goto(run.main);
  await main.waitForFunction(() => globalThis.__VORN_SHELL__ !== undefined);
  await main.evaluate(async () => {
    const shell = globalThis.__VORN_SHELL__;
    globalThis.sessions = [];
    const handler = shell.registerCallback((event) => { globalThis.sessions.push(event.payload); }, false);
    await shell.invoke('plugin:event|listen', { event: 'session', target: { kind: 'any' }, handler });
  });

  // The push commands and the microphone.
  assert.equal(await invoke(main, 'push_opened'), null);
  assert.equal(await invoke(main, 'push_opened'), null);
  assert.deepEqual(await invoke(main, 'pushed_ask_vorns'), []);
  assert.equal(await invoke(main, 'on_screen', { vorn: 'v', looking: true }), null);
  assert.equal(await invoke(main, 'on_screen', { task: 't' }),
    'rejected: invalid args `looking` for command `on_screen`: command on_screen missing required key looking');
  assert.equal(await invoke(main, 'ask_settled', { id: `ak_${'0a'.repeat(16)}` }), null);
  assert.equal(await invoke(main, 'ask_settled', { id: 'AK_x' }), null);
  assert.equal(await invoke(main, 'install_mic'), "rejected: There's nothing to install on this computer.");
  assert.equal(await invoke(main, 'install_mic'), "rejected: There's nothing to install on this computer.");

  // Refused calls send nothing.
  const before = hub.requests.length;
  assert.equal(await invoke(main, 'api', { call: { method: 'GET', path: '/api/../x' } }), "rejected: Only Vorn's own API");
  assert.equal(await invoke(main, 'api', { call: { method: 'GE T', path: '/api/x' } }), 'rejected: bad method');
  assert.equal(await invoke(main, 'api', { call: { method: 'GET' } }),
    'rejected: invalid args `call` for command `api`: missing field `path`');
  assert.equal(await invoke(main, 'api', { call: ['GET', '/api/x', {}] }),
    'rejected: invalid args `call` for command `api`: invalid length 3, expected 4 elements');
  assert.equal(hub.requests.filter((r) => r.url.startsWith('/api/x') || r.url === '/x').length, 0);
  assert.ok(hub.requests.length >= before);

  // Signed out: no token goes out.
  const out = await invoke(main, 'api', { call: { method: 'GET', path: '/api/trpc/who', headers: { Cookie: 'c=1' } } });
  assert.equal(out.status, 200, JSON.stringify(out));
  const echoedOut = JSON.parse(out.body);
  assert.ok(!echoedOut.headers.some(([name]) => name === 'authorization' || name === 'cookie'), out.body);
  assert.ok(echoedOut.headers.some(([name, value]) => name === 'origin' && value === base), out.body);

  // Sign in: the header's token is kept, the page sees none.
  const signedIn = await invoke(main, 'api', { call: { method: 'POST', path: '/api/auth/sign-in/email',
    headers: { 'content-type': 'application/json' }, body: '{"email":"ana@x","password":"p"}' } });
  assert.equal(signedIn.status, 200, JSON.stringify(signedIn));
  assert.equal(signedIn.body, '{"token":null,"user":{"id":"u1"}}');
  assert.equal(signedIn.headers['set-auth-token'], undefined);
  assert.ok(!JSON.stringify(signedIn).includes('tok-from'), JSON.stringify(signedIn));
  await main.waitForFunction(() => globalThis.sessions.length >= 1);
  const key = await main.evaluate(() => globalThis.sessions.at(-1));
  assert.match(key, /^[0-9a-f]{16}$/);

  // As that account.
  const asAccount = await invoke(main, 'api', { call: ['GET', '/api/trpc/who', { 'x-vorn-device-id': 'page' }, null] });
  const echoed = JSON.parse(asAccount.body);
  assert.deepEqual(echoed.headers.filter(([name]) => name === 'authorization'), [['authorization', `Bearer ${kToken}`]]);
  assert.equal(echoed.headers.filter(([name]) => name === 'x-vorn-device-id').length, 2);
  assert.equal(echoed.headers.filter(([name]) => name === 'x-vorn-device-id')[1][1], 'page');

  // The list, then sign-out.
  const listed = await invoke(main, 'accounts');
  assert.deepEqual(listed, [{ key, userId: 'u1', name: 'Ana', email: 'ana@x', image: null, active: true }]);
  assert.equal(await invoke(main, 'sign_out'), null);
  const revokes = kept((r) => r.url === '/api/trpc/app.notifications.revokeDevice');
  assert.equal(revokes.length, 1);
  assert.equal(revokes[0].headers.authorization, `Bearer ${kToken}`);
  assert.match(revokes[0].body, /^\{"json":\{"installId":"[0-9a-f]{32}"\}\}$/);
  const signOuts = kept((r) => r.url === '/api/auth/sign-out');
  assert.equal(signOuts.length, 1);
  assert.equal(signOuts[0].body, '{}');
  await main.waitForFunction(() => globalThis.sessions.at(-1) === null);
  assert.deepEqual(await invoke(main, 'accounts'), []);
  console.log('account_commands: push commands and install_mic answered, api refusals send nothing, sign-in keeps the token from the page, calls carry it, accounts listed, sign-out heard by the service');
} catch (error) {
  failed = true;
  console.error(`account_commands: ${error.stack ?? error}\n${run?.stderr ?? ''}`);
} finally {
  await browser?.close();
  if (run && run.child.exitCode === null) {
    run.child.kill('SIGINT');
    await within(kWait, run.exited, 'the end after SIGINT').catch(() => run.child.kill('SIGKILL'));
  }
  await hub.close();
  rmSync(home, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
