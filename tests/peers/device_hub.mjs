// A stand-in for the service's device link, a test fixture: one plain HTTP
// server on 127.0.0.1 with
//   POST /api/devices/connect  the VornDevice proof checked with Node's own
//                              Ed25519 (known id, time window, unseen
//                              nonce, body digest, signature), answered
//                              {"hostUrl": this server, "grant": grant}
//   /v1/devices/{id}/connect   the hub websocket (VornCap checked); every
//                              frame recorded
//   /v1/devices/{id}/streams/{s}  stream websockets (VornCap checked)
// and front doors: loopback TCP ports where each accepted connection makes
// the hub send {"t":"open","s":n,"port":4000 or 6080} and splices the
// connection's bytes to stream n once it opens.
//
// The account side of the service, scripted:
//   POST /api/trpc/vorn.devices.register   the next of `register`'s answers
//   GET  /api/trpc/vorn.computer.inUse     the next of `inUse`'s answers
// each answer {"status": n, "body": text, "delayMs": n, "hang": true}
// (a hanging answer never comes; the last answer repeats once the list is
// used up); every such request is kept in `hub.requests` as {method, url,
// headers, body}. Computers listed in `unpaired` are refused their connect
// with 403 "this computer isn't paired to an account".
//
// Any procedure under /api/trpc/, and the account routes GET
// /api/auth/get-session and POST /api/auth/sign-out, answer from `scripts`:
//   {"<procedure>" or "<METHOD> <path>": {"<bearer token>" or "*": [answer, ...]}}
// and any other "<METHOD> <path>" the scripts name (the download and upload
// tests' links; a PUT is kept with its body in `bodyBase64` too),
// each answer {"status", "headers": [[name, value], ...], "body" ("repeat":
// n times) or "bodyBase64", "delayMs",
// "hold": true (answered once released), "closeMidBody": true (the head
// and half the body, then the connection is cut)}; the last answer
// repeats. Without a script: 200 {} for the account routes,
// vorn.files.pass and the notification procedures, 404 for any other.
// Those requests are kept too, each with the id of the connection it came on.
// "raw": true writes the answer's head byte by byte (each header value's
// characters as Latin-1 bytes, 0x7F included, which Node's own writer
// refuses), then closes the connection.
//
// With `echo` [answer, ...] (status and headers as above; the last one
// repeats) every other request below "/api/" is the echo route: it is kept
// and answered with the scripted status and headers and the body
// {"method", "url", "headers": [[lower-case name, value], ...] in the order
// received, "body", "bodyBase64"}; a request Node's own parser refuses (a
// method in lower case) is kept by its request line alone.
//
// Every kept request also carries `headerPairs`: its headers as [lower-case
// name, value] pairs in the order received, repeats kept.
//
// With `tls` {cert, key} (PEM paths) the server speaks HTTPS instead.
//
// With `storage` {root, tls: {cert, key}, folders: [{path, policy, signature,
// keyPairId}], cutMidBody: [paths]} a second server stands in for the
// service's file storage: HTTPS on 127.0.0.1, the files under `root` served
// by the npm package `send` (its own Range, If-None-Match, If-Modified-Since
// and If-Range handling: 206, 304, 416), a request admitted only when its
// path lies in a folder (the first whose `path` begins it) and it carries
// that folder's three signed cookies with the right values, else 403
// "AccessDenied". Every answer also carries "set-cookie" and
// "access-control-allow-origin", which must not reach a page. A path in
// `cutMidBody` gets its head and half its body, then the connection is cut.
// Each storage request is kept as {"storage": {method, url, headers}} with
// the headers as [name, value] pairs in the order received.
//
// Run as a program with a JSON file of {computers, grant, register, inUse,
// unpaired, scripts, tls, storage}, it prints its port on the first line
// (followed by a space and the storage's port with `storage`; scripted
// answers' "{{storagePort}}" becomes that port), then each
// kept request as one JSON line before it is answered, and ends when its
// standard input closes. A line {"release": true} on its standard input
// answers every held request.
import crypto from 'node:crypto';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import { pathToFileURL } from 'node:url';

// The websocket server and the static file sender are loaded when a hub first needs them: most hubs a test
// starts see neither, and loading the two packages took a fifth of a hub's start.
const sendPackage = () => import('send').then((module) => module.default);
const websocketPackage = () => import('ws');

function publicKey(hex) {
  const prefix = Buffer.from('302a300506032b6570032100', 'hex');
  return crypto.createPublicKey({ key: Buffer.concat([prefix, Buffer.from(hex, 'hex')]), format: 'der', type: 'spki' });
}

export function checkProof(header, body, computers, seen, windowSeconds = 300) {
  const match = /^VornDevice ([^.]+)\.(\d+)\.([A-Za-z0-9_-]{22})\.([A-Za-z0-9_-]{86})$/.exec(header ?? '');
  if (!match) return 'malformed proof';
  const [, id, ts, nonce, signature] = match;
  if (!(id in computers)) return 'unknown computer';
  if (Math.abs(Date.now() / 1000 - Number(ts)) > windowSeconds) return 'stale proof';
  if (seen.has(nonce)) return 'nonce seen';
  const digest = crypto.createHash('sha256').update(body).digest('hex');
  const signed = `${id}\n${ts}\n${nonce}\n${digest}`;
  const ok = crypto.verify(null, Buffer.from(signed), publicKey(computers[id]), Buffer.from(signature, 'base64url'));
  if (!ok) return 'bad signature';
  seen.add(nonce);
  return null;
}

// `computers` maps ids to public keys in hex. Resolves once listening.
// Routes of the account side answered from `scripts` when nothing else
// matches, and what they answer unscripted.
const kScriptedDefaults = new Map([
  ['GET /api/auth/get-session', { status: 200, body: '{}' }],
  ['POST /api/auth/sign-out', { status: 200, body: '{}' }],
  ['vorn.files.pass', { status: 200, body: '{}' }],
  ['app.notifications.registerDevice', { status: 200, body: '{}' }],
  ['app.notifications.revokeDevice', { status: 200, body: '{}' }],
]);

function bearerOf(headers) {
  const match = /^Bearer (.*)$/.exec(headers.authorization ?? '');
  return match ? match[1] : null;
}

// The answer `scripts` holds for a request, once per call (the last one
// repeats); null when the request is not one of the scripted routes.
function scriptedAnswer(scripts, method, path, headers, echoing = false) {
  let key = null;
  if (path.startsWith('/api/trpc/')) key = path.slice('/api/trpc/'.length);
  else if (kScriptedDefaults.has(`${method} ${path}`) || Object.hasOwn(scripts, `${method} ${path}`)) {
    key = `${method} ${path}`;
  }
  if (key === null) return null;
  const byToken = scripts[key];
  const token = bearerOf(headers);
  const list = byToken ? (byToken[token] ?? byToken['*']) : undefined;
  if (list && list.length > 0) return list.length > 1 ? list.shift() : list[0];
  if (echoing && !kScriptedDefaults.has(key)) return null;
  return kScriptedDefaults.get(key) ?? { status: 404, body: '{"error":"not found"}' };
}

function pairsOf(rawHeaders) {
  const pairs = [];
  for (let i = 0; i + 1 < rawHeaders.length; i += 2) pairs.push([rawHeaders[i].toLowerCase(), rawHeaders[i + 1]]);
  return pairs;
}

function answerWith(response, answer, hanging) {
  const send = () => {
    const headers = answer.headers ?? [['content-type', 'application/json']];
    const body = answer.bodyBase64 !== undefined ? Buffer.from(answer.bodyBase64, 'base64')
      : Buffer.from((answer.body ?? '').repeat(answer.repeat ?? 1));
    if (answer.raw) {
      const lines = [`HTTP/1.1 ${answer.status ?? 200} Scripted`];
      for (const [name, value] of headers) lines.push(`${name}: ${value}`);
      lines.push(`content-length: ${body.length}`, 'connection: close', '', '');
      response.socket?.end(Buffer.concat([Buffer.from(lines.join('\r\n'), 'latin1'), body]));
      return;
    }
    if (answer.closeMidBody) {
      response.writeHead(answer.status ?? 200, [...headers.flat(), 'content-length', String(body.length + 16)]);
      response.write(body.subarray(0, Math.floor(body.length / 2)));
      setTimeout(() => response.socket?.destroy(), 10);
      return;
    }
    response.writeHead(answer.status ?? 200, headers.flat());
    response.end(body);
  };
  if (answer.hold) {
    hanging.push({ response, release: send });
    return;
  }
  setTimeout(send, answer.delayMs ?? 0);
}

export async function startHub({ computers, grant = 'g-1', register = [], inUse = [], unpaired = [], scripts = {},
  tls = null, echo = null, onRequest }) {
  const echoes = echo ? structuredClone(echo) : null;
  const seen = new Set();
  const legacy = { register: [...register], inUse: [...inUse] };
  const routeScripts = structuredClone(scripts);
  const hanging = [];
  const hub = {
    requests: [],         // account-side requests, in arrival order
    port: 0,
    connects: 0,
    frames: [],           // text frames the hub socket received
    hubSockets: [],
    streams: new Map(),   // s -> websocket
    waiting: new Map(),   // s -> resolve(websocket)
    nextStream: 100,
    doors: [],
  };
  const handler = (request, response) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => {
      // A doubled slash from a base address ending in "/" is kept as sent
      // (in the kept url) and matched as one.
      const path = request.url.split('?')[0].replace(/^\/+/, '/');
      const scripted = (request.method === 'POST' && path === '/api/trpc/vorn.devices.register') ? 'register'
        : (request.method === 'GET' && path === '/api/trpc/vorn.computer.inUse') ? 'inUse' : null;
      if (scripted) {
        const kept = { method: request.method, url: request.url, headers: request.headers,
          headerPairs: pairsOf(request.rawHeaders),
          body: Buffer.concat(chunks).toString('utf8'), connection: request.socket.zorConnection };
        hub.requests.push(kept);
        if (onRequest) onRequest(kept);
        const list = legacy[scripted];
        const answer = (list.length > 1 ? list.shift() : list[0]) ?? { status: 404, body: '{}' };
        if (answer.hang) {
          hanging.push({ response, release: null });
          return;
        }
        setTimeout(() => {
          response.writeHead(answer.status ?? 200, { 'content-type': 'application/json' });
          response.end(answer.body ?? '');
        }, answer.delayMs ?? 0);
        return;
      }
      const answer = scriptedAnswer(routeScripts, request.method, path, request.headers, echoes !== null);
      if (answer) {
        const bytes = Buffer.concat(chunks);
        const kept = { method: request.method, url: request.url, headers: request.headers,
          headerPairs: pairsOf(request.rawHeaders),
          body: bytes.toString('utf8'), connection: request.socket.zorConnection };
        if (request.method === 'PUT') kept.bodyBase64 = bytes.toString('base64');
        hub.requests.push(kept);
        if (onRequest) onRequest(kept);
        answerWith(response, answer, hanging);
        return;
      }
      if (echoes && path.startsWith('/api/')) {
        const bytes = Buffer.concat(chunks);
        const kept = { method: request.method, url: request.url, headers: request.headers,
          headerPairs: pairsOf(request.rawHeaders), body: bytes.toString('utf8'),
          connection: request.socket.zorConnection };
        hub.requests.push(kept);
        if (onRequest) onRequest(kept);
        const scripted = (echoes.length > 1 ? echoes.shift() : echoes[0]) ?? {};
        const echoed = JSON.stringify({ method: request.method, url: request.url, headers: kept.headerPairs,
          body: kept.body, bodyBase64: bytes.toString('base64') });
        answerWith(response, { headers: [['content-type', 'application/json']], ...scripted, body: echoed }, hanging);
        return;
      }
      const named = /^VornDevice ([^.]+)\./.exec(request.headers.authorization ?? '');
      if (request.method === 'POST' && path === '/api/devices/connect' && named && unpaired.includes(named[1])) {
        hub.connects += 1;
        response.writeHead(403, { 'content-type': 'application/json' });
        response.end(JSON.stringify({ error: "this computer isn't paired to an account" }));
        return;
      }
      if (request.method !== 'POST' || request.url !== '/api/devices/connect') {
        response.writeHead(404, { 'content-type': 'application/json' });
        response.end('{"error":"not found"}');
        return;
      }
      hub.connects += 1;
      const refused = checkProof(request.headers.authorization, Buffer.concat(chunks), computers, seen);
      if (refused) {
        response.writeHead(401, { 'content-type': 'application/json' });
        response.end(JSON.stringify({ error: refused }));
        return;
      }
      response.writeHead(200, { 'content-type': 'application/json' });
      response.end(JSON.stringify({ hostUrl: `http://127.0.0.1:${hub.port}`, grant }));
    });
  };
  hub.handler = handler;
  const server = tls
    ? https.createServer({ cert: readFileSync(tls.cert), key: readFileSync(tls.key) }, handler)
    : http.createServer(handler);
  let connections = 0;
  server.on(tls ? 'secureConnection' : 'connection', (socket) => {
    connections += 1;
    socket.zorConnection = connections;
  });
  // A request Node's parser refuses (a method in lower case): with `echo`,
  // its request line is kept and the echo route answers it.
  server.on('clientError', (error, socket) => {
    const raw = error.rawPacket ? error.rawPacket.toString('latin1') : '';
    const line = /^(\S+) (\S+) HTTP\/1\.1\r\n/.exec(raw);
    if (!echoes || !line || !line[2].startsWith('/api/')) {
      socket.destroy();
      return;
    }
    const kept = { method: line[1], url: line[2], headers: {}, headerPairs: [], body: '', unparsed: true,
      connection: socket.zorConnection };
    hub.requests.push(kept);
    if (onRequest) onRequest(kept);
    const body = JSON.stringify({ method: line[1], url: line[2], headers: [], body: '', bodyBase64: '' });
    socket.end(`HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: ${Buffer.byteLength(body)}\r\nconnection: close\r\n\r\n${body}`);
  });
  let sockets = null;
  server.on('upgrade', async (request, socket, head) => {
    if (request.headers.authorization !== `VornCap ${grant}`) {
      socket.end('HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    const hubPath = /^\/v1\/devices\/([^/]+)\/connect$/.exec(request.url);
    const streamPath = /^\/v1\/devices\/([^/]+)\/streams\/(\d+)$/.exec(request.url);
    if ((!hubPath || !(hubPath[1] in computers)) && (!streamPath || !(streamPath[1] in computers))) {
      socket.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    sockets ??= websocketPackage().then(({ WebSocketServer }) =>
      new WebSocketServer({ noServer: true, perMessageDeflate: false }));
    (await sockets).handleUpgrade(request, socket, head, (ws) => {
      if (hubPath) {
        hub.hubSockets.push(ws);
        ws.on('message', (data, binary) => {
          if (!binary) hub.frames.push(data.toString());
        });
        return;
      }
      const s = Number(streamPath[2]);
      hub.streams.set(s, ws);
      const resolve = hub.waiting.get(s);
      if (resolve) resolve(ws);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  hub.port = server.address().port;

  // A front door to a device port: each connection asks the computer for a
  // stream and splices it.
  hub.openDoor = async (devicePort) => {
    const door = net.createServer((connection) => {
      const s = hub.nextStream++;
      const opened = new Promise((resolve) => hub.waiting.set(s, resolve));
      const early = [];
      connection.on('data', (chunk) => early.push(chunk));
      const live = hub.hubSockets.at(-1);
      if (!live) {
        connection.destroy();
        return;
      }
      live.send(JSON.stringify({ t: 'open', s, port: devicePort }));
      opened.then((ws) => {
        connection.removeAllListeners('data');
        for (const chunk of early) ws.send(chunk, { binary: true });
        connection.on('data', (chunk) => ws.send(chunk, { binary: true }));
        connection.on('end', () => ws.close());
        connection.on('error', () => ws.terminate());
        ws.on('message', (data, binary) => {
          if (binary) connection.write(data);
        });
        ws.on('close', () => connection.end());
      });
    });
    await new Promise((resolve) => door.listen(0, '127.0.0.1', resolve));
    hub.doors.push(door);
    return door.address().port;
  };
  hub.waitFor = async (test, ms = 30_000) => {
    const until = Date.now() + ms;
    while (!test()) {
      if (Date.now() > until) throw new Error('the hub waited in vain');
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  };
  // Answers every held request with its own scripted answer.
  hub.release = () => {
    for (const held of hanging.splice(0)) {
      if (held.release) held.release();
      else held.response.destroy();
    }
  };
  hub.close = async () => {
    for (const held of hanging) held.response.destroy();
    for (const door of hub.doors) door.close();
    for (const ws of [...hub.hubSockets, ...hub.streams.values()]) ws.terminate();
    if (sockets) (await sockets).close();
    await new Promise((resolve) => server.close(resolve));
  };
  return hub;
}

function cookiesOf(header) {
  const cookies = new Map();
  for (const part of (header ?? '').split(';')) {
    const at = part.indexOf('=');
    if (at > 0) cookies.set(part.slice(0, at).trim(), part.slice(at + 1).trim());
  }
  return cookies;
}

// The storage side: resolves with {port, close} once listening.
export async function startStorage({ root, tls, folders = [], cutMidBody = [], onRequest }) {
  const send = await sendPackage();
  const server = https.createServer({ cert: readFileSync(tls.cert), key: readFileSync(tls.key) }, (request, response) => {
    const pairs = [];
    for (let i = 0; i + 1 < request.rawHeaders.length; i += 2) {
      pairs.push([request.rawHeaders[i].toLowerCase(), request.rawHeaders[i + 1]]);
    }
    if (onRequest) onRequest({ storage: { method: request.method, url: request.url, headers: pairs } });
    response.setHeader('set-cookie', 'storage=1; Path=/');
    response.setHeader('access-control-allow-origin', '*');
    const path = request.url.split('?')[0];
    const folder = folders.find((f) => path.startsWith(f.path));
    const cookies = cookiesOf(request.headers.cookie);
    if (!folder || cookies.get('CloudFront-Policy') !== folder.policy
        || cookies.get('CloudFront-Signature') !== folder.signature
        || cookies.get('CloudFront-Key-Pair-Id') !== folder.keyPairId) {
      response.writeHead(403, { 'content-type': 'text/xml' });
      response.end('<Error><Code>AccessDenied</Code></Error>');
      return;
    }
    if (cutMidBody.includes(path)) {
      const body = readFileSync(root + decodeURIComponent(path));
      response.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': String(body.length) });
      response.write(body.subarray(0, Math.floor(body.length / 2)));
      setTimeout(() => response.socket?.destroy(), 10);
      return;
    }
    send(request, path, { root, etag: true, lastModified: true })
      .on('error', (error) => {
        response.statusCode = error.status ?? 500;
        response.end(String(error.status ?? 500));
      })
      .pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    close: () => new Promise((resolve) => { server.closeAllConnections?.(); server.close(resolve); }),
  };
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const config = JSON.parse(readFileSync(process.argv[2], 'utf8'));
  // The storage first: scripted answers may name its port as {{storagePort}}.
  const storage = config.storage
    ? await startStorage({ ...config.storage, onRequest: (kept) => process.stdout.write(`${JSON.stringify(kept)}\n`) })
    : null;
  if (storage && config.scripts) {
    config.scripts = JSON.parse(JSON.stringify(config.scripts).replaceAll('{{storagePort}}', String(storage.port)));
  }
  const hub = await startHub({
    ...config,
    computers: config.computers ?? {},
    onRequest: (kept) => process.stdout.write(`${JSON.stringify(kept)}\n`),
  });
  process.stdout.write(storage ? `${hub.port} ${storage.port}\n` : `${hub.port}\n`);
  let pending = '';
  process.stdin.on('data', (chunk) => {
    pending += chunk.toString('utf8');
    for (let end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
      const line = pending.slice(0, end);
      pending = pending.slice(end + 1);
      if (line.trim() === '') continue;
      const command = JSON.parse(line);
      if (command.release) hub.release();
    }
  });
  process.stdin.on('end', async () => {
    if (storage) await storage.close();
    await hub.close();
    process.exit(0);
  });
}
