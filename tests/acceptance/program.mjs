// Starts the program exactly as ./run.sh builds it, in a home folder of its
// own, on one of its two MCP roads:
//   "http"   `zor --listen 0`: reads the address and token it prints and
//            connects the MCP SDK's client to its "/mcp" route through the
//            stdio adapter;
//   "stdio"  `zor mcp`: the SDK's own StdioClientTransport starts the
//            program and speaks to it, no adapter between.
// Every wait is bounded.
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { Client, StdioClientTransport } from "../peers/mcp_client_kit.mjs";
import { within } from './within.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const adapter = join(here, "..", "peers", "mcp_stdio_post_adapter.mjs");

export const kStartLimitMs = 30_000;


// A row that needs what only the other road has (the agent's own routes,
// its token): reported as not run on this road, never as passed.
export class OtherRoadOnly extends Error {}

// How long `zor mcp` may take to end once its input ends.
export const kStdioEndLimitMs = 5_000;

// The program's session label on each road.
export const kBoundSession = { http: /^vorn-computer-\d+$/, stdio: /^mcp-stdio-\d+$/ };

// Sends `signal` to the program `pid` and waits (bounded) until it is gone.
async function endBySignal(pid, signal) {
  try {
    process.kill(pid, signal);
  } catch {
    return;
  }
  const end = Date.now() + kStartLimitMs;
  for (;;) {
    try {
      process.kill(pid, 0);
    } catch {
      return;
    }
    if (Date.now() > end) throw new Error(`the program ${pid} outlived ${signal} by ${kStartLimitMs} ms`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// `files` maps paths under the home folder to their text; `env` adds to the
// program's environment, with "{home}" replaced by the home folder; `seed`
// (an async function of the home folder) runs before the program starts.
// `home` names a home folder to use (another program's); the program then
// leaves it in place when it stops.
export async function startProgram(program, { files = {}, env = {}, road = "http", seed, home: given } = {}) {
  const home = given ?? mkdtempSync(join(tmpdir(), "zor-acceptance-"));
  const removeHome = () => {
    if (!given) rmSync(home, { recursive: true, force: true });
  };
  for (const [path, text] of Object.entries(files)) {
    const full = join(home, path);
    mkdirSync(dirname(full), { recursive: true });
    writeFileSync(full, text);
  }
  if (seed) await seed(home);
  const extra = Object.fromEntries(Object.entries(env).map(([k, v]) => [k, v.replaceAll("{home}", home)]));
  const environment = { ...process.env, HOME: home, ...extra };
  for (const name of ["ZOR_DRIVER_POLICY_FILE", "ZOR_DRIVER_MANAGED_POLICY_FILE", "ZOR_DRIVER_FAST_PATH"]) {
    if (!(name in extra)) delete environment[name];
  }
  if (road === "stdio") return startStdioProgram(resolve(program), home, environment, removeHome);
  const child = spawn(program, ["--listen", "0"], { env: environment, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  const lines = createInterface({ input: child.stdout });
  const printed = new Promise((resolve, reject) => {
    let url;
    lines.on("line", (line) => {
      const served = /serves (http:\/\/127\.0\.0\.1:\d+\/mcp)/.exec(line);
      if (served) url = served[1];
      const token = /^Bearer token: ([0-9a-f]+)$/.exec(line);
      if (token && url) resolve({ url, token: token[1] });
    });
    exited.then(({ code }) => reject(new Error(`the program ended (${code}) before it served: ${stderr}`)));
  });
  const { url, token } = await within(kStartLimitMs, printed, "the program's address and token");

  const transport = new StdioClientTransport({ command: process.execPath, args: [adapter, url, token], stderr: "inherit" });
  const client = new Client({ name: "zor-acceptance", version: "1.0.0" });
  await within(kStartLimitMs, client.connect(transport), "the MCP handshake");

  const base = url.slice(0, -"/mcp".length);
  let ended = null;
  return {
    road,
    boundSession: kBoundSession.http,
    client,
    url,
    token,
    home,
    pid: child.pid,
    stderr: () => stderr,
    // Ends the program with `signal` as a person would (SIGINT, SIGTERM,
    // SIGKILL); answers how it ended. stop() then only tidies up.
    async end(signal) {
      await endBySignal(child.pid, signal);
      ended = await within(kStartLimitMs, exited, "the program's end");
      return ended;
    },
    // A GET of one of the agent's own routes, with the token.
    async get(route) {
      const response = await within(kStartLimitMs, fetch(base + route, { headers: { authorization: `Bearer ${token}` } }), route);
      return { status: response.status, body: await response.json() };
    },
    // A POST of one of the agent's own routes with a JSON body, with the token.
    async post(route, value) {
      const response = await within(kStartLimitMs, fetch(base + route, {
        method: "POST",
        headers: { authorization: `Bearer ${token}`, "content-type": "application/json" },
        body: JSON.stringify(value),
      }), route);
      return { status: response.status, body: await response.json() };
    },
    async stop() {
      if (ended) {
        await client.close().catch(() => {});
        removeHome();
        return;
      }
      await client.close();
      child.kill("SIGTERM");
      const { code, signal } = await within(kStartLimitMs, exited, "the program's end");
      removeHome();
      if (code !== 0) throw new Error(`the program ended with ${code ?? signal}: ${stderr}`);
    },
  };
}

async function startStdioProgram(program, home, environment, removeHome) {
  const transport = new StdioClientTransport({ command: program, args: ["mcp"], env: environment, cwd: home, stderr: "pipe" });
  let stderr = "";
  transport.stderr.on("data", (chunk) => {
    stderr += chunk;
  });
  const client = new Client({ name: "zor-acceptance", version: "1.0.0" });
  try {
    await within(kStartLimitMs, client.connect(transport), "the MCP handshake over zor mcp");
  } catch (error) {
    await client.close().catch(() => {});
    throw new Error(`${error.message}: ${stderr}`);
  }
  const pid = transport.pid;
  const otherRoad = (route) => {
    throw new OtherRoadOnly(`the agent's own route ${route} is not on zor mcp`);
  };
  let ended = false;
  return {
    road: "stdio",
    boundSession: kBoundSession.stdio,
    client,
    home,
    pid,
    stderr: () => stderr,
    // Ends the program with `signal` as a person would (SIGINT, SIGTERM,
    // SIGKILL), waiting until it is gone. stop() then only tidies up.
    async end(signal) {
      await endBySignal(pid, signal);
      ended = true;
    },
    // Another `zor mcp` on the same environment and home, fed `lines`.
    exchange: (lines, options = {}) => runStdio(program, { env: environment, cwd: home, input: lines, ...options }),
    get: otherRoad,
    post: otherRoad,
    // The end of input ends the program: within kStdioEndLimitMs, by
    // itself (the transport would signal it only after 2 s), with its last
    // log line, which it writes just before it exits 0.
    async stop() {
      if (ended) {
        await client.close().catch(() => {});
        removeHome();
        return;
      }
      const started = Date.now();
      await client.close();
      const took = Date.now() - started;
      removeHome();
      let alive = true;
      try {
        process.kill(pid, 0);
      } catch {
        alive = false;
      }
      if (alive) throw new Error(`zor mcp outlived its input: ${stderr}`);
      if (took >= 2000) throw new Error(`zor mcp took ${took} ms to end after its input ended: ${stderr}`);
      if (!stderr.includes("zor mcp: end of input; stopped.")) throw new Error(`zor mcp ended without its last line: ${stderr}`);
    },
  };
}

// Runs `zor mcp` without the SDK: writes `input` (lines, each given its line
// feed, or raw bytes as a Buffer), then ends its input unless `keepOpen`
// (a function that gets the child and its answer lines so far, and ends the
// input itself). Answers its exit, its answer lines (each parsed: stdout
// must hold nothing else) and its log, within `limitMs`.
export async function runStdio(program, { env = process.env, cwd, input = [], keepOpen, limitMs = 30_000 } = {}) {
  const started = Date.now();
  const child = spawn(resolve(program), ["mcp"], { env, cwd, stdio: ["pipe", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (chunk) => {
    stderr += chunk;
  });
  const lines = [];
  const answered = [];
  let tail = "";
  child.stdout.on("data", (chunk) => {
    tail += chunk;
    let end;
    while ((end = tail.indexOf("\n")) >= 0) {
      const line = tail.slice(0, end);
      tail = tail.slice(end + 1);
      lines.push(line);
      answered.forEach((wake) => wake());
    }
  });
  const exited = new Promise((resolve) => child.once("close", (code, signal) => resolve({ code, signal })));
  child.stdin.on("error", () => {});
  const bytes = Buffer.isBuffer(input) ? input : Buffer.from(input.map((line) => line + "\n").join(""));
  child.stdin.write(bytes);
  // Waits until `count` answer lines are in (bounded).
  const linesIn = (count, ms = 10_000) => within(ms, new Promise((resolve) => {
    const check = () => {
      if (lines.length >= count) resolve(lines);
    };
    answered.push(check);
    check();
  }), `${count} answer lines`);
  if (keepOpen) {
    await keepOpen({ child, lines, linesIn, endInput: () => child.stdin.end() });
  } else {
    child.stdin.end();
  }
  let ended;
  try {
    ended = await within(limitMs, exited, "zor mcp's end");
  } catch (error) {
    child.kill("SIGKILL");
    throw new Error(`${error.message}: ${stderr}`);
  }
  if (tail !== "") throw new Error(`zor mcp wrote a line without its line feed: ${JSON.stringify(tail.slice(0, 200))}`);
  const parsed = lines.map((line) => {
    try {
      return JSON.parse(line);
    } catch {
      throw new Error(`zor mcp wrote something other than a message on stdout: ${JSON.stringify(line.slice(0, 200))}`);
    }
  });
  return { ...ended, lines, messages: parsed, stderr, ms: Date.now() - started };
}
