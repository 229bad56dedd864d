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
// Run as a program with a JSON file of {computers, grant, register, inUse,
// unpaired}, it prints its port on the first line, then each kept request
// as one JSON line before it is answered, and ends when its standard input
// closes.
import crypto from 'node:crypto';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { pathToFileURL } from 'node:url';
import { WebSocketServer } from 'ws';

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
export async function startHub({ computers, grant = 'g-1', register = [], inUse = [], unpaired = [], onRequest }) {
  const seen = new Set();
  const scripts = { register: [...register], inUse: [...inUse] };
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
  const server = http.createServer((request, response) => {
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
          body: Buffer.concat(chunks).toString('utf8') };
        hub.requests.push(kept);
        if (onRequest) onRequest(kept);
        const list = scripts[scripted];
        const answer = (list.length > 1 ? list.shift() : list[0]) ?? { status: 404, body: '{}' };
        if (answer.hang) {
          hanging.push(response);
          return;
        }
        setTimeout(() => {
          response.writeHead(answer.status ?? 200, { 'content-type': 'application/json' });
          response.end(answer.body ?? '');
        }, answer.delayMs ?? 0);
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
  });
  const sockets = new WebSocketServer({ noServer: true, perMessageDeflate: false });
  server.on('upgrade', (request, socket, head) => {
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
    sockets.handleUpgrade(request, socket, head, (ws) => {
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
  hub.close = async () => {
    for (const response of hanging) response.destroy();
    for (const door of hub.doors) door.close();
    for (const ws of [...hub.hubSockets, ...hub.streams.values()]) ws.terminate();
    sockets.close();
    await new Promise((resolve) => server.close(resolve));
  };
  return hub;
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const config = JSON.parse(readFileSync(process.argv[2], 'utf8'));
  const hub = await startHub({
    ...config,
    computers: config.computers ?? {},
    onRequest: (kept) => process.stdout.write(`${JSON.stringify(kept)}\n`),
  });
  process.stdout.write(`${hub.port}\n`);
  process.stdin.on('data', () => {});
  process.stdin.on('end', async () => {
    await hub.close();
    process.exit(0);
  });
}
