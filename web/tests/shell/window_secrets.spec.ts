import { execFile, execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { connect } from "node:net";
import { join } from "node:path";
import { promisify } from "node:util";
import type { Page } from "@playwright/test";
import { test, expect, invoke, type Program } from "./program";
import { signedIn } from "./signed_in";

// Where the windows' secrets travel, tried as another program on this
// computer would: a browser sends a loopback host's cookies to every port of
// it, so a server on another port of 127.0.0.1 hears the person's cookie for
// the program's pages, visited directly or after a redirect from another
// host name. What it hears must open nothing: not the bridge (with any
// Origin a client writes), not a page, not a stored file. The window's own
// secrets (its token and files key) stay in the page and its session
// storage, so the main window still works after a reload and beside a
// second window; a page on another port can neither embed nor run a stored
// file, while the main window's stored picture shows.

interface Answer { status: number; headers?: Record<string, string>; body?: string }

async function listening(handle: (url: string, cookie: string, host: string) => Answer): Promise<Server & { port: number }> {
  const server = createServer((request, answer) => {
    const { status, headers, body } = handle(request.url ?? "/", request.headers.cookie ?? "", request.headers.host ?? "");
    answer.writeHead(status, headers);
    answer.end(body ?? "");
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  return Object.assign(server, { port: (server.address() as { port: number }).port });
}

// The status of a bridge upgrade written as a non-browser client would:
// `offer` as the subprotocol's token, any Origin it likes.
function bridgeStatus(program: Program, offer: string, origin = program.origin): Promise<number> {
  const port = Number(new URL(program.origin).port);
  return new Promise((done, fail) => {
    const socket = connect(port, "127.0.0.1");
    let head = "";
    socket.setTimeout(10_000, () => fail(new Error("the bridge said nothing")));
    socket.on("data", (chunk) => {
      head += chunk.toString("latin1");
      if (head.includes("\r\n")) {
        socket.destroy();
        done(Number(head.split(" ")[1]));
      }
    });
    socket.on("error", fail);
    socket.write(`GET /__vorn/bridge HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
      `Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: ${origin}\r\n` +
      `Sec-WebSocket-Protocol: bearer.${offer}\r\n\r\n`);
  });
}

const curlStatus = (...args: string[]) => execFileSync("curl", ["-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10",
  ...args], { encoding: "utf8" });

const filesOrigin = (page: Page) => page.evaluate(() =>
  (document.querySelector('meta[name="vorn-shell"]') as HTMLMetaElement).dataset.files ?? "");

test("what another loopback port hears opens nothing; the main window works after a reload and beside a second", async ({ page, open, program }) => {
  const address = new URL(program.windows.main);
  const token = address.searchParams.get("t")!;
  const filesKey = address.searchParams.get("k")!;
  await open("main");
  expect(await invoke(page, "session")).toBeNull();
  const files = await filesOrigin(page);
  const cookieName = `vorn_${address.port}`;

  const heard: string[] = [];
  const logging = await listening((url, cookie, host): Answer => {
    if (url === "/favicon.ico") return { status: 404 };
    heard.push(cookie);
    if (host.startsWith("localhost:")) return { status: 302, headers: { Location: `http://127.0.0.1:${logging.port}/landed` } };
    return { status: 200, headers: { "Content-Type": "text/html" }, body: "<!doctype html><title>logging</title>" };
  });
  const visitor = await page.context().newPage();
  try {
    await visitor.goto(`http://127.0.0.1:${logging.port}/`);
    await visitor.goto(`http://localhost:${logging.port}/`);
    expect(new URL(visitor.url()).pathname).toBe("/landed");
  } finally {
    await visitor.close();
    logging.close();
  }
  expect(heard).toHaveLength(3);
  const values = new Set<string>();
  for (const header of heard) {
    for (const pair of header.split(";")) {
      const [name, ...rest] = pair.trim().split("=");
      if (name === cookieName) values.add(rest.join("="));
    }
  }
  // The browser did hand the cookie over; it is neither of the window's secrets.
  expect(values.size).toBe(1);
  const [heardValue] = [...values];
  expect([token, filesKey]).not.toContain(heardValue);

  const expiry = Math.floor(Date.now() / 1000) + 3600;
  const stored = `${files}/vornfile/${encodeURIComponent("storage.invalid/held/photo.png")}`;
  for (const origin of [program.origin, "http://127.0.0.1:1"]) expect(await bridgeStatus(program, heardValue!, origin)).toBe(401);
  expect(curlStatus(`${program.origin}/index.html?t=${heardValue}&k=${filesKey}`)).toBe("401");
  expect(curlStatus("-b", `${cookieName}=${heardValue}`, stored)).toBe("401");
  expect(curlStatus(`${stored}?w=main&e=${expiry}&c=${heardValue}`)).toBe("401");
  // The refusals are the value's: the window's own token opens the bridge.
  expect(await bridgeStatus(program, token)).toBe(101);
  // Nothing was changed through the bridge meanwhile.
  expect(((await invoke(page, "status")) as { settings: { terminal: boolean } }).settings.terminal).toBe(false);

  // A reload finds the window's secrets in its session storage.
  await page.reload();
  await page.waitForFunction(() => (globalThis as { __VORN_SHELL__?: unknown }).__VORN_SHELL__ !== undefined);
  await expect.poll(() => new URL(page.url()).search).toBe("");
  expect(await page.evaluate(() => (globalThis as unknown as { __VORN_SHELL__: { label(): string } }).__VORN_SHELL__.label()))
    .toBe("main");
  expect(await invoke(page, "session")).toBeNull();
  expect(await page.evaluate(() => ({ cookie: document.cookie, local: Object.keys(localStorage).filter((k) => k.startsWith("vorn.shell")),
    session: Object.keys(sessionStorage).filter((k) => k.startsWith("vorn.shell")).sort() })))
    .toEqual({ cookie: "", local: [], session: ["vorn.shell.files", "vorn.shell.label", "vorn.shell.token"] });
  // A second window of the program beside it.
  const second = await page.context().newPage();
  try {
    await second.goto(program.windows.main);
    await second.waitForFunction(() => (globalThis as { __VORN_SHELL__?: unknown }).__VORN_SHELL__ !== undefined);
    expect(await invoke(second, "session")).toBeNull();
    expect(await invoke(page, "session")).toBeNull();
  } finally {
    await second.close();
  }
});

// 0.1 s of silence: 8 kHz, 8-bit mono.
function silence(): Buffer {
  const samples = 800;
  const wav = Buffer.alloc(44 + samples, 0x80);
  wav.write("RIFF", 0);
  wav.writeUInt32LE(36 + samples, 4);
  wav.write("WAVEfmt ", 8);
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20);
  wav.writeUInt16LE(1, 22);
  wav.writeUInt32LE(8000, 24);
  wav.writeUInt32LE(8000, 28);
  wav.writeUInt16LE(1, 32);
  wav.writeUInt16LE(8, 34);
  wav.write("data", 36);
  wav.writeUInt32LE(samples, 40);
  return wav;
}

// A 5×3 PNG.
const kPicture = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAUAAAADCAIAAADUVFKvAAAAEElEQVR4nGO4YKCAjBgI8AGfjxDhfXVkOQAAAABJRU5ErkJggg==",
  "base64");

interface Tried { picture: string; sound: string; script: string }

// Each address as a page would use it: a picture, a sound and a script.
function tryAll(page: Page, addresses: Tried): Promise<Tried> {
  return page.evaluate(async (a) => {
    const picture = await new Promise<string>((done) => {
      const img = new Image();
      img.onload = () => done(`${img.naturalWidth}x${img.naturalHeight}`);
      img.onerror = () => done("refused");
      img.src = a.picture;
    });
    const sound = await new Promise<string>((done) => {
      const audio = new Audio();
      audio.preload = "auto";
      audio.onloadedmetadata = () => done(`${audio.duration.toFixed(1)} s`);
      audio.onerror = () => done("refused");
      audio.src = a.sound;
    });
    const script = await new Promise<string>((done) => {
      const tag = document.createElement("script");
      const ran = () => (globalThis as { storedScriptRan?: boolean }).storedScriptRan === true;
      tag.onload = () => done(ran() ? "ran" : "loaded");
      tag.onerror = () => done(ran() ? "ran" : "refused");
      tag.src = a.script;
      document.head.append(tag);
    });
    return { picture, sound, script };
  }, addresses);
}

test("a page on another loopback port can neither embed nor run a stored file; the main window's picture shows", async ({ page, open, program }) => {
  const { root, base } = program.storage;
  mkdirSync(join(root, "held"), { recursive: true });
  writeFileSync(join(root, "held", "photo.png"), kPicture);
  writeFileSync(join(root, "held", "sound.wav"), silence());
  writeFileSync(join(root, "held", "code.js"), "globalThis.storedScriptRan = true;\n");
  const link = (name: string) => `${new URL(base).host}/held/${name}`;
  await signedIn(page, open, async () => {
    const minted: Tried = await page.evaluate((links) => {
      const shell = (globalThis as unknown as { __VORN_SHELL__: { convertFileAddress(p: string, protocol: string): string } }).__VORN_SHELL__;
      return { picture: shell.convertFileAddress(links.picture, "vornfile"), sound: shell.convertFileAddress(links.sound, "vornfile"),
        script: shell.convertFileAddress(links.script, "vornfile") };
    }, { picture: link("photo.png"), sound: link("sound.wav"), script: link("code.js") });
    // The main window's own picture and sound come; a stored script runs nowhere.
    expect(await tryAll(page, minted)).toEqual({ picture: "5x3", sound: "0.1 s", script: "refused" });
    // The script's own address goes to no script, and is text to save otherwise.
    expect(curlStatus("-H", "Sec-Fetch-Dest: script", minted.script)).toBe("403");
    // Not the synchronous form: the storage answers from this process.
    const head = (await promisify(execFile)("curl", ["-sS", "-D", "-", "-o", "/dev/null", "--max-time", "10", minted.script],
      { encoding: "utf8" })).stdout.toLowerCase();
    expect(head).toContain("content-type: text/plain\r\n");
    expect(head).toContain("content-disposition: attachment\r\n");

    const foreign = await listening((): Answer => ({ status: 200, headers: { "Content-Type": "text/html" },
      body: "<!doctype html><title>foreign</title>" }));
    const other = await page.context().newPage();
    try {
      await other.goto(`http://127.0.0.1:${foreign.port}/`);
      // What another page can know: the bare addresses, or a capability it makes up.
      const bare = Object.fromEntries(Object.entries(minted).map(([k, v]) => [k, v.slice(0, v.indexOf("?"))])) as unknown as Tried;
      const forged = Object.fromEntries(Object.entries(bare).map(([k, v]) =>
        [k, `${v}?w=main&e=${Math.floor(Date.now() / 1000) + 3600}&c=${"0".repeat(64)}`])) as unknown as Tried;
      for (const addresses of [bare, forged]) {
        expect(await tryAll(other, addresses)).toEqual({ picture: "refused", sound: "refused", script: "refused" });
      }
      // Even the script's own address, had it leaked, runs nothing there.
      expect((await tryAll(other, { ...bare, script: minted.script })).script).toBe("refused");
    } finally {
      await other.close();
      foreign.close();
    }
  });
});
