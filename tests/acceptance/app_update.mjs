// The application host behind the program's /app routes, with curl, against
// an update feed of the stand-in service (tests/peers/device_hub.mjs) over
// HTTPS, its certificate trusted through SSL_CERT_FILE: the running version
// with nothing pending; an update asked for checks the feed, which has
// nothing newer (204), and says so; the feed heard both checks with our
// user agent and asked for JSON.
//
//   node tests/acceptance/app_update.mjs PROGRAM
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn } from 'node:child_process';
import { promisify } from 'node:util';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { startHub } from '../peers/device_hub.mjs';
import { within } from './within.mjs';

const program = process.argv[2];
if (!program) {
  console.error('usage: node tests/acceptance/app_update.mjs PROGRAM');
  process.exit(2);
}
const kWait = 30_000;


const home = mkdtempSync(join(tmpdir(), 'zor-app-update-'));
const certificate = join(home, 'feed-cert.pem');
const key = join(home, 'feed-key.pem');
execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
  '-keyout', key, '-out', certificate, '-days', '1', '-subj', '/CN=127.0.0.1',
  '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
const hub = await startHub({
  computers: {},
  tls: { cert: certificate, key },
  scripts: { 'GET /desktop/latest.json': { '*': [{ status: 204, body: '' }] } },
});
const env = { ...process.env, HOME: home, SSL_CERT_FILE: certificate,
  VORN_UPDATE_FEED: `https://127.0.0.1:${hub.port}/desktop/latest.json` };
for (const name of ['ZOR_DRIVER_POLICY_FILE', 'ZOR_DRIVER_MANAGED_POLICY_FILE', 'ZOR_DRIVER_FAST_PATH', 'XDG_RUNTIME_DIR',
  'VORN_UNATTENDED', 'XDG_CONFIG_HOME']) {
  delete env[name];
}

let child;
let stderr = '';
let failed = false;
try {
  child = spawn(program, ['--listen', '0'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const printed = [];
  await within(kWait, new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on('line', (line) => {
      printed.push(line);
      if (line.startsWith('(open the window')) resolve();
    });
    exited.then(({ code }) => reject(new Error(`the program ended (${code})`)));
  }), 'the window lines');
  const agent = /serves (http:\/\/127\.0\.0\.1:\d+)\/mcp/.exec(printed[0])[1];
  const token = /^Bearer token: ([0-9a-f]+)$/.exec(printed[1])[1];
  // Not the synchronous form: the feed answers from this process.
  const curl = async (...args) => {
    const { stdout: out } = await promisify(execFile)('curl', ['-s', '--max-time', '30', '-w', '\n%{http_code}',
      '-H', `Authorization: Bearer ${token}`, ...args], { encoding: 'utf8', timeout: kWait });
    const at = out.lastIndexOf('\n');
    return `${out.slice(at + 1)} ${out.slice(0, at)}`;
  };

  assert.equal(await curl(`${agent}/app/version`), '200 {"version": "0.1.72", "available": null}');
  assert.equal(await curl('-X', 'POST', '-H', 'Content-Type: application/json', '-d', '{}', `${agent}/app/update`),
    '200 {"done": "Vorn on this computer is already the newest version (0.1.72)."}');
  assert.equal(await curl('-X', 'POST', '-H', 'Content-Type: application/json', '-d', '{"feed": "https://elsewhere.invalid/x.json"}',
    `${agent}/app/update`), '200 {"done": "Vorn on this computer is already the newest version (0.1.72)."}');
  assert.equal(await curl(`${agent}/app/version`), '200 {"version": "0.1.72", "available": null}');
  // The feed argument is not used: every check asked our feed.
  const checks = hub.requests.filter((r) => r.url === '/desktop/latest.json');
  assert.ok(checks.length >= 2, JSON.stringify(hub.requests.map((r) => r.url)));
  for (const check of checks) {
    assert.equal(check.headers.accept, 'application/json');
    assert.match(check.headers['user-agent'] ?? '', /0\.1\.72/);
  }
  child.kill('SIGINT');
  const { code, signal } = await within(kWait, exited, 'the end after SIGINT');
  assert.equal(code, 0, `${code ?? signal}`);
  console.log('app_update: /app/version answers the running version, /app/update checks the feed over HTTPS and finds nothing newer');
} catch (error) {
  failed = true;
  console.error(`app_update: ${error.stack ?? error}\n${stderr}`);
} finally {
  if (child && child.exitCode === null) child.kill('SIGKILL');
  await hub.close();
  rmSync(home, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
