// The application host behind the program's /app routes, with curl, against
// an update feed of the stand-in service (tests/peers/device_hub.mjs) over
// HTTPS, its certificate trusted through SSL_CERT_FILE: the running version
// with nothing pending; an update asked for checks the feed, which has
// nothing newer (204), and says so; the feed heard both checks with our
// user agent and asked for JSON.
//
// Then a second program whose feed announces a newer release on a download
// host that sends a byte a second: 64 update requests at once make one
// check and one download; /health keeps answering all along; the
// requests past the ones that wait are refused at once; when the waiting
// callers leave after 5 s, the download ends within a second and a new
// request starts a new one (their workers were freed).
//
//   node tests/acceptance/app_update.mjs PROGRAM
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:https';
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
// The slow download host: the installer's head, then a byte a second.
const downloads = { connections: 0, closed: [] };
const slow = createServer({ cert: readFileSync(certificate), key: readFileSync(key) }, (request, answer) => {
  downloads.connections += 1;
  answer.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': '100000' });
  const timer = setInterval(() => answer.write(Buffer.from([0])), 1000);
  request.socket.on('close', () => {
    clearInterval(timer);
    downloads.closed.push(Date.now());
  });
});
await new Promise((resolve) => slow.listen(0, '127.0.0.1', resolve));
const release = { version: '0.1.73', url: `https://127.0.0.1:${slow.address().port}/installer.exe`, signature: 'c2lnbmF0dXJl' };
const hub = await startHub({
  computers: {},
  tls: { cert: certificate, key },
  scripts: {
    'GET /desktop/latest.json': { '*': [{ status: 204, body: '' }] },
    'GET /slow/latest.json': { '*': [{ status: 200, body: JSON.stringify(release) }] },
  },
});
const env = { ...process.env, HOME: home, SSL_CERT_FILE: certificate,
  VORN_UPDATE_FEED: `https://127.0.0.1:${hub.port}/desktop/latest.json` };
for (const name of ['ZOR_DRIVER_POLICY_FILE', 'ZOR_DRIVER_MANAGED_POLICY_FILE', 'ZOR_DRIVER_FAST_PATH', 'XDG_RUNTIME_DIR',
  'VORN_UNATTENDED', 'XDG_CONFIG_HOME']) {
  delete env[name];
}

let child;
let second;
let stderr = '';
let failed = false;
const callers = [];

// Starts the program with `feed`; answers the child, its end, the agent's address and token.
async function start(feed) {
  const started = spawn(program, ['--listen', '0'], { env: { ...env, VORN_UPDATE_FEED: feed }, stdio: ['ignore', 'pipe', 'pipe'] });
  started.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => started.once('exit', (code, signal) => resolve({ code, signal })));
  const printed = [];
  await within(kWait, new Promise((resolve, reject) => {
    createInterface({ input: started.stdout }).on('line', (line) => {
      printed.push(line);
      if (line.startsWith('(open the window')) resolve();
    });
    exited.then(({ code }) => reject(new Error(`the program ended (${code})`)));
  }), 'the window lines');
  return { started, exited, agent: /serves (http:\/\/127\.0\.0\.1:\d+)\/mcp/.exec(printed[0])[1],
    token: /^Bearer token: ([0-9a-f]+)$/.exec(printed[1])[1] };
}

try {
  const first = await start(env.VORN_UPDATE_FEED);
  child = first.started;
  const { exited, agent, token } = first;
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

  // 64 requests at once against the slow download.
  const slowRun = await start(`https://127.0.0.1:${hub.port}/slow/latest.json`);
  second = slowRun.started;
  const update = () => {
    const caller = spawn('curl', ['-s', '--max-time', '60', '-w', '\n%{http_code}', '-X', 'POST', '-H',
      `Authorization: Bearer ${slowRun.token}`, '-H', 'Content-Type: application/json', '-d', '{}', `${slowRun.agent}/app/update`],
    { stdio: ['ignore', 'pipe', 'ignore'] });
    const record = { caller, out: '', done: false };
    caller.stdout.on('data', (chunk) => { record.out += chunk; });
    record.ended = new Promise((resolve) => caller.once('exit', () => { record.done = true; resolve(); }));
    callers.push(record);
    return record;
  };
  // /health all along; first once before, so that the first measured one
  // does not time this process loading its HTTP client. A /health held
  // behind the update's callers would wait for the download, which lasts
  // past their 5 s: each answer within a second, and answers while the 8
  // callers wait. (64 curl processes starting at once on a 2-core machine
  // under ASan put one answer past 100 ms.)
  const health = [];
  assert.equal((await fetch(`${slowRun.agent}/health`, { headers: { authorization: `Bearer ${slowRun.token}` } })).status, 200);
  const started = Date.now();
  const waves = Array.from({ length: 64 }, update);
  const poll = (async () => {
    while (Date.now() - started < 6_500) {
      const at = performance.now();
      const answered = await fetch(`${slowRun.agent}/health`, { headers: { authorization: `Bearer ${slowRun.token}` } });
      await answered.text();
      health.push({ status: answered.status, ms: performance.now() - at, done: Date.now() });
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  })();
  while (downloads.connections < 1 && Date.now() - started < kWait) await new Promise((resolve) => setTimeout(resolve, 20));
  assert.equal(downloads.connections, 1, 'the download started');
  const inFlight = Date.now();
  await new Promise((resolve) => setTimeout(resolve, Math.max(0, started + 5_000 - Date.now())));
  const waiting = waves.filter((record) => !record.done);
  const refused = waves.filter((record) => record.done);
  assert.equal(waiting.length, 8, `the requests still waiting after 5 s: ${waiting.length}`);
  for (const record of refused) {
    assert.equal(record.out, '{"error": "Other update requests are already waiting for the check in progress; try again once it has ended."}\n400');
  }
  // The waiting callers leave.
  const left = Date.now();
  for (const record of waiting) record.caller.kill('SIGKILL');
  while (downloads.closed.length < 1 && Date.now() - left < kWait) await new Promise((resolve) => setTimeout(resolve, 20));
  assert.equal(downloads.closed.length, 1, 'the download ended');
  assert.ok(downloads.closed[0] - left < 1_000, `the download ended ${downloads.closed[0] - left} ms after the callers left`);
  // One check of the feed for the 64.
  assert.equal(hub.requests.filter((r) => r.url === '/slow/latest.json').length, 1);
  // Their workers are free and the flight is over: a new request starts a new download.
  const again = update();
  while (downloads.connections < 2 && Date.now() - left < kWait) await new Promise((resolve) => setTimeout(resolve, 20));
  assert.equal(downloads.connections, 2);
  assert.ok(!again.done);
  again.caller.kill('SIGKILL');
  await poll;
  assert.ok(health.length >= 40, `${health.length} health answers`);
  assert.deepEqual(health.filter((h) => h.status !== 200), []);
  const slowest = Math.max(...health.map((h) => h.ms));
  assert.ok(slowest <= 1_000, `/health took ${slowest.toFixed(1)} ms: ${health.map((h) => h.ms.toFixed(0)).join(" ")}`);
  const whileWaiting = health.filter((h) => h.done > inFlight && h.done < left).length;
  assert.ok(whileWaiting >= 10, `${whileWaiting} health answers while the callers waited`);
  second.kill('SIGINT');
  const ended = await within(kWait, slowRun.exited, 'the end after SIGINT');
  assert.equal(ended.code, 0, `${ended.code ?? ended.signal}`);
  console.log('app_update: /app/version answers the running version, /app/update checks the feed over HTTPS and finds nothing newer; '
    + `64 requests share one slow download, /health within ${slowest.toFixed(0)} ms (${whileWaiting} answers while the callers waited), the download ends as its callers leave`);
} catch (error) {
  failed = true;
  console.error(`app_update: ${error.stack ?? error}\n${stderr}`);
} finally {
  for (const record of callers) if (!record.done) record.caller.kill('SIGKILL');
  if (child && child.exitCode === null) child.kill('SIGKILL');
  if (second && second.exitCode === null) second.kill('SIGKILL');
  slow.closeAllConnections?.();
  slow.close();
  await hub.close();
  rmSync(home, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
