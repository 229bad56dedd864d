// A stand-in for the service's device endpoints, a test fixture: Node HTTPS
// on 127.0.0.1 only. Argument: a JSON file with
//   {"cert": path, "key": path, "computers": {id: public key hex},
//    "answers": [{"status": n, "body": text}], "window": seconds,
//    "requests": how many to serve before it exits}
// POST /api/devices/connect checks the VornDevice header with Node's own
// Ed25519 (a known id, a time within the window, a nonce not seen before, the
// body's digest, the signature over the exact signed text) and answers the
// next scripted answer; a failed check answers 401 {"error": why}. Prints
// its port; exits after its requests, or after 30 s.
import crypto from 'node:crypto';
import { readFileSync } from 'node:fs';
import https from 'node:https';

const config = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const seen = new Set();
const answers = [...(config.answers ?? [])];
const windowSeconds = config.window ?? 300;
let left = config.requests ?? Infinity;
function served() {
  left -= 1;
  if (left <= 0) server.close(() => process.exit(0));
}

function publicKey(hex) {
  const prefix = Buffer.from('302a300506032b6570032100', 'hex');
  return crypto.createPublicKey({ key: Buffer.concat([prefix, Buffer.from(hex, 'hex')]), format: 'der', type: 'spki' });
}

function check(header, body) {
  const match = /^VornDevice ([^.]+)\.(\d+)\.([A-Za-z0-9_-]{22})\.([A-Za-z0-9_-]{86})$/.exec(header ?? '');
  if (!match) return 'malformed proof';
  const [, id, ts, nonce, signature] = match;
  if (!(id in config.computers)) return 'unknown computer';
  if (Math.abs(Date.now() / 1000 - Number(ts)) > windowSeconds) return 'stale proof';
  if (seen.has(nonce)) return 'nonce seen';
  const digest = crypto.createHash('sha256').update(body).digest('hex');
  const signed = `${id}\n${ts}\n${nonce}\n${digest}`;
  const ok = crypto.verify(null, Buffer.from(signed), publicKey(config.computers[id]), Buffer.from(signature, 'base64url'));
  if (!ok) return 'bad signature';
  seen.add(nonce);
  return null;
}

const server = https.createServer({ cert: readFileSync(config.cert), key: readFileSync(config.key) }, (request, response) => {
  const chunks = [];
  request.on('data', (chunk) => chunks.push(chunk));
  request.on('end', () => {
    const body = Buffer.concat(chunks);
    response.on('finish', served);
    if (request.method !== 'POST' || request.url !== '/api/devices/connect') {
      response.writeHead(404, { 'content-type': 'application/json' });
      response.end(JSON.stringify({ error: 'not found' }));
      return;
    }
    const refused = check(request.headers.authorization, body);
    if (refused) {
      response.writeHead(401, { 'content-type': 'application/json' });
      response.end(JSON.stringify({ error: refused }));
      return;
    }
    const answer = answers.shift() ?? { status: 500, body: '{"error":"no answer scripted"}' };
    response.writeHead(answer.status, { 'content-type': 'application/json' });
    response.end(answer.body);
  });
});
server.listen(0, '127.0.0.1', () => console.log(String(server.address().port)));
setTimeout(() => process.exit(0), 30000).unref();
