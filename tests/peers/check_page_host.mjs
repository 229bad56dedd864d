// The page host in Debian's headless Chromium: the five windows' pages over
// the fixture front end, the page interface and its bridge, the content
// policies, the payment frame's sandbox, the files origin and its
// capabilities (checked with Node's own HMAC), and another loopback server
// trying to reach the host with what the browser sends it.
//   node check_page_host.mjs PAGE-HOST-PEER
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHmac } from "node:crypto";
import { createServer } from "node:http";
import { connect } from "node:net";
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
    // The host is reached by its address; "localhost" only for a foreign
    // server's redirect.
    args: chromiumArgs({ hosts: { "127.0.0.1": "127.0.0.1", localhost: "127.0.0.1" } }),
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

// A window's address with another label's token and files key.
const addressWith = (label, page) =>
  `http://127.0.0.1:${host.port}/${page}?t=${host.tokens[label]}&k=${host.files_keys[label]}`;

// The capability query the files origin takes for `path` in `label`'s
// window, made with Node's HMAC.
function capabilityOf(label, path, expiry) {
  const mac = createHmac("sha256", host.files_keys[label]).update(`${label}\n${path}\n${expiry}`).digest("hex");
  return `?w=${label}&e=${expiry}&c=${mac}`;
}

// The status of a websocket upgrade to the bridge written as a non-browser
// client would: any Origin it likes, `offer` as the subprotocol.
function bridgeStatus(offer, origin = `http://127.0.0.1:${host.port}`) {
  return new Promise((resolve, reject) => {
    const socket = connect(host.port, "127.0.0.1");
    let head = "";
    socket.setTimeout(kWait, () => reject(new Error("the bridge said nothing")));
    socket.on("data", (chunk) => {
      head += chunk.toString("latin1");
      if (head.includes("\r\n")) {
        socket.destroy();
        resolve(Number(head.split(" ")[1]));
      }
    });
    socket.on("error", reject);
    socket.write(`GET /__vorn/bridge HTTP/1.1\r\nHost: 127.0.0.1:${host.port}\r\nUpgrade: websocket\r\n` +
      `Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n` +
      `Origin: ${origin}\r\nSec-WebSocket-Protocol: bearer.${offer}\r\n\r\n`);
  });
}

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
  const { page } = await openWindow("ring", addressWith("ring", "index.html"));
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
  await page.goto(addressWith("main", "control.html"));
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

test("a stored file's address carries its window's capability; a stored HTML file runs no script", async () => {
  const { page } = await openWindow("main");
  const address = await page.evaluate(() => globalThis.__VORN_SHELL__.convertFileAddress("/home/me/a.html", "vornfile"));
  const path = "/vornfile/%2Fhome%2Fme%2Fa.html";
  const expiry = Number(new URL(address).searchParams.get("e"));
  // Good for 60 to 90 minutes, on a half hour.
  const now = Date.now() / 1000;
  assert.ok(expiry % 1800 === 0 && expiry - now > 3500 && expiry - now <= 5400, address);
  assert.equal(address, `http://127.0.0.1:${host.files_port}${path}${capabilityOf("main", path, expiry)}`);
  // The same address when asked again.
  assert.equal(await page.evaluate(() => globalThis.__VORN_SHELL__.convertFileAddress("/home/me/a.html", "vornfile")),
    address);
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

// Cookies carry no port: a server on another port of 127.0.0.1 hears the
// person's cookie for the page host, visited directly or after a redirect
// from another host name. Nothing it hears opens the bridge (with any
// Origin it writes), a page, a command or a stored file.
test("what another loopback port hears from the browser opens nothing", async () => {
  const { page: window } = await openWindow("main");
  const heardCookies = [];
  const logging = createServer((request, answer) => {
    if (request.url === "/favicon.ico") {
      answer.writeHead(404);
      answer.end();
      return;
    }
    heardCookies.push(request.headers.cookie ?? "");
    if (request.headers.host.startsWith("localhost:")) {
      answer.writeHead(302, { Location: `http://127.0.0.1:${logging.address().port}/landed` });
      answer.end();
      return;
    }
    answer.writeHead(200, { "Content-Type": "text/html" });
    answer.end("<!doctype html><title>logging</title>");
  });
  await new Promise((resolve) => logging.listen(0, "127.0.0.1", resolve));
  const visitor = await context.newPage();
  await visitor.goto(`http://127.0.0.1:${logging.address().port}/`);
  await visitor.goto(`http://localhost:${logging.address().port}/`);
  assert.equal(new URL(visitor.url()).pathname, "/landed");
  await visitor.close();
  // Three requests came (the direct visit, the other name, the redirect's
  // end); whichever carried a cookie for the page host carried its asset
  // cookie alone.
  assert.equal(heardCookies.length, 3);
  const values = [];
  for (const header of heardCookies) {
    for (const pair of header.split(";")) {
      const [name, ...rest] = pair.trim().split("=");
      if (name === host.cookie) values.push(rest.join("="));
    }
  }
  assert.ok(values.length >= 1, JSON.stringify(heardCookies));
  assert.deepEqual([...new Set(values)], [host.cookie_value]);
  const secrets = [...Object.values(host.tokens), ...Object.values(host.files_keys)];
  for (const value of values) assert.ok(!secrets.includes(value), value);

  const { execFileSync } = await import("node:child_process");
  const code = (...args) => execFileSync("curl", ["-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "5",
    ...args], { encoding: "utf8" });
  const files = `http://127.0.0.1:${host.files_port}`;
  const path = "/vornfile/%2Fhome%2Fme%2Fa.png";
  const expiry = Math.floor(Date.now() / 1000) + 3600;
  for (const value of new Set(values)) {
    // As the bridge's token, from a client that writes the page host's own Origin or another.
    assert.equal(await bridgeStatus(value), 401);
    assert.equal(await bridgeStatus(value, "http://127.0.0.1:1"), 401);
    // As a window's token in a page address.
    assert.equal(code(`http://127.0.0.1:${host.port}/index.html?t=${value}&k=${host.files_keys.main}`), "401");
    // As a cookie, or a capability, for a stored file.
    assert.equal(code("-b", `${host.cookie}=${value}`, `${files}${path}`), "401");
    assert.equal(code(`${files}${path}?w=main&e=${expiry}&c=${value}`), "401");
  }
  // The right token does open the bridge, so the refusals above are the value's.
  assert.equal(await bridgeStatus(host.tokens.main), 101);
  // The cookie still opens the build's own files, and only them.
  assert.equal(code("-b", `${host.cookie}=${host.cookie_value}`, `http://127.0.0.1:${host.port}/assets/page.js`), "200");
  assert.equal(code("-b", `${host.cookie}=${host.cookie_value}`, `${files}${path}${capabilityOf("main", path, expiry)}`),
    "200");
  await window.close();
  logging.close();
});

test("a page on another loopback port can neither embed nor run a stored file", async () => {
  const { page: window } = await openWindow("main");
  const minted = await window.evaluate(() => ({
    picture: globalThis.__VORN_SHELL__.convertFileAddress("/home/me/a.png", "vornfile"),
    sound: globalThis.__VORN_SHELL__.convertFileAddress("/home/me/a.wav", "vornfile"),
    script: globalThis.__VORN_SHELL__.convertFileAddress("/home/me/a.js", "vornfile"),
  }));
  const tryAll = (page, addresses) => page.evaluate(async (a) => {
    const picture = await new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve(`${img.naturalWidth}x${img.naturalHeight}`);
      img.onerror = () => resolve("refused");
      img.src = a.picture;
    });
    const sound = await new Promise((resolve) => {
      const audio = new Audio();
      audio.preload = "auto";
      audio.onloadedmetadata = () => resolve(`${audio.duration.toFixed(1)} s`);
      audio.onerror = () => resolve("refused");
      audio.src = a.sound;
    });
    const script = await new Promise((resolve) => {
      const tag = document.createElement("script");
      tag.onload = () => resolve(globalThis.storedScriptRan ? "ran" : "loaded");
      tag.onerror = () => resolve(globalThis.storedScriptRan ? "ran" : "refused");
      tag.src = a.script;
      document.head.append(tag);
    });
    return { picture, sound, script };
  }, addresses);
  // The main window's own picture and sound show; no script runs, even there.
  assert.deepEqual(await tryAll(window, minted), { picture: "1x1", sound: "0.1 s", script: "refused" });
  const foreign = createServer((request, answer) => {
    answer.writeHead(200, { "Content-Type": "text/html" });
    answer.end("<!doctype html><title>foreign</title>");
  });
  await new Promise((resolve) => foreign.listen(0, "127.0.0.1", resolve));
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${foreign.address().port}/`);
  // The stored files' bare addresses (all another page can know), and the
  // same with a capability the page made up.
  const bare = Object.fromEntries(Object.entries(minted).map(([k, v]) => [k, v.slice(0, v.indexOf("?"))]));
  const forged = Object.fromEntries(Object.entries(bare).map(([k, v]) =>
    [k, `${v}?w=main&e=${Math.floor(Date.now() / 1000) + 3600}&c=${"0".repeat(64)}`]));
  for (const addresses of [bare, forged]) {
    assert.deepEqual(await tryAll(page, addresses), { picture: "refused", sound: "refused", script: "refused" });
  }
  // Even the script's own good address, had it leaked, is no script there.
  const leaked = await tryAll(page, { ...bare, script: minted.script });
  assert.equal(leaked.script, "refused");
  assert.equal(await page.evaluate(() => globalThis.storedScriptRan ?? false), false);
  await page.close();
  await window.close();
  foreign.close();
});

test("a window finds its secrets again after a reload, beside a second window; the cookie alone opens no bridge", async () => {
  const { page: first } = await openWindow("main");
  const second = (await openWindow("main")).page;
  const echo = (page) => page.evaluate(() => globalThis.__VORN_SHELL__.invoke("echo", { n: 1 })
    .catch((e) => `rejected: ${e}`));
  await first.reload();
  await first.waitForFunction(() => document.getElementById("root")?.dataset.ready === "yes");
  assert.equal(new URL(first.url()).search, "");
  assert.equal(await first.evaluate(() => globalThis.__VORN_SHELL__.label()), "main");
  assert.deepEqual(await echo(first), { label: "main", args: { n: 1 } });
  assert.deepEqual(await echo(second), { label: "main", args: { n: 1 } });
  // Where the secrets are kept: the window's session storage, never a
  // cookie the page can see, local storage or the markup.
  const kept = await first.evaluate(() => ({
    session: Object.keys(sessionStorage).sort(),
    local: localStorage.length,
    cookie: document.cookie,
    markup: document.documentElement.outerHTML,
  }));
  assert.deepEqual(kept.session, ["vorn.shell.files", "vorn.shell.label", "vorn.shell.token"]);
  assert.equal(kept.local, 0);
  assert.equal(kept.cookie, "");
  for (const secret of [host.tokens.main, host.files_keys.main]) assert.ok(!kept.markup.includes(secret));
  // A stored picture still shows after the reload.
  const size = await first.evaluate((src) => new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(`${img.naturalWidth}x${img.naturalHeight}`);
    img.onerror = () => resolve("refused");
    img.src = src;
  }), await first.evaluate(() => globalThis.__VORN_SHELL__.convertFileAddress("/home/me/a.png", "vornfile")));
  assert.equal(size, "1x1");
  // A new tab at the page's bare address has the cookie and nothing else.
  const bare = await context.newPage();
  await bare.goto(`http://127.0.0.1:${host.port}/index.html`);
  await bare.waitForFunction(() => document.getElementById("root")?.dataset.ready === "yes");
  assert.equal(await echo(bare), "rejected: the page bridge closed");
  for (const page of [first, second, bare]) await page.close();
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
  const cookie = `${host.cookie}=${host.cookie_value}`;
  const code = (...args) => execFileSync("curl", ["-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "5",
    ...args], { encoding: "utf8" });
  assert.equal(code(`${base}/index.html`), "401");
  assert.equal(code(`${base}/index.html?t=${"0".repeat(64)}`), "401");
  assert.equal(code("-H", "Host: example.test", `${base}/index.html?t=${host.tokens.main}`), "401");
  assert.equal(code("--path-as-is", "-b", cookie, `${base}/assets/../index.html`), "400");
  assert.equal(code("-b", cookie, "-H", "Sec-Fetch-Site: same-site", `${base}/assets/page.js`), "401");
  assert.equal(code("-b", cookie, `${base}/assets/page.js`), "200");
  assert.equal(code("-b", `${host.cookie}=${host.tokens.main}`, `${base}/assets/page.js`), "401");
  assert.equal(code(`${base}/index.html?t=${host.tokens.tray}`), "401");
  assert.equal(code(`${base}/index.html?t=${host.tokens.tray}&k=${host.files_keys.tray}`), "200");
});
