// The device link end to end: the program as ./run.sh builds it, with a
// computer id in its settings, its device key in its credential store and
// VORN_APP_URL naming the stand-in service, connects, says hello on the hub,
// and serves its device agent through a stream: curl's tools/list message
// through the 4000 front door reaches "/mcp" and answers the tool list; with
// the websocket relay named, vncsnapshot through the 6080 front door (the
// relay's websocket to it, carrying the token) takes the demo desktop's
// picture.
//
//   node tests/acceptance/device_link.mjs PROGRAM [RFB_WS_RELAY]
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { startHub } from '../peers/device_hub.mjs';
import { startProgram } from './program.mjs';

const program = process.argv[2];
const relayPath = process.argv[3];
if (!program) {
  console.error('usage: node tests/acceptance/device_link.mjs PROGRAM');
  process.exit(2);
}

// RFC 8032's first test vector: the seed the store holds and its public key.
const seed = '9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60';
const publicKey = 'd75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a';

const hub = await startHub({ computers: { 'c-7': publicKey } });
let running;
let failed = false;
try {
  const data = '.local/share/zor-driver';
  running = await startProgram(program, {
    files: {
      [`${data}/settings.json`]: JSON.stringify({ computer_id: 'c-7', folders: [], share_internet: false }),
      [`${data}/credentials`]: JSON.stringify([
        { target: 'device-key.dev.zor.desktop', user: 'device-key', blob: Buffer.from(seed).toString('base64') },
      ]),
    },
    env: { VORN_APP_URL: `http://127.0.0.1:${hub.port}/` },
  });
  await hub.waitFor(() => hub.frames.length >= 1);
  const hello = JSON.parse(hub.frames[0]);
  if (hello.t !== 'hello' || hello.platform !== 'windows' || hello.version !== '0.1.0' || hello.sharesInternet !== false) {
    throw new Error(`hello: ${hub.frames[0]}`);
  }
  const door = await hub.openDoor(4000);
  const message = JSON.stringify({ message: { jsonrpc: '2.0', id: 1, method: 'tools/list' } });
  const { stdout } = await promisify(execFile)('curl', [
    '-s', '-m', '30', '-H', `Authorization: Bearer ${running.token}`, '-H', 'Content-Type: application/json',
    '-d', message, `http://127.0.0.1:${door}/mcp`,
  ]);
  const answer = JSON.parse(stdout);
  const tools = answer?.message?.result?.tools ?? answer?.result?.tools;
  if (!Array.isArray(tools) || !tools.some((tool) => tool.name === 'list_apps')) {
    throw new Error(`tools/list through the tunnel: ${stdout.slice(0, 400)}`);
  }
  console.log(`device link: hello ${hub.frames[0]}; ${tools.length} tools through the 4000 front door`);
  if (relayPath) {
    const screenDoor = await hub.openDoor(6080);
    const relay = spawn(relayPath, [String(screenDoor), running.token], { stdio: ['pipe', 'pipe', 'inherit'] });
    try {
      const port = await new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('the relay printed no port')), 30_000);
        relay.stdout.once('data', (chunk) => {
          clearTimeout(timer);
          resolve(Number(String(chunk).split(/\s+/)[1]));
        });
      });
      const folder = mkdtempSync(join(tmpdir(), 'zor-link-vnc-'));
      const out = join(folder, 'screen.jpg');
      await promisify(execFile)('vncsnapshot', ['-quiet', '-nocursor', '-encodings', 'raw', '-nojpeg',
        `127.0.0.1::${port}`, out], { timeout: 30_000 });
      const { stdout: size } = await promisify(execFile)('identify', ['-format', '%w %h %[fx:standard_deviation]', out]);
      rmSync(folder, { recursive: true, force: true });
      const [width, height, spread] = size.trim().split(' ');
      // A picture of windows, not one flat colour.
      if (`${width} ${height}` !== '1920 1080' || !(Number(spread) > 0.05)) throw new Error(`vncsnapshot through the 6080 front door: ${size}`);
      console.log('device link: vncsnapshot through the 6080 front door took the 1920 x 1080 demo desktop');
    } finally {
      relay.kill();
    }
  }
} catch (error) {
  failed = true;
  console.error(`device link: ${error.stack ?? error}`);
} finally {
  if (running) await running.stop().catch((error) => { failed = true; console.error(String(error)); });
  await hub.close();
}
process.exit(failed ? 1 : 0);
