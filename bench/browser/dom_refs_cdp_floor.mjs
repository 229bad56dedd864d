// The browser's own time for what browser_dom_refs_chromium_bench times: a
// Node client on a raw WebSocket (no protocol library) sends the commands a
// dom_refs_v1 snapshot sends (a new page session with "Page.enable", the
// pierced full-depth document, the frame tree, auto-attach on and off) on a
// page of 10,000 buttons, and the bare document on one session; each timed
// alone, 15 times, with JSON.parse of the reply inside the time. Prints min,
// median and max in ms.
//
//   node bench/browser/dom_refs_cdp_floor.mjs [buttons]
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createRequire } from "node:module";
import { chromiumArgs, chromiumPath } from "../../tests/peers/chromium.mjs";

const require = createRequire(new URL("../../tests/peers/package.json", import.meta.url));
const WebSocket = require("ws");

const buttons = Number(process.argv[2] ?? 10000);
const profile = mkdtempSync(join(tmpdir(), "zor-dom-refs-floor-"));
const child = spawn(chromiumPath, ["--headless=new", "--remote-debugging-port=0", `--user-data-dir=${profile}`,
  ...chromiumArgs({}), "about:blank"], { stdio: "ignore" });
try {
  let endpoint;
  for (let i = 0; i < 1500 && !endpoint; i++) {
    try {
      const [port, path] = readFileSync(join(profile, "DevToolsActivePort"), "utf8").split("\n");
      if (path?.startsWith("/")) endpoint = `ws://127.0.0.1:${port.trim()}${path.trim()}`;
    } catch {}
    if (!endpoint) await new Promise((resolve) => setTimeout(resolve, 20));
  }
  if (!endpoint) throw new Error("Chromium did not write its DevTools port");
  const socket = new WebSocket(endpoint, { perMessageDeflate: false, maxPayload: 1 << 30 });
  await new Promise((resolve, reject) => { socket.on("open", resolve); socket.on("error", reject); });
  let next = 1;
  const pending = new Map();
  socket.on("message", (data) => {
    const message = JSON.parse(data.toString());
    if (pending.has(message.id)) {
      pending.get(message.id)(message);
      pending.delete(message.id);
    }
  });
  const send = (method, params = {}, sessionId) => new Promise((resolve) => {
    const id = next++;
    pending.set(id, resolve);
    socket.send(JSON.stringify({ id, method, params, sessionId }));
  });
  const { targetInfos } = (await send("Target.getTargets")).result;
  const targetId = targetInfos.find((t) => t.type === "page").targetId;
  const attach = async () => {
    const { sessionId } = (await send("Target.attachToTarget", { targetId, flatten: true })).result;
    await send("Page.enable", {}, sessionId);
    return sessionId;
  };
  const page = await attach();
  await send("Runtime.evaluate", { expression: `document.body.innerHTML = ''; for (let i = 0; i < ${buttons}; ++i) {
    const b = document.createElement('button'); b.id = 'b' + i; b.textContent = i; document.body.appendChild(b); }` }, page);

  const report = async (label, once) => {
    const times = [];
    for (let i = 0; i < 15; i++) {
      const start = performance.now();
      await once();
      times.push(performance.now() - start);
    }
    times.sort((a, b) => a - b);
    console.log(`${label}: min ${times[0].toFixed(1)} median ${times[7].toFixed(1)} max ${times[14].toFixed(1)} ms`);
  };
  const full = { depth: -1, pierce: true };
  const autoAttach = (on) => ({ autoAttach: on, waitForDebuggerOnStart: false, flatten: true });
  await report(`snapshot's commands, ${buttons} buttons`, async () => {
    const session = await attach();
    await send("DOM.getDocument", full, session);
    await send("Page.getFrameTree", {}, session);
    await send("Target.setAutoAttach", autoAttach(true), session);
    await send("Target.setAutoAttach", autoAttach(false), session);
    await send("DOM.disable", {}, session);
  });
  await report(`bare DOM.getDocument, ${buttons} buttons`, () => send("DOM.getDocument", full, page));
  socket.close();
} finally {
  const exited = new Promise((resolve) => child.once("exit", resolve));
  child.kill();
  await exited;
  rmSync(profile, { recursive: true, force: true });
}
