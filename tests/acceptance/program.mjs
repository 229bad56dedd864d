// Starts the program exactly as ./run.sh builds it (`zor --listen 0`) in a
// home folder of its own, reads the address and token it prints, and
// connects the MCP SDK's client to its "/mcp" route through the stdio
// adapter. Every wait is bounded.
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { Client, StdioClientTransport } from "../peers/mcp_client_kit.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const adapter = join(here, "..", "peers", "mcp_stdio_post_adapter.mjs");

export const kStartLimitMs = 30_000;

function within(ms, promise, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// `files` maps paths under the home folder to their text; `env` adds to the
// program's environment, with "{home}" replaced by the home folder.
export async function startProgram(program, { files = {}, env = {} } = {}) {
  const home = mkdtempSync(join(tmpdir(), "zor-acceptance-"));
  for (const [path, text] of Object.entries(files)) {
    const full = join(home, path);
    mkdirSync(dirname(full), { recursive: true });
    writeFileSync(full, text);
  }
  const extra = Object.fromEntries(Object.entries(env).map(([k, v]) => [k, v.replaceAll("{home}", home)]));
  const environment = { ...process.env, HOME: home, ...extra };
  for (const name of ["ZOR_DRIVER_POLICY_FILE", "ZOR_DRIVER_MANAGED_POLICY_FILE", "ZOR_DRIVER_FAST_PATH"]) {
    if (!(name in extra)) delete environment[name];
  }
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
  return {
    client,
    url,
    token,
    home,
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
      await client.close();
      child.kill("SIGTERM");
      const { code, signal } = await within(kStartLimitMs, exited, "the program's end");
      rmSync(home, { recursive: true, force: true });
      if (code !== 0) throw new Error(`the program ended with ${code ?? signal}: ${stderr}`);
    },
  };
}
