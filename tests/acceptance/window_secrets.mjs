// The windows' secrets through the program, end to end, tried as another
// program on this computer would, with the person's main window open in
// headless Chromium. A browser sends a loopback host's cookies to every port
// of it: a logging server on another port of 127.0.0.1, visited directly and
// after a redirect from another host name, hears the page host's cookie,
// and nothing it hears opens the bridge (written by a client with any
// Origin), a page, or a held file (each 401); the settings stay as they
// were. The main window works after a reload (its session storage) and
// beside a second window. A page on another port can neither embed nor run
// a held file (picture, sound, script), while the main window's own
// addresses reach the held files server (403 "No pass to the files here",
// no account being signed in).
//
//   node tests/acceptance/window_secrets.mjs PROGRAM
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';
import { chromium } from '../peers/node_modules/playwright-core/index.mjs';
import { chromiumArgs, chromiumPath } from '../peers/chromium.mjs';
import { within } from './within.mjs';

const program = process.argv[2];
if (!program) {
  console.error('usage: node tests/acceptance/window_secrets.mjs PROGRAM');
  process.exit(2);
}
const kWait = 30_000;

const home = mkdtempSync(join(tmpdir(), 'zor-window-secrets-'));
const env = { ...process.env, HOME: home, VORN_APP_URL: 'http://127.0.0.1:1', VORN_UPDATE_FEED: 'http://127.0.0.1:9/latest.json' };
for (const name of ['ZOR_DRIVER_POLICY_FILE', 'ZOR_DRIVER_MANAGED_POLICY_FILE', 'ZOR_DRIVER_FAST_PATH', 'XDG_RUNTIME_DIR']) {
  delete env[name];
}

const curlStatus = async (...args) => (await promisify(execFile)('curl', ['-s', '-o', '/dev/null', '-w', '%{http_code}',
  '--max-time', '10', ...args], { encoding: 'utf8' })).stdout;

// The status line's code of a bridge upgrade written as a non-browser client
// would: `offer` as the subprotocol's token, any Origin it likes.
function bridgeStatus(port, offer, origin) {
  return within(kWait, new Promise((resolve, reject) => {
    const socket = connect(port, '127.0.0.1');
    let head = '';
    socket.on('data', (chunk) => {
      head += chunk.toString('latin1');
      if (head.includes('\r\n')) {
        socket.destroy();
        resolve(Number(head.split(' ')[1]));
      }
    });
    socket.on('error', reject);
    socket.write(`GET /__vorn/bridge HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
      `Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: ${origin}\r\n` +
      `Sec-WebSocket-Protocol: bearer.${offer}\r\n\r\n`);
  }), 'the bridge upgrade');
}

async function listening(handle) {
  const server = createServer(handle);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return server;
}

// Each address as a page would use it: a picture, a sound and a script.
const tryAll = (page, addresses) => page.evaluate(async (a) => {
  const picture = await new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve('shown');
    img.onerror = () => resolve('refused');
    img.src = a.picture;
  });
  const sound = await new Promise((resolve) => {
    const audio = new Audio();
    audio.preload = 'auto';
    audio.onloadedmetadata = () => resolve('loaded');
    audio.onerror = () => resolve('refused');
    audio.src = a.sound;
  });
  const script = await new Promise((resolve) => {
    const tag = document.createElement('script');
    tag.onload = () => resolve('loaded');
    tag.onerror = () => resolve('refused');
    tag.src = a.script;
    document.head.append(tag);
  });
  return { picture, sound, script };
}, addresses);

const child = spawn(program, ['--listen', '0'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
let stderr = '';
child.stderr.on('data', (chunk) => { stderr += chunk; });
const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
let browser;
const servers = [];
let failed = false;
try {
  const printed = [];
  await within(kWait, new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on('line', (line) => {
      printed.push(line);
      if (line.startsWith('(open the window')) resolve();
    });
    exited.then(({ code }) => reject(new Error(`the program ended (${code}): ${stderr}`)));
  }), 'the window lines');
  const mainAddress = /^The Vorn window: (\S+)$/.exec(printed.find((l) => l.startsWith('The Vorn window: ')) ?? '')?.[1];
  assert.ok(mainAddress, printed.join('\n'));
  const address = new URL(mainAddress);
  const pagesPort = Number(address.port);
  const token = address.searchParams.get('t');
  const filesKey = address.searchParams.get('k');
  const cookieName = `vorn_${pagesPort}`;

  browser = await chromium.launch({ executablePath: chromiumPath,
    args: chromiumArgs({ hosts: { '127.0.0.1': '127.0.0.1', localhost: '127.0.0.1' } }), timeout: kWait });
  const context = await browser.newContext();
  context.setDefaultTimeout(kWait);
  const open = async (at) => {
    const page = await context.newPage();
    await page.goto(at);
    await page.waitForFunction(() => globalThis.__VORN_SHELL__ !== undefined);
    return page;
  };
  const status = (page) => page.evaluate(() => globalThis.__VORN_SHELL__.invoke('status'));
  const main = await open(mainAddress);
  const before = await status(main);
  const files = await main.evaluate(() => document.querySelector('meta[name="vorn-shell"]').dataset.files);

  // What a logging server on another port hears, directly and after a
  // redirect from another host name.
  const heard = [];
  const logging = await listening((request, answer) => {
    if (request.url === '/favicon.ico') {
      answer.writeHead(404);
      answer.end();
      return;
    }
    heard.push(request.headers.cookie ?? '');
    if ((request.headers.host ?? '').startsWith('localhost:')) {
      answer.writeHead(302, { Location: `http://127.0.0.1:${logging.address().port}/landed` });
      answer.end();
      return;
    }
    answer.writeHead(200, { 'Content-Type': 'text/html' });
    answer.end('<!doctype html><title>logging</title>');
  });
  servers.push(logging);
  const visitor = await context.newPage();
  await visitor.goto(`http://127.0.0.1:${logging.address().port}/`);
  await visitor.goto(`http://localhost:${logging.address().port}/`);
  assert.equal(new URL(visitor.url()).pathname, '/landed');
  await visitor.close();
  assert.equal(heard.length, 3, JSON.stringify(heard));
  const values = new Set();
  for (const header of heard) {
    for (const pair of header.split(';')) {
      const [name, ...rest] = pair.trim().split('=');
      if (name === cookieName) values.add(rest.join('='));
    }
  }
  assert.equal(values.size, 1, `the browser handed over the page host's cookie: ${JSON.stringify(heard)}`);
  const [value] = values;
  assert.ok(value !== token && value !== filesKey, 'the cookie is neither of the window\'s secrets');

  const expiry = Math.floor(Date.now() / 1000) + 3600;
  const held = `${files}/vornfile/${encodeURIComponent('storage.example/media/a.png')}`;
  for (const origin of [address.origin, 'http://127.0.0.1:1']) {
    assert.equal(await bridgeStatus(pagesPort, value, origin), 401, `the bridge with the cookie as its token (${origin})`);
  }
  assert.equal(await curlStatus(`${address.origin}/index.html?t=${value}&k=${filesKey}`), '401');
  assert.equal(await curlStatus('-b', `${cookieName}=${value}`, held), '401');
  assert.equal(await curlStatus(`${held}?w=main&e=${expiry}&c=${value}`), '401');
  // The refusals are the value's: the window's own token opens the bridge.
  assert.equal(await bridgeStatus(pagesPort, token, address.origin), 101);
  const { doing: _d1, ...was } = before;
  const { doing: _d2, ...is } = await status(main);
  assert.deepEqual(is, was, 'nothing changed');

  // A reload, from the window's session storage; a second window beside it.
  await main.reload();
  await main.waitForFunction(() => globalThis.__VORN_SHELL__ !== undefined);
  assert.equal(new URL(main.url()).search, '');
  assert.equal(await main.evaluate(() => globalThis.__VORN_SHELL__.label()), 'main');
  assert.equal((await status(main)).settings.terminal, false);
  const second = await open(mainAddress);
  assert.equal((await status(second)).noun, before.noun);
  assert.equal((await status(main)).noun, before.noun);
  await second.close();

  // A page on another port and the held files.
  const minted = await main.evaluate(() => Object.fromEntries(['a.png', 'a.wav', 'a.js'].map((name, i) =>
    [['picture', 'sound', 'script'][i], globalThis.__VORN_SHELL__.convertFileAddress(`storage.example/media/${name}`, 'vornfile')])));
  // The main window's own address reaches the held files server, which has no pass (no account).
  const signedOut = await promisify(execFile)('curl', ['-s', '--max-time', '10', minted.picture], { encoding: 'utf8' });
  assert.equal(signedOut.stdout, 'No pass to the files here');
  assert.equal(await curlStatus('-H', 'Sec-Fetch-Dest: script', minted.script), '403');
  const foreign = await listening((request, answer) => {
    answer.writeHead(200, { 'Content-Type': 'text/html' });
    answer.end('<!doctype html><title>foreign</title>');
  });
  servers.push(foreign);
  const other = await context.newPage();
  await other.goto(`http://127.0.0.1:${foreign.address().port}/`);
  const bare = Object.fromEntries(Object.entries(minted).map(([k, v]) => [k, v.slice(0, v.indexOf('?'))]));
  const forged = Object.fromEntries(Object.entries(bare).map(([k, v]) => [k, `${v}?w=main&e=${expiry}&c=${'0'.repeat(64)}`]));
  for (const addresses of [bare, forged]) {
    assert.deepEqual(await tryAll(other, addresses), { picture: 'refused', sound: 'refused', script: 'refused' });
  }
  await other.close();

  await browser.close();
  browser = undefined;
  child.kill('SIGINT');
  const { code, signal } = await within(kWait, exited, 'the end after SIGINT');
  assert.equal(code, 0, `${code ?? signal}: ${stderr}`);
  console.log('window secrets: another port hears only the asset cookie, which opens no bridge, page or held file; '
    + 'main works after a reload and beside a second window; another port embeds and runs no held file');
} catch (error) {
  failed = true;
  console.error(`window secrets: ${error.stack ?? error}\n${stderr}`);
} finally {
  await browser?.close();
  for (const server of servers) server.close();
  if (child.exitCode === null) child.kill('SIGKILL');
  rmSync(home, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
