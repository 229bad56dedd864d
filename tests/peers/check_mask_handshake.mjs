// The masking handshake with the built ring and card pages in Debian's
// headless Chromium: the peer (a shell on the demo desktop with the page
// host, wired as the program wires them) runs the mask hook; both pages get
// "covers", answer "masked" with its sequence number once the mask is on
// screen (two animation frames later), and the hook returns on their
// answers, without its time-out line. The peer counts the hook's 250 ms on
// a clock forty times slower than real time (10 s), so on a loaded machine
// too the answers end a round; how long they take is printed, not checked.
//   node check_mask_handshake.mjs MASK-HANDSHAKE-PEER
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";
import { chromium } from "playwright-core";
import { chromiumArgs, chromiumPath } from "./chromium.mjs";

const peerPath = process.argv[2];
const kWait = 15_000;
const kRounds = 5;

let peer;
let lines;
let browser;
let addresses;

function nextLine() {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the peer said nothing")), kWait);
    lines.once("line", (line) => {
      clearTimeout(timer);
      resolve(JSON.parse(line));
    });
  });
}

before(async () => {
  peer = spawn(peerPath, [], { stdio: ["pipe", "pipe", "inherit"] });
  lines = createInterface({ input: peer.stdout });
  addresses = await nextLine();
  browser = await chromium.launch({ executablePath: chromiumPath, args: chromiumArgs({ hosts: { "127.0.0.1": "127.0.0.1" } }), timeout: kWait });
});

after(async () => {
  await browser?.close();
  peer?.stdin.end();
  await new Promise((resolve) => (peer.exitCode !== null ? resolve() : peer.once("exit", resolve)));
});

// Opens a page and keeps its bridge's "covers" received and "masked" sent,
// each with its time; answers once the page's own listeners are in place.
async function openPage(label) {
  const context = await browser.newContext();
  context.setDefaultTimeout(kWait);
  const page = await context.newPage();
  const seen = { covers: [], masked: [] };
  page.on("websocket", (socket) => {
    socket.on("framereceived", ({ payload }) => {
      if (typeof payload !== "string") return;
      const record = JSON.parse(payload);
      if (record.event === "covers") seen.covers.push({ at: performance.now(), seq: record.payload.seq });
    });
    socket.on("framesent", ({ payload }) => {
      if (typeof payload !== "string") return;
      const record = JSON.parse(payload);
      if (record.cmd === "plugin:event|emit" && record.args?.event === "masked") {
        seen.masked.push({ at: performance.now(), seq: record.args.payload });
      }
    });
  });
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.goto(addresses[label]);
  await page.waitForLoadState("load");
  // The bridge answers in order: once this call is answered, the page's own
  // "covers" listener (asked for while its script ran) is registered.
  await page.evaluate(() => globalThis.__VORN_SHELL__.invoke("plugin:event|listen",
    { event: "ready-check", target: { kind: "any" }, handler: globalThis.__VORN_SHELL__.registerCallback(() => {}, false) }));
  return { page, seen, errors };
}

test("both pages answer masked after covers and the hook returns on their answers", async () => {
  const ring = await openPage("ring");
  const card = await openPage("card");
  const times = [];
  for (let round = 1; round <= kRounds; ++round) {
    peer.stdin.write(JSON.stringify({ mask: true }) + "\n");
    const result = await nextLine();
    assert.deepEqual(result, { ms: result.ms, timed_out: false, log: [] }, `round ${round}`);
    times.push(result);
    for (const { seen } of [ring, card]) {
      assert.equal(seen.covers.length, round);
      const covers = seen.covers[round - 1];
      // The answer may still be on its way when the hook returned on the other page's.
      const deadline = Date.now() + kWait;
      while (seen.masked.length < round && Date.now() < deadline) await new Promise((r) => setTimeout(r, 5));
      assert.equal(seen.masked.length, round);
      const masked = seen.masked[round - 1];
      assert.equal(Number(masked.seq), covers.seq, "the answer names the covers' number");
      assert.ok(masked.at >= covers.at, "masked comes after covers");
    }
  }
  assert.deepEqual([...ring.errors, ...card.errors], []);
  const answered = times.map((t) => t.ms).sort((a, b) => a - b);
  const gaps = [ring, card].map(({ seen }) => seen.masked.map((m, i) => (m.at - seen.covers[i].at).toFixed(1)));
  console.log(`mask hook on the answers: ${answered.map((t) => t.toFixed(1)).join(", ")} ms ` +
    `(median ${answered[Math.floor(answered.length / 2)].toFixed(1)}); ` +
    `covers to masked, ring: ${gaps[0].join(", ")} ms, card: ${gaps[1].join(", ")} ms`);
});
