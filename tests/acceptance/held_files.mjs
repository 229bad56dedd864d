// The program's held files, end to end: the files origin of the program's
// page host answers `vornfile` addresses that carry the main window's
// capability (made here with Node's HMAC and the files key of the window's
// address) with the held files server, read before the account (a bad
// address is 400 even signed out) and, with no account signed in, 403
// without asking the service anything. Without the capability, or with the
// window's cookie in its place, nothing is answered.
//
//   node tests/acceptance/held_files.mjs PROGRAM
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHmac } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { within } from './within.mjs';

const program = process.argv[2];
if (!program) {
  console.error('usage: node tests/acceptance/held_files.mjs PROGRAM');
  process.exit(2);
}
const kWait = 30_000;


function get(address, headers = {}) {
  return within(kWait, new Promise((resolve, reject) => {
    const request = http.get(address, { headers }, (answer) => {
      const chunks = [];
      answer.on('data', (chunk) => chunks.push(chunk));
      answer.on('end', () => resolve({ status: answer.statusCode, headers: answer.headers,
        body: Buffer.concat(chunks).toString('utf8') }));
    });
    request.on('error', reject);
  }), address);
}

const home = mkdtempSync(join(tmpdir(), 'zor-held-files-'));
const env = { ...process.env, HOME: home, VORN_APP_URL: 'http://127.0.0.1:1' };
for (const name of ['ZOR_DRIVER_POLICY_FILE', 'ZOR_DRIVER_MANAGED_POLICY_FILE', 'ZOR_DRIVER_FAST_PATH', 'XDG_RUNTIME_DIR']) {
  delete env[name];
}
const child = spawn(program, ['--listen', '0'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
let stderr = '';
child.stderr.on('data', (chunk) => { stderr += chunk; });
const exited = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
let failed = false;
try {
  const lines = createInterface({ input: child.stdout });
  const main = await within(kWait, new Promise((resolve, reject) => {
    lines.on('line', (line) => {
      const found = /^The Vorn window: (http:\/\/127\.0\.0\.1:\d+\/index\.html\?t=[0-9a-f]{64}&k=[0-9a-f]{64})$/.exec(line);
      if (found) resolve(found[1]);
    });
    exited.then((code) => reject(new Error(`the program ended (${code}): ${stderr}`)));
  }), 'the window line');
  // The page sets the window's asset cookie and names the files origin.
  const page = await get(main);
  assert.equal(page.status, 200);
  const cookie = String(page.headers['set-cookie']).split(';')[0];
  const files = /data-files="(http:\/\/127\.0\.0\.1:\d+)"/.exec(page.body)?.[1];
  assert.ok(files, page.body.slice(0, 400));
  const key = new URL(main).searchParams.get('k');
  const capable = (path) => {
    const expiry = Math.floor(Date.now() / 1000) + 3600;
    return `${files}${path}?w=main&e=${expiry}&c=${createHmac('sha256', key).update(`main\n${path}\n${expiry}`).digest('hex')}`;
  };

  const bad = await get(capable('/vornfile/%G1'));
  assert.equal(bad.status, 400);
  assert.equal(bad.body, "Not a file's address");
  const held = `/vornfile/${encodeURIComponent('storage.example/media/a.png')}`;
  const signedOut = await get(capable(held));
  assert.equal(signedOut.status, 403);
  assert.equal(signedOut.body, 'No pass to the files here');
  assert.equal(signedOut.headers['content-type'], 'text/plain; charset=utf-8');
  // Without the capability the files origin serves nothing, the cookie or not.
  assert.equal((await get(`${files}/vornfile/%G1`)).status, 401);
  assert.equal((await get(`${files}${held}`, { cookie })).status, 401);
  // Nothing was asked of the service: no pass failure was logged.
  assert.ok(!stderr.includes('vorn: files pass:'), stderr);
  console.log('held files: the program answers 400 for a bad address and 403 signed out, asking nothing; nothing without a capability');
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  child.kill('SIGINT');
  await within(kWait, exited, 'the end').catch(() => child.kill('SIGKILL'));
  rmSync(home, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
