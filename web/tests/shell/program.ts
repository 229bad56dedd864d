// The shell page tests' test object: the program itself (the sanitizer build the
// test command makes, build/ci/src/zor), started once per worker with
// --listen 0 --windows-listen 0 in a scratch data folder, its service at a
// stand-in service of the worker's own (so the program's calls, which carry
// no scenario cookie, keep apart from the other worker's). The window
// addresses are read from the lines it prints; it is ended with SIGINT.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { test as base, expect, type Page } from "@playwright/test";
import { startStandInService, type StandInService } from "../service/service_stand_in";
import { startStorage, type KeptStorageRequest, type StorageFolder } from "../../../tests/peers/device_hub.mjs";

const root = resolve(fileURLToPath(new URL(".", import.meta.url)), "..", "..", "..");
export const kProgram = join(root, "build", "ci", "src", "zor");
const kStartWait = 60_000;

// The one account of every worker's stand-in: its sign-in is answered by
// the stand-in's auth paths, its session (asked with its token) by the hub.
export const kAccount = { userId: "user-1", name: "Robin", email: "robin@example.com", password: "secret-pw" };
const kAccountToken = "token-default-0";

export const kLabels = ["main", "tray", "card", "ring", "aura"] as const;
export type Label = (typeof kLabels)[number];

export interface Program {
  /** Each window's address, as printed ("http://127.0.0.1:PORT/<page>?t=<token>&k=<files key>"). */
  windows: Record<Label, string>;
  /** The page host's origin. */
  origin: string;
  /** The program's data folder (its HOME). */
  home: string;
  /** The worker's stand-in service, the program's VORN_APP_URL. */
  service: StandInService;
  /** What the program wrote to standard error so far. */
  stderr(): string;
  /** The device agent's address ("http://127.0.0.1:PORT") and its bearer token, as printed. */
  agent: { address: string; token: string };
  /** A certificate for 127.0.0.1 and its key (PEM paths), signed by the one authority the program trusts. */
  tls: { cert: string; key: string };
  /** What the simulated desktop's file dialog picks from now on (null: nothing), for every dialog until changed. */
  dialogPicks(paths: string[] | null): void;
  /**
   * The worker's file storage: HTTPS under the trusted authority, the files under `root` served only with the
   * signed cookies of `folder`, which the stand-in's files pass (`vorn.files.pass`, asked by the program's
   * held files server) hands out for the account; `base` is the pass's storage origin. Each request is kept.
   */
  storage: { root: string; base: string; folder: StorageFolder; requests: KeptStorageRequest[] };
}

/** What a file's worker program starts with; a file that sets any gets a worker (and program) of its own. */
export interface ProgramOptions {
  /** The stand-in's answers to the program's `vorn.devices.register` ({status, body}; the last repeats). */
  register?: { status: number; body: string }[];
}

// A throw-away authority and a certificate for 127.0.0.1 it signs, made with
// the openssl command in `folder`; the program trusts that authority alone
// (SSL_CERT_FILE, which its TLS set-up reads).
function testCertificates(folder: string): { ca: string; cert: string; key: string } {
  const at = (name: string) => join(folder, name);
  const openssl = (...args: string[]) => execFileSync("openssl", args, { stdio: ["ignore", "ignore", "pipe"] });
  openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", at("ca.key"),
    "-out", at("ca.pem"), "-subj", "/CN=shell page tests", "-days", "2");
  openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", at("leaf.key"),
    "-out", at("leaf.csr"), "-subj", "/CN=127.0.0.1");
  writeFileSync(at("leaf.ext"), "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  openssl("x509", "-req", "-in", at("leaf.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"), "-CAcreateserial",
    "-out", at("leaf.pem"), "-days", "2", "-extfile", at("leaf.ext"));
  return { ca: at("ca.pem"), cert: at("leaf.pem"), key: at("leaf.key") };
}

function windowLines(lines: string[]): Record<Label, string> {
  const main = /^The Vorn window: (\S+)$/.exec(lines.find((l) => l.startsWith("The Vorn window: ")) ?? "");
  const rest = /^The tray, card, ring and aura pages: (\S+) (\S+) (\S+) (\S+)$/.exec(
    lines.find((l) => l.startsWith("The tray, card, ring and aura pages: ")) ?? "");
  if (!main || !rest) throw new Error(`the program printed no window addresses:\n${lines.join("\n")}`);
  return { main: main[1]!, tray: rest[1]!, card: rest[2]!, ring: rest[3]!, aura: rest[4]! };
}

async function start(service: StandInService, home: string, scratch: string,
  tls: { ca: string; cert: string; key: string }, storage: Program["storage"]):
  Promise<{ child: ChildProcess; program: Program }> {
  if (!existsSync(kProgram)) {
    throw new Error(`${kProgram} is missing: cmake --preset ci && cmake --build build/ci --target zor`);
  }
  const picks = join(scratch, "dialog-picks.json");
  const env: NodeJS.ProcessEnv = {
    ...process.env,
    HOME: home,
    SSL_CERT_FILE: tls.ca,
    // The simulated desktop's file dialog picks what this file lists (nothing while it is absent).
    VORN_SIM_DIALOG_PICKS: picks,
    VORN_APP_URL: `http://127.0.0.1:${service.port}`,
    // Not https: every update check fails at once.
    VORN_UPDATE_FEED: "http://127.0.0.1:9/latest.json",
    ASAN_OPTIONS: "detect_leaks=0",
    UBSAN_OPTIONS: "print_stacktrace=1:halt_on_error=1",
    ASAN_SYMBOLIZER_PATH: "/usr/bin/llvm-symbolizer",
  };
  for (const name of ["ZOR_DRIVER_POLICY_FILE", "ZOR_DRIVER_MANAGED_POLICY_FILE", "ZOR_DRIVER_FAST_PATH",
    "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "VORN_UNATTENDED"]) delete env[name];
  const child = spawn(kProgram, ["--listen", "0", "--windows-listen", "0"], { env, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr!.on("data", (chunk: Buffer) => { stderr += chunk.toString(); });
  const printed: string[] = [];
  await new Promise<void>((done, fail) => {
    const timer = setTimeout(() => fail(new Error(`the program printed no window lines in ${kStartWait} ms:\n${stderr}`)),
      kStartWait);
    createInterface({ input: child.stdout! }).on("line", (line) => {
      printed.push(line);
      if (line.startsWith("(open the window")) {
        clearTimeout(timer);
        done();
      }
    });
    child.once("exit", (code, signal) => {
      clearTimeout(timer);
      fail(new Error(`the program ended (${code ?? signal}) before its window lines:\n${stderr}`));
    });
  });
  const windows = windowLines(printed);
  const address = /serves (http:\/\/127\.0\.0\.1:\d+)\/mcp/.exec(printed[0] ?? "")?.[1];
  const token = /^Bearer token: ([0-9a-f]+)$/.exec(printed[1] ?? "")?.[1];
  if (!address || !token) throw new Error(`the program printed no agent address and token:\n${printed.join("\n")}`);
  return { child, program: { windows, origin: new URL(windows.main).origin, home, service, stderr: () => stderr,
    agent: { address, token }, tls: { cert: tls.cert, key: tls.key }, storage,
    dialogPicks: (paths) => {
      if (paths === null) rmSync(picks, { force: true });
      else writeFileSync(picks, JSON.stringify(paths));
    } } };
}

async function stop(child: ChildProcess): Promise<{ code: number | null; signal: NodeJS.Signals | null }> {
  if (child.exitCode !== null || child.signalCode !== null) return { code: child.exitCode, signal: child.signalCode };
  const ended = new Promise<{ code: number | null; signal: NodeJS.Signals | null }>((done) =>
    child.once("exit", (code, signal) => done({ code, signal })));
  child.kill("SIGINT");
  const timer = setTimeout(() => child.kill("SIGKILL"), 20_000);
  const result = await ended;
  clearTimeout(timer);
  return result;
}

export const test = base.extend<{ open: (label: Label) => Promise<Page> },
  { program: Program; programOptions: ProgramOptions }>({
  programOptions: [{}, { scope: "worker", option: true }],
  program: [async ({ programOptions }, use) => {
    const scratch = mkdtempSync(join(tmpdir(), "web-shell-scratch-"));
    const tls = testCertificates(scratch);
    const root = join(scratch, "storage");
    mkdirSync(root);
    const folder: StorageFolder = { path: "/held/", policy: "policy-1", signature: "signature-1", keyPairId: "pair-1" };
    const requests: KeptStorageRequest[] = [];
    const files = await startStorage({ root, tls, folders: [folder], onRequest: (kept) => requests.push(kept.storage) });
    const base = `https://127.0.0.1:${files.port}`;
    const pass = { base, expires: Math.floor(Date.now() / 1000) + 86_400, folders: [folder] };
    const service = await startStandInService({}, "127.0.0.1", { register: programOptions.register, scripts: {
      "GET /api/auth/get-session": { [kAccountToken]: [{ status: 200, body: JSON.stringify({
        session: { id: "session-1" }, user: { id: kAccount.userId, name: kAccount.name, email: kAccount.email, image: null } }) }] },
      "vorn.files.pass": { [kAccountToken]: [{ status: 200, body: JSON.stringify({ result: { data: { json: pass } } }) }] },
    } });
    service.control.accounts("default", [kAccount]);
    const home = mkdtempSync(join(tmpdir(), "web-shell-"));
    try {
      const { child, program } = await start(service, home, scratch, tls, { root, base, folder, requests });
      try {
        await use(program);
      } finally {
        const ended = await stop(child);
        // SIGINT ends the program with 0; anything else (a sanitizer report among it) fails the worker.
        if (ended.code !== 0) throw new Error(`the program ended with ${ended.code ?? ended.signal}:\n${program.stderr()}`);
      }
    } finally {
      await service.close();
      await files.close();
      rmSync(home, { recursive: true, force: true });
      rmSync(scratch, { recursive: true, force: true });
    }
  }, { scope: "worker", timeout: 90_000 }],
  // Opens a window's page at its printed address once its page interface is there.
  open: async ({ page, program }, use) => {
    await use(async (label) => {
      await page.goto(program.windows[label]);
      await page.waitForFunction(() => (globalThis as { __VORN_SHELL__?: unknown }).__VORN_SHELL__ !== undefined);
      return page;
    });
  },
});

export { expect };

/** Invokes a command through the page interface; a rejection reads as {rejected: its value}. */
export function invoke(page: Page, command: string, args?: Record<string, unknown>): Promise<unknown> {
  return page.evaluate(([c, a]) => {
    const shell = (globalThis as unknown as {
      __VORN_SHELL__: { invoke(c: string, a?: unknown): Promise<unknown> };
    }).__VORN_SHELL__;
    return shell.invoke(c, a ?? undefined).catch((error: unknown) => ({ rejected: error }));
  }, [command, args ?? null] as const);
}

/** Calls a tool over the device agent's "/mcp" as the service would (`acts`: the call works the computer). */
export async function callTool(program: Program, name: string, args: Record<string, unknown>,
  options: { acts?: boolean } = {}): Promise<{ isError?: boolean; structuredContent?: Record<string, unknown> }> {
  const answered = await fetch(`${program.agent.address}/mcp`, {
    method: "POST",
    headers: { authorization: `Bearer ${program.agent.token}`, "content-type": "application/json" },
    body: JSON.stringify({ acts: options.acts ?? true,
      message: { jsonrpc: "2.0", id: 1, method: "tools/call", params: { name, arguments: args } } }),
  });
  if (answered.status !== 200) throw new Error(`/mcp ${name}: ${answered.status} ${await answered.text()}`);
  return ((await answered.json()) as { result: { isError?: boolean; structuredContent?: Record<string, unknown> } }).result;
}
