// The vault routes of the real agent through curl: a key for a use, an item
// sealed to it by the vault's sealing peer (vault_sealer.mjs) and put, the
// answers that would show the item's value showing its placeholder (a JSON
// answer, a raw text file, an error), then the drop; no answer ever carries
// the value while it is held.
//   node check_agent_vault.mjs <agent_files_server> <fixture> <curl>
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, realpathSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const [serverPath, fixture, curl] = process.argv.slice(2);
const here = path.dirname(fileURLToPath(import.meta.url));
const GUARD = 30; // seconds: a guard against hangs, not a timing check
const failures = [];
const check = (condition, what) => {
  if (!condition) failures.push(what);
  return condition;
};

const VALUE = 'pw-9h4x-Zq77';
const USE = 'bank sign-in';

function sealer(requests) {
  const run = spawnSync(process.execPath, [path.join(here, 'vault_sealer.mjs')], {
    input: JSON.stringify({ requests }), timeout: GUARD * 1000,
  });
  if (run.status !== 0) throw new Error(`the sealer failed: ${run.stderr}`);
  return JSON.parse(run.stdout).answers;
}

const home = realpathSync(mkdtempSync(path.join(tmpdir(), 'zor-vault-home-')));
const server = spawn(serverPath, [fixture, home], { stdio: ['pipe', 'pipe', 'inherit'] });
const guard = setTimeout(() => {
  console.error('the agent did not start in time');
  server.kill();
  process.exit(1);
}, GUARD * 1000);
const firstLine = await new Promise((resolve) => {
  createInterface({ input: server.stdout }).once('line', resolve);
});
clearTimeout(guard);
const [port, token] = firstLine.trim().split(' ');
const base = `http://127.0.0.1:${port}`;

// Every answer's bytes are kept, to look for the value in them afterwards.
const whileHeld = [];
function curlRun(args) {
  const run = spawnSync(curl, ['--silent', '--max-time', String(GUARD), '-w', '\n%{http_code}',
    '-H', `Authorization: Bearer ${token}`, ...args], { timeout: GUARD * 2000, maxBuffer: 1 << 24 });
  const out = run.stdout.toString('utf8');
  const cut = out.lastIndexOf('\n');
  return { status: Number(out.slice(cut + 1)), body: out.slice(0, cut) };
}
function post(route, body) {
  const answer = curlRun(['-X', 'POST', '-H', 'Content-Type: application/json', '--data-binary', JSON.stringify(body),
    `${base}${route}`]);
  return { ...answer, json: answer.body ? JSON.parse(answer.body) : null };
}

try {
  let answer = post('/files/write', { path: 'note.txt', content: `my password is ${VALUE}, keep it` });
  check(answer.status === 200, `/files/write: ${answer.status} ${answer.body}`);

  const key = post('/vault/key', { use: USE });
  check(key.status === 200 && Object.keys(key.json).join() === 'public,publicPq,place',
    `/vault/key: ${key.status} ${key.body}`);
  check(key.json.public.length === 43 && key.json.publicPq.length === 1579, `key lengths: ${key.body}`);
  const place = key.json.place ?? 'computer';
  const item = { fields: { password: VALUE, username: 'ana' } };
  const [sealed] = sealer([{ op: 'seal', version: 2, public: key.json.public, publicPq: key.json.publicPq,
    binding: ['use', USE, 'login', 'pc-1', place].join('\n'),
    plaintext: Buffer.from(JSON.stringify(item)).toString('base64url') }]);
  const putBody = { use: USE, item: 'login', to: 'pc-1', place, name: 'bank', sealed: sealed.text };
  const put = post('/vault/put', putBody);
  check(put.status === 200 && JSON.stringify(put.json) === JSON.stringify({
    placeholders: [{ name: 'bank_password', kind: 'password' }, { name: 'bank_username', kind: 'text' }],
  }), `/vault/put: ${put.status} ${put.body}`);
  const again = post('/vault/put', putBody);
  whileHeld.push(again.body);
  check(again.status === 409 && again.json.error.startsWith('there is no key for this use here'),
    `a second put: ${again.status} ${again.body}`);

  // The value shows as its placeholder: in a JSON answer, a raw text file
  // and an error's message; statuses unchanged.
  answer = post('/files/read', { path: 'note.txt' });
  whileHeld.push(answer.body);
  check(answer.status === 200 && answer.json.content === 'my password is {{bank_password}}, keep it',
    `/files/read while held: ${answer.status} ${answer.body}`);
  const raw = curlRun([`${base}/files/raw?path=note.txt`]);
  whileHeld.push(raw.body);
  check(raw.status === 200 && raw.body === 'my password is {{bank_password}}, keep it',
    `/files/raw while held: ${raw.status} ${raw.body}`);
  answer = post('/files/read', { path: `${VALUE}.txt` });
  whileHeld.push(answer.body);
  check(answer.status >= 400 && answer.json.error.includes('{{bank_password}}.txt'),
    `an error while held: ${answer.status} ${answer.body}`);
  const unknown = curlRun([`${base}/no/${VALUE}`]);
  whileHeld.push(unknown.body);
  check(unknown.status === 404 && unknown.body.includes('{{bank_password}}'), `an unknown route: ${unknown.body}`);
  for (const body of whileHeld) check(!body.includes(VALUE), `an answer carried the value: ${body}`);

  answer = post('/vault/drop', { use: USE });
  check(answer.status === 200 && JSON.stringify(answer.json) === '{"dropped":true}', `/vault/drop: ${answer.body}`);
  answer = post('/vault/drop', { use: USE });
  check(JSON.stringify(answer.json) === '{"dropped":false}', `a second drop: ${answer.body}`);
  answer = post('/files/read', { path: 'note.txt' });
  check(answer.json?.content === `my password is ${VALUE}, keep it`, `/files/read after the drop: ${answer.body}`);
} finally {
  server.stdin.end();
  await new Promise((resolve) => server.once('exit', resolve));
  rmSync(home, { recursive: true, force: true });
}

if (failures.length) {
  for (const failure of failures) console.error(`FAIL: ${failure}`);
  process.exit(1);
}
console.log('the vault routes through curl: ok');
