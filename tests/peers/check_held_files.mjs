// The held files through the page host's files origin, seen by curl and by
// Debian's headless Chromium: ranges, conditional answers, the headers that
// reach a page, the refusals' texts, a picture and a video behind a
// `vornfile` address, the video's range requests as the storage kept them.
//   node check_held_files.mjs HELD-FILES-PEER
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { createHmac } from "node:crypto";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";
import { chromium } from "playwright-core";
import { chromiumArgs, chromiumPath } from "./chromium.mjs";

const peerPath = process.argv[2];
const kWait = 15_000;

let folder;
let peer;
let lines;
let host;
let browser;
const bytes = Buffer.alloc(1000, 0);
for (let i = 0; i < bytes.length; i += 1) bytes[i] = (i * 37) % 256;

function nextLine() {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the peer said nothing")), kWait);
    lines.once("line", (line) => {
      clearTimeout(timer);
      resolve(JSON.parse(line));
    });
  });
}

async function ask(command) {
  peer.stdin.write(`${JSON.stringify(command)}\n`);
  return nextLine();
}

// The files origin's address of a storage path, as the pages' fileSrc
// makes it, without its capability.
function bareAddressOf(path, port = host.storage_port) {
  return `http://127.0.0.1:${host.files_port}/vornfile/${encodeURIComponent(`127.0.0.1:${port}${path}`)}`;
}

// A files-origin address with main's capability, its MAC made with Node's HMAC.
function withCapability(bare, expiry = Math.floor(Date.now() / 1000) + 3600) {
  const where = bare.slice(`http://127.0.0.1:${host.files_port}`.length);
  const mac = createHmac("sha256", host.files_key).update(`main\n${where}\n${expiry}`).digest("hex");
  return `${bare}?w=main&e=${expiry}&c=${mac}`;
}

const addressOf = (path, port = host.storage_port) => withCapability(bareAddressOf(path, port));

// curl with the window's asset cookie: {status, headers: [[name, value]], body}.
function curl(address, headers = []) {
  const out = join(folder, "curl-body");
  // curl leaves the file alone for an empty body.
  writeFileSync(out, "");
  const args = ["-s", "-D", "-", "-o", out, "--max-time", "20", "-H", `cookie: ${host.cookie}`];
  for (const header of headers) args.push("-H", header);
  args.push(address);
  const head = execFileSync("curl", args, { encoding: "latin1" });
  const [statusLine, ...rest] = head.trim().split("\r\n");
  const fields = rest.filter((l) => l.includes(":")).map((l) => {
    const at = l.indexOf(":");
    return [l.slice(0, at).toLowerCase(), l.slice(at + 1).trim()];
  });
  const body = execFileSync("cat", [out]);
  return { status: Number(statusLine.split(" ")[1]), headers: fields, body };
}

const field = (answer, name) => answer.headers.find(([n]) => n === name)?.[1];

before(async () => {
  folder = mkdtempSync(join(tmpdir(), "zor-held-check-"));
  const storage = join(folder, "storage");
  mkdirSync(join(storage, "media"), { recursive: true });
  mkdirSync(join(storage, "other"), { recursive: true });
  writeFileSync(join(storage, "media", "a.bin"), bytes);
  writeFileSync(join(storage, "other", "x.txt"), "outside");
  execFileSync("convert", ["-size", "32x24", "xc:#3366cc", join(storage, "media", "photo.png")]);
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-t", "3",
    "-c:v", "libvpx", "-b:v", "200k", join(storage, "media", "clip.webm")]);
  peer = spawn(peerPath, [storage], { stdio: ["pipe", "pipe", "inherit"] });
  lines = createInterface({ input: peer.stdout });
  host = await nextLine();
  browser = await chromium.launch({
    executablePath: chromiumPath,
    args: chromiumArgs({ hosts: { "127.0.0.1": "127.0.0.1" } }),
    timeout: kWait,
  });
});

after(async () => {
  await browser?.close();
  peer?.stdin.end();
  if (peer) await new Promise((resolve) => (peer.exitCode !== null ? resolve() : peer.once("exit", resolve)));
  if (folder) rmSync(folder, { recursive: true, force: true });
});

test("curl: a range, a matching etag, and only the storage's listed headers", async () => {
  const whole = curl(addressOf("/media/a.bin"));
  assert.equal(whole.status, 200);
  assert.deepEqual(whole.body, bytes);
  // The storage's own set-cookie and access-control-allow-origin stay behind.
  assert.equal(field(whole, "set-cookie"), undefined);
  assert.equal(field(whole, "access-control-allow-origin"), undefined);
  const storageNames = ["content-type", "content-length", "content-range", "accept-ranges", "cache-control", "etag",
    "last-modified", "content-disposition"];
  const passed = whole.headers.map(([n]) => n).filter((n) => storageNames.includes(n));
  assert.deepEqual(passed, ["content-type", "content-length", "accept-ranges", "cache-control", "etag",
    "last-modified"]);
  assert.equal(field(whole, "cache-control"), "public, max-age=0");

  const range = curl(addressOf("/media/a.bin"), ["range: bytes=0-99"]);
  assert.equal(range.status, 206);
  assert.equal(field(range, "content-range"), "bytes 0-99/1000");
  assert.equal(field(range, "content-length"), "100");
  assert.deepEqual(range.body, bytes.subarray(0, 100));

  const same = curl(addressOf("/media/a.bin"), [`if-none-match: ${field(whole, "etag")}`]);
  assert.equal(same.status, 304);
  assert.equal(same.body.length, 0);
  assert.equal(field(same, "etag"), field(whole, "etag"));

  const past = curl(addressOf("/media/a.bin"), ["range: bytes=5000-"]);
  assert.equal(past.status, 416);
});

test("curl: the refusals' texts", async () => {
  const bad = curl(withCapability(`http://127.0.0.1:${host.files_port}/vornfile/%G1`));
  assert.equal(bad.status, 400);
  assert.equal(bad.body.toString(), "Not a file's address");
  const elsewhere = curl(addressOf("/media/a.bin", 1));
  assert.equal(elsewhere.status, 403);
  assert.equal(elsewhere.body.toString(), "Not Vorn's files");
  const outside = curl(addressOf("/other/x.txt"));
  assert.equal(outside.status, 403);
  assert.equal(outside.body.toString(), "<Error><Code>AccessDenied</Code></Error>");

  assert.deepEqual(await ask({ account: null }), { done: true });
  const signedOut = curl(addressOf("/media/a.bin"));
  assert.equal(signedOut.status, 403);
  assert.equal(signedOut.body.toString(), "No pass to the files here");
  assert.equal(field(signedOut, "content-type"), "text/plain; charset=utf-8");

  assert.deepEqual(await ask({ account: "failing" }), { done: true });
  const failing = curl(addressOf("/media/a.bin"));
  assert.equal(failing.status, 503);
  assert.equal(failing.body.toString(), "The pass to your files couldn't be fetched");
  assert.deepEqual(await ask({ account: "peer" }), { done: true });

  // Without the address's capability the files origin answers nothing of
  // it, whichever cookie comes.
  const code = (...args) => execFileSync("curl", ["-s", "-o", "/dev/null", "-w", "%{http_code}", ...args],
    { encoding: "utf8" });
  const bare = bareAddressOf("/media/a.bin");
  assert.equal(code(bare), "401");
  assert.equal(code("-H", `cookie: ${host.cookie}`, bare), "401");
  assert.equal(code("-H", `cookie: ${host.cookie.split("=")[0]}=${host.token}`, bare), "401");
  // Another file's capability, or one past its end, neither.
  const other = new URL(addressOf("/media/photo.png")).search;
  assert.equal(code(`${bare}${other}`), "401");
  assert.equal(code(withCapability(bare, Math.floor(Date.now() / 1000) - 1)), "401");
});

test("Chromium: a picture and a video behind vornfile addresses", async () => {
  await ask({ storage: true });
  const context = await browser.newContext();
  context.setDefaultTimeout(kWait);
  const page = await context.newPage();
  await page.goto(host.main);
  await page.waitForFunction(() => document.getElementById("root")?.dataset.ready === "yes");
  const convert = (link) => page.evaluate((l) => globalThis.__VORN_SHELL__.convertFileAddress(l, "vornfile"), link);
  const picture = await convert(`127.0.0.1:${host.storage_port}/media/photo.png`);
  const expiry = Number(new URL(picture).searchParams.get("e"));
  assert.equal(picture, withCapability(bareAddressOf("/media/photo.png"), expiry));
  const size = await page.evaluate((src) => new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(`${img.naturalWidth}x${img.naturalHeight}`);
    img.onerror = () => resolve("failed");
    img.src = src;
  }), picture);
  assert.equal(size, "32x24");

  const clip = await convert(`127.0.0.1:${host.storage_port}/media/clip.webm`);
  const loaded = await page.evaluate((src) => new Promise((resolve) => {
    const video = document.createElement("video");
    video.preload = "metadata";
    video.muted = true;
    video.onloadedmetadata = () => resolve({ width: video.videoWidth, duration: video.duration });
    video.onerror = () => resolve({ error: video.error?.code ?? -1 });
    video.src = src;
    document.body.append(video);
  }), clip);
  assert.equal(loaded.width, 64);
  assert.ok(loaded.duration > 2.5 && loaded.duration < 3.5, JSON.stringify(loaded));
  const { storage } = await ask({ storage: true });
  const clipRequests = storage.filter((r) => r.url === "/media/clip.webm");
  assert.ok(clipRequests.length >= 1, JSON.stringify(storage));
  assert.ok(clipRequests.some((r) => r.headers.some(([n, v]) => n === "range" && v.startsWith("bytes="))),
    JSON.stringify(clipRequests));
  // Only the signed cookie reaches the storage, never the window's secrets
  // or its asset cookie.
  for (const r of storage) {
    const cookie = r.headers.find(([n]) => n === "cookie")?.[1] ?? "";
    for (const secret of [host.cookie.split("=")[1], host.token, host.files_key]) {
      assert.ok(!cookie.includes(secret), cookie);
    }
  }
  await context.close();
});

test("Chromium: the files commands from the main window, upload_file refused from another", async () => {
  const context = await browser.newContext();
  context.setDefaultTimeout(kWait);
  const open = async (address) => {
    const page = await context.newPage();
    await page.goto(address);
    await page.waitForFunction(() => document.getElementById("root")?.dataset.ready === "yes");
    return page;
  };
  const invoke = (page, command, args) => page.evaluate(async ([c, a]) => {
    try {
      return { ok: await globalThis.__VORN_SHELL__.invoke(c, a) };
    } catch (error) {
      return { error: typeof error === "string" ? error : String(error?.message ?? error) };
    }
  }, [command, args]);
  const main = await open(host.main);
  const service = `https://127.0.0.1:${host.service_port}`;

  const saved = await invoke(main, "save_download", { url: `${service}/files/report.pdf`, name: "a/report.pdf" });
  assert.deepEqual(saved, { ok: join(host.home, "Downloads", "report.pdf") });
  assert.equal(execFileSync("cat", [saved.ok], { encoding: "utf8" }), "REPORT");
  const refusedLink = await invoke(main, "save_download", { url: "ftp://x/report.pdf", name: "report.pdf" });
  assert.deepEqual(refusedLink, { error: "That isn't a link Vorn can save from." });

  const photo = join(folder, "storage", "media", "photo.png");
  const facts = await invoke(main, "file_facts", { paths: [photo, join(folder, "missing.png")] });
  assert.equal(facts.ok.length, 1);
  assert.equal(facts.ok[0].name, "photo.png");
  assert.equal(facts.ok[0].mediaType, "image/png");
  assert.equal(facts.ok[0].thumb, `data:image/png;base64,${execFileSync("base64", ["-w0", photo], { encoding: "utf8" })}`);

  const uploaded = await invoke(main, "upload_file",
    { send: { path: photo, url: `${service}/upload/photo.png`, headers: { "x-upload": "1" } } });
  assert.deepEqual(uploaded, { ok: 201 });

  const tray = await open(host.tray);
  const refused = await invoke(tray, "upload_file", { send: { path: photo, url: `${service}/upload/photo.png` } });
  assert.deepEqual(refused, { error: "Command upload_file not allowed by ACL" });
  await context.close();
});
