// The page host in Debian's headless Chromium: the five windows' pages over
// the fixture front end, the page interface and its bridge, the content
// policies, the payment frame's sandbox, the files origin, and pages of
// another loopback server trying to reach the host.
//   node check_page_host.mjs PAGE-HOST-PEER
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createServer } from "node:http";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";
import { chromium } from "playwright-core";
import { chromiumArgs, chromiumPath } from "./chromium.mjs";

const peerPath = process.argv[2];
const kLabels = ["main", "card", "ring", "aura", "tray"];
const kWait = 10_000;

let peer;
let lines;
let host;
let browser;
let context;

function nextLine() {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the peer said nothing")), kWait);
    lines.once("line", (line) => {
      clearTimeout(timer);
      resolve(JSON.parse(line));
    });
  });
}

async function backendEmit(event, to, payload) {
  peer.stdin.write(JSON.stringify({ emit: event, to, payload }) + "\n");
  assert.deepEqual(await nextLine(), { sent: true });
}

before(async () => {
  peer = spawn(peerPath, [], { stdio: ["pipe", "pipe", "inherit"] });
  lines = createInterface({ input: peer.stdout });
  host = await nextLine();
  browser = await chromium.launch({
    executablePath: chromiumPath,
    // The host is reached by its address, the one name resolved.
    args: chromiumArgs({ hosts: { "127.0.0.1": "127.0.0.1" } }),
    timeout: kWait,
  });
  context = await browser.newContext();
  context.setDefaultTimeout(kWait);
});

after(async () => {
  await browser?.close();
  peer?.stdin.end();
  await new Promise((resolve) => (peer.exitCode !== null ? resolve() : peer.once("exit", resolve)));
});

async function openWindow(label, address = host.windows[label]) {
  const page = await context.newPage();
  const requests = [];
  page.on("request", (request) => requests.push(request.url()));
  await page.goto(address);
  await page.waitForFunction(() => document.getElementById("root")?.dataset.ready === "yes");
  return { page, requests };
}

// Listens in the page through the interface the way the pages' bridge does;
// heard envelopes collect in window.heard.
async function listenIn(page, event) {
  return page.evaluate(async (name) => {
    const shell = globalThis.__VORN_SHELL__;
    globalThis.heard ??= [];
    const handler = shell.registerCallback((envelope) => globalThis.heard.push(envelope), false);
    return shell.invoke("plugin:event|listen", { event: name, target: { kind: "any" }, handler });
  }, event);
}

const heard = (page) => page.evaluate(() => globalThis.heard ?? []);

test("each window's address gives a page of its own label, loading only rows of the table", async () => {
  const base = `http://127.0.0.1:${host.port}`;
  const table = new Set(["/index.html", "/card.html", "/ring.html", "/aura.html", "/tray.html", "/assets/page.js",
    "/assets/page.css", "/assets/fixture.woff2", "/__vorn/shell.js"]);
  for (const label of kLabels) {
    const { page, requests } = await openWindow(label);
    assert.equal(await page.textContent("#root"), label);
    assert.equal(await page.evaluate(() => globalThis.__VORN_SHELL__.label()), label);
    // The token is gone from the address bar once the page has loaded.
    assert.equal(new URL(page.url()).search, "");
    for (const url of requests) {
      const parsed = new URL(url);
      assert.equal(parsed.origin, base, url);
      assert.ok(table.has(parsed.pathname), url);
    }
    await page.close();
  }
  // Ring's token opening main's page makes a ring page.
  const { page } = await openWindow("ring", `${base}/index.html?t=${host.tokens.ring}`);
  assert.equal(await page.textContent("#root"), "ring");
  assert.deepEqual(await page.evaluate(() => globalThis.__VORN_SHELL__.invoke("echo", { label: "main" })),
    { label: "ring", args: { label: "main" } });
  // The interface cannot be replaced by the page.
  assert.equal(await page.evaluate(() => {
    try { globalThis.__VORN_SHELL__ = null; } catch { /* strict mode */ }
    return typeof globalThis.__VORN_SHELL__.invoke;
  }), "function");
  await page.close();
});

test("invoke answers once with the value or the error; events go where they are sent", async () => {
  const main = (await openWindow("main")).page;
  const ring = (await openWindow("ring")).page;
  const aura = (await openWindow("aura")).page;
  assert.deepEqual(await main.evaluate(() => globalThis.__VORN_SHELL__.invoke("echo")), { label: "main", args: {} });
  assert.equal(await main.evaluate(() => globalThis.__VORN_SHELL__.invoke("nothing").catch((e) => `rejected: ${e}`)),
    "rejected: Command nothing not found");
  assert.equal(await aura.evaluate(() => globalThis.__VORN_SHELL__
    .invoke("plugin:event|emit_to", { target: "ring", event: "x", payload: null }).catch((e) => `rejected: ${e}`)),
  "rejected: Command plugin:event|emit_to not allowed by ACL");

  const mainId = await listenIn(main, "masked");
  const ringId = await listenIn(ring, "covers");
  const auraId = await listenIn(aura, "covers");
  await listenIn(ring, "masked");
  // A page's emit reaches the backend and every page.
  await ring.evaluate(() => globalThis.__VORN_SHELL__.invoke("plugin:event|emit", { event: "masked", payload: 7 }));
  await main.waitForFunction(() => (globalThis.heard ?? []).length === 1);
  assert.deepEqual(await heard(main), [{ event: "masked", id: mainId, payload: 7 }]);
  // Emit-to "ring" reaches only ring.
  await main.evaluate(() => globalThis.__VORN_SHELL__
    .invoke("plugin:event|emit_to", { target: "ring", event: "covers", payload: { seq: 1 } }));
  // A backend emit reaches a page listener as {event, id, payload}.
  await backendEmit("covers", "aura", { seq: 2 });
  await ring.waitForFunction(() => globalThis.heard.length === 2);
  await aura.waitForFunction(() => globalThis.heard.length === 1);
  const ringHeard = await heard(ring);
  assert.deepEqual(ringHeard.map((e) => e.event).sort(), ["covers", "masked"]);
  assert.deepEqual(ringHeard.find((e) => e.event === "covers"), { event: "covers", id: ringId, payload: { seq: 1 } });
  assert.deepEqual(await heard(aura), [{ event: "covers", id: auraId, payload: { seq: 2 } }]);
  const backend = await main.evaluate(() => globalThis.__VORN_SHELL__.invoke("backend_events"));
  assert.deepEqual(backend, [
    { from: "ring", to: null, event: "masked", payload: 7 },
    { from: "main", to: "ring", event: "covers", payload: { seq: 1 } },
  ]);
  // A bytes payload arrives as bytes.
  assert.equal(await main.evaluate(() => globalThis.__VORN_SHELL__
    .invoke("plugin:event|emit", new Uint8Array([1, 2])).catch((e) => String(e).includes("bytes payload"))), true);
  for (const page of [main, ring, aura]) await page.close();
});

test("the content policy: a module served as text runs nothing, an inline script is blocked", async () => {
  const base = `http://127.0.0.1:${host.port}`;
  const page = await context.newPage();
  await page.goto(`${base}/control.html?t=${host.tokens.main}`);
  await page.waitForLoadState("load");
  assert.equal(await page.textContent("#root"), "");
  await page.goto(`${base}/inline.html`);
  await page.waitForFunction(() => document.getElementById("root")?.dataset.ready === "yes");
  assert.equal(await page.textContent("#inline"), "");
  await page.close();
});

test("the payment frame reaches neither the cookie nor the bridge", async () => {
  const { page } = await openWindow("main");
  // The frame's own script (served to its opaque origin without the cookie)
  // runs and reports what it could reach.
  const own = await page.evaluate(() => new Promise((resolve, reject) => {
    const frame = document.createElement("iframe");
    addEventListener("message", (m) => { if (m.source === frame.contentWindow) resolve(m.data); });
    setTimeout(() => reject(new Error("the frame's own script sent nothing")), 5000);
    frame.src = "/payment.html";
    document.body.append(frame);
  }));
  assert.deepEqual(own, { cookie: "threw", shell: "undefined", origin: "null", ws: "refused" });
  const frame = page.frames().find((f) => f.url().endsWith("/payment.html"));
  assert.ok(frame);
  const report = await frame.evaluate(() => new Promise((resolve) => {
    const out = { origin: String(globalThis.origin), shell: typeof globalThis.__VORN_SHELL__ };
    try { out.cookie = document.cookie; } catch { out.cookie = "refused"; }
    const ws = new WebSocket(`ws://${location.host}/__vorn/bridge`, ["bearer.none"]);
    ws.onopen = () => resolve({ ...out, ws: "open" });
    ws.onerror = () => resolve({ ...out, ws: "refused" });
  }));
  assert.deepEqual(report, { origin: "null", shell: "undefined", cookie: "refused", ws: "refused" });
  await page.close();
});

test("a stored HTML file of the files origin runs no script", async () => {
  const { page } = await openWindow("main");
  const address = await page.evaluate(() => globalThis.__VORN_SHELL__.convertFileAddress("/home/me/a.html", "vornfile"));
  assert.equal(address, `http://127.0.0.1:${host.files_port}/vornfile/%2Fhome%2Fme%2Fa.html`);
  const messages = await page.evaluate((src) => new Promise((resolve) => {
    const got = [];
    addEventListener("message", (m) => got.push(m.data));
    const frame = document.createElement("iframe");
    frame.src = src;
    frame.addEventListener("load", () => setTimeout(() => resolve(got), 200));
    document.body.append(frame);
  }), address);
  assert.deepEqual(messages, []);
  const image = await page.evaluate((src) => new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(`${img.naturalWidth}x${img.naturalHeight}`);
    img.onerror = () => resolve("failed");
    img.src = src;
  }), await page.evaluate(() => globalThis.__VORN_SHELL__.convertFileAddress("/home/me/a.png", "vornfile")));
  assert.equal(image, "1x1");
  const direct = await context.newPage();
  await direct.goto(address);
  assert.equal(await direct.textContent("#out"), "stored");
  await direct.close();
  await page.close();
});

test("a page of another loopback server reaches neither the pages nor the bridge", async () => {
  // The browser holds the cookie: a window was opened in this context.
  const { page: window } = await openWindow("main");
  const foreign = createServer((request, answer) => {
    answer.writeHead(200, { "Content-Type": "text/html" });
    answer.end("<!doctype html><title>foreign</title>");
  });
  await new Promise((resolve) => foreign.listen(0, "127.0.0.1", resolve));
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${foreign.address().port}/`);
  const ours = `127.0.0.1:${host.port}`;
  const result = await page.evaluate(async ({ ours, tokens }) => {
    const out = {};
    try {
      await fetch(`http://${ours}/index.html`, { credentials: "include" });
      out.cors = "read";
    } catch { out.cors = "failed"; }
    try {
      const answer = await fetch(`http://${ours}/assets/page.js`, { credentials: "include", mode: "no-cors" });
      out.noCors = answer.type;
    } catch { out.noCors = "failed"; }
    out.ws = await new Promise((resolve) => {
      const ws = new WebSocket(`ws://${ours}/__vorn/bridge`, [`bearer.${tokens.main}`]);
      ws.onopen = () => resolve("open");
      ws.onerror = () => resolve("refused");
    });
    return out;
  }, { ours, tokens: host.tokens });
  // Even holding the right token, the foreign Origin is refused.
  assert.deepEqual(result, { cors: "failed", noCors: "opaque", ws: "refused" });
  await page.close();
  await window.close();
  foreign.close();
});

test("the program's own front end loads in each window from the table alone", async (t) => {
  const built = spawn(peerPath, ["built"], { stdio: ["pipe", "pipe", "inherit"] });
  const builtLines = createInterface({ input: built.stdout });
  const info = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the peer said nothing")), kWait);
    builtLines.once("line", (line) => { clearTimeout(timer); resolve(JSON.parse(line)); });
  });
  try {
    if (info.rows.includes("/control.html")) {
      t.skip("no built front end (scripts/web.sh build) was embedded");
      return;
    }
    const base = `http://127.0.0.1:${info.port}`;
    const rows = new Set(info.rows);
    const own = await browser.newContext();
    own.setDefaultTimeout(kWait);
    for (const label of kLabels) {
      const page = await own.newPage();
      const requests = [];
      const failed = [];
      page.on("request", (request) => requests.push(request.url()));
      page.on("requestfailed", (request) => failed.push(request.url()));
      const refused = [];
      page.on("console", (message) => {
        if (message.text().includes("Content Security Policy")) refused.push(message.text());
      });
      await page.goto(info.windows[label]);
      await page.waitForLoadState("load");
      assert.equal(await page.evaluate(() => globalThis.__VORN_SHELL__.label()), label);
      for (const url of requests) {
        if (url.startsWith("data:")) continue;
        const parsed = new URL(url);
        if (parsed.protocol === "ws:") continue;
        assert.equal(parsed.origin, base, `${label}: ${url}`);
        assert.ok(rows.has(parsed.pathname) || parsed.pathname === "/__vorn/shell.js", `${label}: ${url}`);
      }
      assert.deepEqual(failed, [], label);
      assert.deepEqual(refused, [], label);
      await page.close();
    }
    // The main window's script renders.
    const main = await own.newPage();
    await main.goto(info.windows.main);
    await main.waitForFunction(() => (document.getElementById("root")?.childElementCount ?? 0) > 0);
    await main.close();
    await own.close();
  } finally {
    built.stdin.end();
    await new Promise((resolve) => (built.exitCode !== null ? resolve() : built.once("exit", resolve)));
  }
});

test("curl's requests without the token, with a foreign Host or an unnormalised path are refused", async () => {
  const { execFileSync } = await import("node:child_process");
  const base = `http://127.0.0.1:${host.port}`;
  const cookie = `${host.cookie}=${host.tokens.main}`;
  const code = (...args) => execFileSync("curl", ["-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "5",
    ...args], { encoding: "utf8" });
  assert.equal(code(`${base}/index.html`), "401");
  assert.equal(code(`${base}/index.html?t=${"0".repeat(64)}`), "401");
  assert.equal(code("-H", "Host: example.test", `${base}/index.html?t=${host.tokens.main}`), "401");
  assert.equal(code("--path-as-is", "-b", cookie, `${base}/assets/../index.html`), "400");
  assert.equal(code("-b", cookie, "-H", "Sec-Fetch-Site: same-site", `${base}/assets/page.js`), "401");
  assert.equal(code("-b", cookie, `${base}/assets/page.js`), "200");
  assert.equal(code(`${base}/index.html?t=${host.tokens.tray}`), "200");
});
