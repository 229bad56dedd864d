// The stand-in service the pages talk to, a test fixture: one process on one
// loopback port serving
//   the built pages (web/dist at "/", the gallery at "/gallery/"), so the
//     browser transport is same-origin;
//   "/api/trpc/{names}?batch=1" for every procedure of the pages' table
//     (bridge/service/procedures.ts), answered from per-scenario fixture
//     tables, on @trpc/server with superjson;
//   the browser's auth paths ("/api/auth/...") against per-scenario
//     accounts, and "/api/files/pass";
//   "PUT /storage/{key}", the storage the uploads go to;
// and everything else (the program's own calls: device connect, the
// procedures the backend calls itself) through the stand-in device hub's
// handler (tests/peers/device_hub.mjs).
//
// A scenario is named by the cookie "scenario" (the page tests set it on their
// browser context; tests in Node send it themselves), so page tests running at
// once keep apart. The control object scripts a scenario: fail a procedure
// with a code and message, delay it, break the answer's shape, script an
// auth path, read the request log. Page tests in other processes reach the same
// object through a control port (POST {op, args}).
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import { readFile, stat } from "node:fs/promises";
import { extname, join, normalize, sep } from "node:path";
import { initTRPC, TRPCError, type AnyTRPCRouter, type TRPC_ERROR_CODE_KEY } from "@trpc/server";
import { fetchRequestHandler } from "@trpc/server/adapters/fetch";
import superjson from "superjson";
import { startHub, type Hub } from "../../../tests/peers/device_hub.mjs";
import { procedureList } from "../../bridge/service/procedures";
import { kPayPolicy } from "../../main/plan/payment/messages";
import { WebSocketServer, type WebSocket } from "ws";
import { defaultFixtures, fixtureThread, type FixtureCall, type FixtureState } from "./fixtures";
import { answerStandInPage } from "./stand_in_pages";
import { seedVault } from "./vault_fixtures";
import type { VaultPage } from "../../main/vault/crypto";

export type FailCode = "BAD_REQUEST" | "UNAUTHORIZED" | "PRECONDITION_FAILED" | "FORBIDDEN" | "CONFLICT";

/** A change to the whole answer of the next batch that holds the procedure. */
export type Breakage =
  | "no-result"      // its item has neither result nor error
  | "missing"        // its item is left out of the array
  | "not-json"       // the body is not JSON
  | "single"         // one object instead of the array (its own item)
  | "status-500";    // the status is 500, the items unchanged

export interface LoggedRequest {
  method: string;
  url: string;
  path: string;
  headers: Record<string, string>;
  body: string;
  scenario: string;
  /** When it came (milliseconds since the epoch). */
  at: number;
}

export interface StandInAccount {
  userId: string;
  name?: string;
  email?: string;
  image?: string | null;
  password?: string;
}

export interface AuthAnswer {
  status: number;
  body?: unknown;
  headers?: Record<string, string>;
}

/** The scenario's watch streams: what they were sent, and whether new ones are refused. */
interface Watch {
  sockets: WebSocket[];
  heard: string[];
  refuse: boolean;
  opened: number;
}

interface Scenario {
  fixtures: Record<string, unknown>;
  state: FixtureState;
  watch: Watch;
  failures: Map<string, { code: FailCode; message: string; times: number; after: number }>;
  delays: Map<string, number>;
  /** Procedures whose calls wait until the test releases them. */
  holds: Map<string, { released: Promise<void>; release(): void }>;
  breakages: Map<string, Breakage>;
  auth: Map<string, AuthAnswer[]>;
  accounts: (StandInAccount & { token: string; sessionId: string; signedIn: boolean })[];
  storageStatus: number;
  active: number | null;
  passExpires: number | null;
}

const kTypes: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

/** The control object: every method takes the scenario it changes. */
export class StandInControl {
  readonly requests: LoggedRequest[] = [];
  private readonly scenarios = new Map<string, Scenario>();

  scenario(name: string): Scenario {
    let found = this.scenarios.get(name);
    if (!found) {
      found = { fixtures: { ...defaultFixtures }, failures: new Map(),
        state: { thread: fixtureThread(45), cutNext: false, queued: [], running: null, sent: [] },
        watch: { sockets: [], heard: [], refuse: false, opened: 0 }, delays: new Map(), holds: new Map(),
        breakages: new Map(), auth: new Map(), accounts: [], active: null, passExpires: null,
        storageStatus: 200 };
      this.scenarios.set(name, found);
    }
    return found;
  }

  /** Replaces a procedure's fixture answer (a superjson-able value). */
  answer(scenario: string, procedure: string, value: unknown): void {
    this.scenario(scenario).fixtures[procedure] = value;
  }

  /** Replaces the scenario's vault page (sealed records made by the test). */
  vault(scenario: string, page: VaultPage): void {
    seedVault(this.scenario(scenario).state, page);
  }

  /** Fails the procedure's next `times` calls (every call when absent), after letting `after` calls through. */
  fail(scenario: string, procedure: string, code: FailCode, message: string, times = Infinity, after = 0): void {
    this.scenario(scenario).failures.set(procedure, { code, message, times, after });
  }

  delay(scenario: string, procedure: string, ms: number): void {
    this.scenario(scenario).delays.set(procedure, ms);
  }

  /** Holds the procedure's calls, from now until `release`: a test sees the page while a call is out, for as long as it needs. */
  hold(scenario: string, procedure: string): void {
    let release = () => {};
    const released = new Promise<void>((done) => { release = done; });
    this.scenario(scenario).holds.set(procedure, { released, release });
  }

  /** Lets the held calls of the procedure (and any later ones) go on. */
  release(scenario: string, procedure: string): void {
    const holds = this.scenario(scenario).holds;
    holds.get(procedure)?.release();
    holds.delete(procedure);
  }

  breakAnswer(scenario: string, procedure: string, breakage: Breakage): void {
    this.scenario(scenario).breakages.set(procedure, breakage);
  }

  /** Scripts "METHOD /api/auth/..." answers; the last one repeats. */
  auth(scenario: string, route: string, answers: AuthAnswer[]): void {
    this.scenario(scenario).auth.set(route, [...answers]);
  }

  /** The scenario's accounts; `signedIn` lists the indices with a session, `active` the one in use. */
  accounts(scenario: string, accounts: StandInAccount[], signedIn: number[] = [], active: number | null = null): void {
    const state = this.scenario(scenario);
    state.accounts = accounts.map((account, at) => ({ ...account, token: `token-${scenario}-${at}`,
      sessionId: `session-${at}`, signedIn: signedIn.includes(at) }));
    state.active = active;
  }

  /** The scenario's thread: `n` fixture messages, or the given ones. */
  thread(scenario: string, messages: number | FixtureState["thread"]): void {
    this.scenario(scenario).state.thread = typeof messages === "number" ? fixtureThread(messages) : messages;
  }

  /** The next head page asked since a point answers `cut`. */
  cutNext(scenario: string): void {
    this.scenario(scenario).state.cutNext = true;
  }

  queue(scenario: string, queued: FixtureState["queued"]): void {
    this.scenario(scenario).state.queued = queued;
  }

  running(scenario: string, turn: FixtureState["running"]): void {
    this.scenario(scenario).state.running = turn;
  }

  sent(scenario: string): unknown[] {
    return this.scenario(scenario).state.sent;
  }

  /** Sends a text frame (or, with `binary`, its bytes as a binary frame) on the scenario's open streams. */
  watchSend(scenario: string, data: string, binary = false): number {
    const open = this.scenario(scenario).watch.sockets.filter((s) => s.readyState === 1);
    for (const socket of open) socket.send(binary ? Buffer.from(data) : data, { binary });
    return open.length;
  }

  watchClose(scenario: string): void {
    for (const socket of this.scenario(scenario).watch.sockets) socket.close();
  }

  watchRefuse(scenario: string, refuse: boolean): void {
    this.scenario(scenario).watch.refuse = refuse;
  }

  /** What the page sent on its streams, and how many it opened. */
  watchHeard(scenario: string): { heard: string[]; opened: number; open: number } {
    const watch = this.scenario(scenario).watch;
    return { heard: watch.heard, opened: watch.opened, open: watch.sockets.filter((s) => s.readyState === 1).length };
  }

  /** The status the storage route answers puts with. */
  storage(scenario: string, status: number): void {
    this.scenario(scenario).storageStatus = status;
  }

  requestsOf(scenario: string): LoggedRequest[] {
    return this.requests.filter((request) => request.scenario === scenario);
  }

  reset(scenario: string): void {
    for (const held of this.scenarios.get(scenario)?.holds.values() ?? []) held.release();
    this.scenarios.delete(scenario);
  }
}

function scenarioOf(headers: Record<string, string>): string {
  const match = /(?:^|;\s*)scenario=([^;]*)/.exec(headers.cookie ?? "");
  return match ? decodeURIComponent(match[1]!) : "default";
}

function buildRouter(control: StandInControl): AnyTRPCRouter {
  const t = initTRPC.context<{ scenario: string; host: string }>().create({ transformer: superjson });
  const record: Record<string, unknown> = {};
  for (const { name, def } of procedureList()) {
    const resolve = async ({ ctx, input }: { ctx: { scenario: string; host: string }; input: unknown }) => {
      const state = control.scenario(ctx.scenario);
      const wait = state.delays.get(name);
      if (wait) await new Promise((done) => setTimeout(done, wait));
      const held = state.holds.get(name);
      if (held) await held.released;
      const failure = state.failures.get(name);
      if (failure && failure.after > 0) {
        failure.after -= 1;
      } else if (failure && failure.times > 0) {
        failure.times -= 1;
        throw new TRPCError({ code: failure.code as TRPC_ERROR_CODE_KEY, message: failure.message });
      }
      if (!(name in state.fixtures)) throw new TRPCError({ code: "NOT_FOUND", message: `no fixture for ${name}` });
      const answer = state.fixtures[name];
      if (typeof answer !== "function") return answer;
      return (answer as (call: FixtureCall) => unknown)({ state: state.state, input: input as FixtureCall["input"], host: ctx.host });
    };
    const built = t.procedure.input(def.input);
    record[name] = def.kind === "query" ? built.query(resolve) : built.mutation(resolve);
  }
  // Dotted keys are the procedures' full paths.
  return t.router(nest(record) as never) as AnyTRPCRouter;
}

function nest(flat: Record<string, unknown>): Record<string, unknown> {
  const root: Record<string, unknown> = {};
  for (const [name, value] of Object.entries(flat)) {
    const parts = name.split(".");
    let node = root;
    for (const part of parts.slice(0, -1)) node = (node[part] ??= {}) as Record<string, unknown>;
    node[parts.at(-1)!] = value;
  }
  return root;
}

function breakBody(text: string, names: string[], breakages: Map<string, Breakage>): { status?: number; body: string } {
  let items: unknown[];
  try {
    const parsed = JSON.parse(text) as unknown;
    items = Array.isArray(parsed) ? parsed : [parsed];
  } catch {
    return { body: text };
  }
  let status: number | undefined;
  let body: unknown = items;
  const drop = new Set<number>();
  names.forEach((name, at) => {
    switch (breakages.get(name)) {
      case "no-result": items[at] = { id: at }; break;
      case "missing": drop.add(at); break;
      case "not-json": body = undefined; break;
      case "single": body = items[at]; break;
      case "status-500": status = 500; break;
      default: break;
    }
  });
  if (body === undefined) return { status, body: "<html>not json</html>" };
  if (Array.isArray(body)) body = body.filter((_, at) => !drop.has(at));
  return { status, body: JSON.stringify(body) };
}

async function staticFile(root: string, path: string): Promise<Buffer | null> {
  const wanted = normalize(join(root, path));
  if (wanted !== root && !wanted.startsWith(root + sep)) return null;
  try {
    if (!(await stat(wanted)).isFile()) return null;
    return await readFile(wanted);
  } catch {
    return null;
  }
}

/** The payment frame page gets its own policy; its scripts, fetched from the frame's opaque origin ("null"), may be read there. */
function payFrameHeaders(path: string, origin: string | undefined): Record<string, string> {
  if (path === "/pay.html") return { "content-security-policy": kPayPolicy };
  if (origin === "null" && path.includes("/assets/")) return { "access-control-allow-origin": "*" };
  return {};
}

// A page is fetched each time; the scripts, styles and fonts it loads (never changed while the service runs)
// come from the browser's cache, their scripts compiled from its code cache. An answer can carry an
// Origin's header (above), so it varies by Origin.
function staticCaching(path: string): Record<string, string> {
  return extname(path) === ".html" ? { "cache-control": "no-store" } : { "cache-control": "max-age=3600", vary: "origin" };
}

function flatHeaders(request: IncomingMessage): Record<string, string> {
  const headers: Record<string, string> = {};
  for (const [key, value] of Object.entries(request.headers)) {
    if (value !== undefined) headers[key] = Array.isArray(value) ? value.join(", ") : value;
  }
  return headers;
}

function sendJson(response: ServerResponse, status: number, body: unknown, headers: Record<string, string> = {}): void {
  response.writeHead(status, { "content-type": "application/json", ...headers }).end(JSON.stringify(body));
}

/** The browser's auth paths and the files pass, per scenario. */
function answerAuth(control: StandInControl, state: Scenario, method: string, path: string, body: unknown,
  response: ServerResponse): boolean {
  const route = `${method} ${path}`;
  const scripted = state.auth.get(route);
  if (scripted && scripted.length > 0) {
    const answer = scripted.length > 1 ? scripted.shift()! : scripted[0]!;
    sendJson(response, answer.status, answer.body ?? {}, answer.headers);
    return true;
  }
  const input = (body ?? {}) as Record<string, unknown>;
  const active = state.active === null ? undefined : state.accounts[state.active];
  switch (route) {
    case "GET /api/auth/get-session":
      sendJson(response, 200, active?.signedIn
        ? { session: { id: active.sessionId }, user: { id: active.userId } } : null);
      return true;
    case "POST /api/auth/sign-in/email": {
      const at = state.accounts.findIndex((a) => a.email === input.email);
      const account = state.accounts[at];
      if (!account || account.password !== input.password) {
        sendJson(response, 401, { message: "Invalid email or password" });
        return true;
      }
      account.signedIn = true;
      state.active = at;
      sendJson(response, 200, { token: account.token }, { "set-auth-token": account.token });
      return true;
    }
    case "POST /api/auth/sign-up/email": {
      if (state.accounts.some((a) => a.email === input.email)) {
        sendJson(response, 422, { message: "User already exists" });
        return true;
      }
      sendJson(response, 200, {});
      return true;
    }
    case "POST /api/auth/request-password-reset":
      sendJson(response, 200, { status: true });
      return true;
    case "POST /api/auth/sign-in/social":
      sendJson(response, 200, { url: `/gallery/service.html?provider=${String(input.provider)}`, redirect: true });
      return true;
    case "GET /api/auth/multi-session/list-device-sessions":
      sendJson(response, 200, state.accounts.filter((a) => a.signedIn).map((a) => ({
        session: { id: a.sessionId, token: a.token },
        user: { id: a.userId, name: a.name, email: a.email, image: a.image ?? null },
      })));
      return true;
    case "POST /api/auth/multi-session/set-active": {
      const at = state.accounts.findIndex((a) => a.signedIn && a.token === input.sessionToken);
      if (at < 0) {
        sendJson(response, 401, { message: "Invalid session token" });
        return true;
      }
      state.active = at;
      sendJson(response, 200, {});
      return true;
    }
    case "POST /api/auth/multi-session/revoke": {
      const at = state.accounts.findIndex((a) => a.signedIn && a.token === input.sessionToken);
      if (at >= 0) state.accounts[at]!.signedIn = false;
      if (at === state.active) {
        const next = state.accounts.findIndex((a) => a.signedIn);
        state.active = next >= 0 ? next : null;
      }
      sendJson(response, 200, {});
      return true;
    }
    case "POST /api/auth/sign-out":
      if (active) active.signedIn = false;
      state.active = null;
      sendJson(response, 200, {});
      return true;
    case "POST /api/files/pass":
      if (!active?.signedIn) {
        sendJson(response, 401, { message: "signed out" });
        return true;
      }
      state.passExpires = Math.floor(Date.now() / 1000) + 6 * 3600;
      sendJson(response, 200, { carried: true, expires: state.passExpires });
      return true;
    case "DELETE /api/files/pass":
      state.passExpires = null;
      sendJson(response, 200, {});
      return true;
    default:
      void control;
      return false;
  }
}

export interface StandInService {
  origin: string;
  port: number;
  controlPort: number;
  control: StandInControl;
  hub: Hub;
  close(): Promise<void>;
}

// `hub` scripts the stand-in device hub that answers the program's own calls.
export async function startStandInService(mounts: Record<string, string> = {}, host = "127.0.0.1",
  hub: { scripts?: Record<string, Record<string, unknown[]>>; register?: unknown[] } = {}): Promise<StandInService> {
  const control = new StandInControl();
  const router = buildRouter(control);
  const names = new Set(procedureList().map((p) => p.name));
  const deviceHub = await startHub({ computers: {}, ...hub });
  const prefixes = Object.keys(mounts).sort((a, b) => b.length - a.length);

  const server: Server = createServer((request, response) => {
    const chunks: Buffer[] = [];
    request.on("data", (chunk: Buffer) => chunks.push(chunk));
    request.on("end", () => {
      void (async () => {
        const url = request.url ?? "/";
        const headers = flatHeaders(request);
        const path = url.split("?")[0]!;
        const body = Buffer.concat(chunks).toString("utf8");
        const scenario = scenarioOf(headers);
        const method = request.method ?? "GET";
        const called = path.startsWith("/api/trpc/")
          ? decodeURIComponent(path.slice("/api/trpc/".length)).split(",") : [];
        const pages = called.length > 0 && called.every((name) => names.has(name));
        const auth = path.startsWith("/api/auth/") || path === "/api/files/pass";
        if (method === "PUT" && path.startsWith("/storage/")) {
          // The storage uploads go to: the body's size is kept in the log instead of the body.
          control.requests.push({ method, url, path, headers, body: String(Buffer.concat(chunks).length), scenario, at: Date.now() });
          response.writeHead(control.scenario(scenario).storageStatus).end();
          return;
        }
        if (pages || (auth && !headers.authorization)) {
          control.requests.push({ method, url, path, headers, body, scenario, at: Date.now() });
        }
        if (pages) {
          const state = control.scenario(scenario);
          const answer = await fetchRequestHandler({
            endpoint: "/api/trpc",
            router,
            req: new Request(`http://${host}${url}`, { method, headers, body: method === "GET" ? undefined : body }),
            createContext: () => ({ scenario, host: headers.host ?? host }),
          });
          const text = await answer.text();
          const broken = called.some((name) => state.breakages.has(name))
            ? breakBody(text, called, state.breakages) : { body: text };
          for (const name of called) state.breakages.delete(name);
          response.writeHead(broken.status ?? answer.status, { "content-type": "application/json" }).end(broken.body);
          return;
        }
        if (auth && !headers.authorization) {
          let input: unknown = null;
          try { input = body === "" ? null : JSON.parse(body); } catch { input = null; }
          if (answerAuth(control, control.scenario(scenario), method, path, input, response)) return;
        }
        if (method === "GET" && path.startsWith("/stand-in/") && answerStandInPage(path, response)) return;
        if (method === "GET") {
          let decoded = "";
          try { decoded = decodeURIComponent(path); } catch { decoded = ""; }
          const prefix = prefixes.find((p) => decoded.startsWith(p));
          const file = prefix === undefined ? null
            : await staticFile(mounts[prefix]!, decoded.slice(prefix.length) || "index.html");
          if (file) {
            response.writeHead(200, { "content-type": kTypes[extname(decoded)] ?? "application/octet-stream",
              ...staticCaching(decoded), ...payFrameHeaders(decoded, request.headers.origin) }).end(file);
            return;
          }
        }
        // The program's own calls: the device hub answers them as scripted.
        const replay = new (await import("node:stream")).PassThrough() as unknown as IncomingMessage;
        Object.assign(replay, { method, url, headers: request.headers, rawHeaders: request.rawHeaders, socket: request.socket });
        deviceHub.handler(replay, response);
        (replay as unknown as NodeJS.WritableStream).end(Buffer.concat(chunks));
      })().catch(() => { if (!response.headersSent) response.writeHead(500).end(); });
    });
  });
  // The watch stream: a websocket at "/watch" under the scenario's cookie.
  const watches = new WebSocketServer({ noServer: true, perMessageDeflate: false, maxPayload: 1 << 20 });
  server.on("upgrade", (request, socket, head) => {
    const path = (request.url ?? "").split("?")[0];
    const scenario = scenarioOf(flatHeaders(request));
    const watch = control.scenario(scenario).watch;
    if (path !== "/watch" || watch.refuse) {
      socket.end("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    watches.handleUpgrade(request, socket, head, (ws) => {
      watch.opened += 1;
      watch.sockets.push(ws);
      ws.on("message", (data, binary) => { if (!binary) watch.heard.push(data.toString()); });
      ws.on("close", () => { watch.sockets = watch.sockets.filter((s) => s !== ws); });
    });
  });
  await new Promise<void>((done, fail) => {
    server.once("error", fail);
    server.listen(0, host, () => done());
  });
  const port = (server.address() as { port: number }).port;

  // The control port: the same object for page tests in other processes.
  const controls = createServer((request, response) => {
    const chunks: Buffer[] = [];
    request.on("data", (chunk: Buffer) => chunks.push(chunk));
    request.on("end", () => {
      try {
        // superjson, so dates in scripted answers stay dates.
        const { op, args } = superjson.parse<{ op: string; args: unknown[] }>(Buffer.concat(chunks).toString("utf8"));
        const method = (control as unknown as Record<string, unknown>)[op];
        if (typeof method !== "function" || op === "scenario" || op.startsWith("_")) throw new Error(`no ${op}`);
        const result = (method as (...a: unknown[]) => unknown).apply(control, args.map((a) => a ?? undefined));
        sendJson(response, 200, { result: result ?? null });
      } catch (error) {
        sendJson(response, 400, { error: String(error) });
      }
    });
  });
  await new Promise<void>((done) => controls.listen(0, "127.0.0.1", () => done()));
  const controlPort = (controls.address() as { port: number }).port;

  return {
    origin: `http://${host}:${port}`,
    port,
    controlPort,
    control,
    hub: deviceHub,
    close: async () => {
      for (const ws of watches.clients) ws.terminate();
      watches.close();
      server.closeAllConnections();
      controls.closeAllConnections();
      await Promise.all([
        new Promise((done) => server.close(done)),
        new Promise((done) => controls.close(done)),
        deviceHub.close(),
      ]);
    },
  };
}
