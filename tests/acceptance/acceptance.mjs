// The program's acceptance suite: the real program, as ./run.sh builds it,
// driven by the MCP SDK's client on the demo desktop over both of its MCP
// roads: the device agent's "/mcp" route (`zor --listen 0`) and the
// driver's stdio transport (`zor mcp`, through the SDK's own
// StdioClientTransport). Every row runs on each road that serves its tool;
// rows on "[zor mcp]" are the same rows, plus the tools only that road
// serves (the session and recording tools) and its hostile input table.
//
// Every tool the program lists has a row below: its main route, at least one
// refusal, and for an action the effect seen through the next read the
// program offers. Each road's list, and what `zor --tools-list` prints, must
// also be what the top-level README.md lists (readme_lists.mjs). Every answer passes the SDK's own result check
// (`callTool` parses it with CallToolResultSchema and checks the structured
// content against the tool's output schema) and ajv's check against the
// published output schema; every error carries a code (or the tool's own
// refusal or status); no tool's own result comes back as the host's
// refusal. A listed tool without a row, or a row for a tool that is not
// listed, fails the suite.
//
// The rows come in units that share nothing: each road's demo desktop (one
// program for all its rows, in order), and every row that starts programs
// of its own. Units run at once in worker processes of this file, as many
// as the cores this process may use (each unit's programs, home folders and
// ports are its own); each unit's lines are held until it ends and printed
// in the order below, so the output reads as one run in order would.
//
// Usage: node tests/acceptance/acceptance.mjs PATH/TO/zor [--with-checks] [row ...]
// (--with-checks adds the end-to-end checks beside the suite, see
// endToEndChecks; ZOR_ACCEPTANCE_ROADS=http or =stdio runs one road only;
// ZOR_ACCEPTANCE_JOBS=N runs N units at once, 1 one after another;
// ZOR_ACCEPTANCE_TIMES=1 adds each row's milliseconds to its line.)
import assert from "node:assert/strict";
import { fork, spawn } from "node:child_process";
import { availableParallelism } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { Ajv2020, CallToolResultSchema } from "../peers/mcp_client_kit.mjs";
import { OtherRoadOnly, startProgram } from "./program.mjs";
import { toolRows, policyScenarios, hostileRows, surfaceScenarios, agentOnlyTools } from "./rows.mjs";
import { stdioToolRows, stdioHostileRows, stdioScenarios } from "./stdio_rows.mjs";
import { ownerLimitsRows } from "./owner_limits_rows.mjs";
import { demoDesktopScenarios } from "./demo_desktop_rows.mjs";
import { truthfulRows } from "./truthful_rows.mjs";
import { browserToolRows, browserScenarios, browserHostileRows } from "./browser_rows.mjs";
import { assertSameTools, checkContractList, readmeRoadTools } from "./readme_lists.mjs";

const withChecks = process.argv.includes("--with-checks");
const [program, ...only] = process.argv.slice(2).filter((arg) => arg !== "--with-checks");
if (!program) {
  process.stderr.write("usage: acceptance.mjs PATH/TO/zor [--with-checks] [row ...]\n");
  process.exit(2);
}

const ajv = new Ajv2020({ strict: false, allErrors: true });
const roads = (process.env.ZOR_ACCEPTANCE_ROADS ?? "http,stdio").split(",");
const roadPrefix = { http: "", stdio: "[zor mcp] " };
const showTimes = process.env.ZOR_ACCEPTANCE_TIMES === "1";

// The unit running in this process: its counts and its lines.
let unit = null;
function say(text) {
  unit.lines.push(text);
}

// ajv's check of a published schema, compiled once a process for each text
// (the programs of a run publish the same schemas).
const checkers = new Map();
function compiled(schema) {
  const text = JSON.stringify(schema);
  if (!checkers.has(text)) checkers.set(text, ajv.compile(schema));
  return checkers.get(text);
}

// A session of one running program: the listed tools and a checked call.
async function openSession(options) {
  const running = await startProgram(program, options);
  let tools;
  try {
    ({ tools } = await running.client.listTools());
  } catch (error) {
    await running.stop().catch(() => {});
    throw error;
  }
  const byName = new Map(tools.map((tool) => [tool.name, tool]));
  const validators = new Map();
  for (const tool of tools) {
    if (tool.outputSchema) validators.set(tool.name, compiled(tool.outputSchema));
  }
  async function call(name, args) {
    const result = await running.client.callTool({ name, arguments: args });
    const parsed = CallToolResultSchema.safeParse(result);
    assert.ok(parsed.success, `${name}: not a tools/call result: ${parsed.error}`);
    const text = JSON.stringify(result);
    assert.ok(!text.includes("invalid daemon response"), `${name}: the host refused the tool's own result: ${text}`);
    // The host's typed reading of the result failed nowhere on the way.
    assert.notEqual(result.structuredContent?.code, "driver_failure", `${name}: ${text}`);
    if (result.isError === true) {
      // Every error says what happened in a form a program reads: a code, or
      // the tool's own refusal or status.
      const structured = result.structuredContent;
      assert.ok(structured !== null && typeof structured === "object" && !Array.isArray(structured) &&
        ["code", "refusal", "status"].some((key) => key in structured), `${name}: an error without a code: ${text}`);
    }
    const validate = validators.get(name);
    if (validate && result.structuredContent !== undefined) {
      assert.ok(validate(result.structuredContent),
        `${name}: structured content outside the published output schema: ${ajv.errorsText(validate.errors)}\n${text}`);
    }
    return result;
  }
  return { ...running, tools, byName, call };
}

function selected(label, road) {
  return only.length === 0 || only.some((name) => label.startsWith(name) || (roadPrefix[road] + label).startsWith(name));
}

function failed(shown, error) {
  unit.failures += 1;
  unit.failed.push(shown);
  say(`FAIL ${shown}\n${error.stack ?? error}`);
}

async function run(label, body, road = "http") {
  if (!selected(label, road)) return;
  const shown = roadPrefix[road] + label;
  unit.ran += 1;
  const started = Date.now();
  try {
    await body();
    say(`ok   ${shown}${showTimes ? ` (${Date.now() - started} ms)` : ""}`);
  } catch (error) {
    if (error instanceof OtherRoadOnly) {
      unit.ran -= 1;
      unit.otherRoad += 1;
      say(`--   ${shown} (not on this road: ${error.message})`);
      return;
    }
    failed(shown, error);
  }
}

// The tools of each road: "/mcp" lists the agent's own tools and withholds
// the session and recording tools; `zor mcp` lists every tool the driver
// registers.
function rowsOf(road) {
  if (road === "http") return toolRows;
  const shared = Object.fromEntries(Object.entries(toolRows).filter(([name]) => !agentOnlyTools.includes(name)));
  return { ...shared, ...stdioToolRows, ...browserToolRows };
}

// The demo desktop without a policy, one program for the road: every listed
// tool's row, the hostile arguments and (on the agent's own road) the
// answers that must say what happened, in this order.
function desktopRows(road) {
  const rows = rowsOf(road);
  const list = [["tool list: one row per listed tool", (demo) => {
    const listed = demo.tools.map((tool) => tool.name).sort();
    assert.deepEqual(listed, Object.keys(rows).sort());
  }], ["tool list: as README.md lists it", (demo) => {
    const what = road === "http" ? '"/mcp" tools/list' : "zor mcp's tools/list";
    assertSameTools(what, demo.tools.map((tool) => tool.name), readmeRoadTools(road));
  }]];
  for (const [name, row] of Object.entries(rows)) {
    for (const [step, body] of Object.entries(row)) list.push([`${name}: ${step}`, body]);
  }
  for (const [label, body] of Object.entries({ ...hostileRows, ...browserHostileRows })) list.push([`hostile: ${label}`, body]);
  if (road === "http") {
    for (const [label, body] of Object.entries(truthfulRows)) list.push([`truthful: ${label}`, body]);
  }
  return list;
}

async function runDesktop(road) {
  const rows = desktopRows(road);
  let demo;
  try {
    demo = await openSession({ road });
  } catch (error) {
    unit.ran += 1;
    failed(`${roadPrefix[road]}the program starts`, error);
    return;
  }
  try {
    for (const [label, body] of rows) await run(label, () => body(demo), road);
  } finally {
    await demo.stop().catch((error) => failed(`${roadPrefix[road]}the program ends`, error));
  }
}

// A permission policy or the initialize answer: a program of its own. The
// check may open more programs on its road (`session.open(options)`,
// options as startProgram's), which it stops itself.
async function runScenario(scenario, road) {
  let session;
  await run(scenario.label, async () => {
    const start = { ...scenario.start, road };
    session = scenario.raw ? await startProgram(program, start) : await openSession(start);
    session.open = (options) => openSession({ ...options, road });
    await scenario.check(session);
  }, road);
  if (session) await session.stop().catch((error) => failed(`${roadPrefix[road]}${scenario.label}: the program ends`, error));
}

// The units in the order their lines are printed. Each road: its demo
// desktop, then its scenarios, then (on `zor mcp`) its hostile input, each
// row on a program of its own started without the SDK. Last the owner's
// limits as a new user's program applies them; each row starts programs of
// its own.
function units() {
  const list = [];
  for (const road of roads) {
    if (desktopRows(road).some(([label]) => selected(label, road))) {
      list.push({ name: `${roadPrefix[road]}the demo desktop's rows`, desktop: true, body: () => runDesktop(road) });
    }
    for (const scenario of [...policyScenarios, ...surfaceScenarios, ...stdioScenarios, ...demoDesktopScenarios,
      ...browserScenarios]) {
      if (!selected(scenario.label, road)) continue;
      if (scenario.roads && !scenario.roads.includes(road)) continue;
      list.push({ name: roadPrefix[road] + scenario.label, body: () => runScenario(scenario, road) });
    }
    if (road === "stdio") {
      for (const [label, body] of Object.entries(stdioHostileRows)) {
        const name = `stdio hostile: ${label}`;
        if (selected(name, road)) list.push({ name: roadPrefix[road] + name, body: () => run(name, () => body(program), road) });
      }
    }
  }
  for (const [label, body] of Object.entries(ownerLimitsRows)) {
    const name = `owner limits: ${label}`;
    if (selected(name, "http")) list.push({ name, body: () => run(name, () => body(program)) });
  }
  // The tool contract the program prints, against the README's list.
  const contract = "tool list: zor --tools-list as README.md lists it";
  if (selected(contract, "http")) list.push({ name: contract, body: () => run(contract, () => checkContractList(program)) });
  return list;
}

const all = units();

// The end-to-end checks of the program beside the rows, each a script that
// starts programs of its own: the test programs they name are the ones of
// the program's build tree (PATH/TO/BUILD/src/zor, PATH/TO/BUILD/tests).
function endToEndChecks(zor) {
  const here = dirname(fileURLToPath(import.meta.url));
  const built = join(dirname(dirname(resolve(zor))), "tests");
  const node = (script, ...args) => ({ command: process.execPath, args: [join(here, script), zor, ...args] });
  return [
    { name: "device link", ...node("device_link.mjs", join(built, "rfb_ws_relay")) },
    // The program's files origin answering vornfile addresses.
    { name: "held files", ...node("held_files.mjs") },
    // The windows' secrets against another loopback port, in headless
    // Chromium: what it hears opens nothing; reload and a second window.
    { name: "window secrets", ...node("window_secrets.mjs") },
    // The application: its windows' lines, the main page in headless
    // Chromium, second starts and a deep link, SIGINT.
    { name: "application", ...node("application.mjs") },
    // The settings commands from a page.
    { name: "settings commands", ...node("settings_commands.mjs") },
    // The /app routes with curl against an HTTPS update feed of the
    // stand-in service.
    { name: "app update", ...node("app_update.mjs") },
    // The account and push commands from a page, against the stand-in
    // service.
    { name: "account commands", ...node("account_commands.mjs") },
    // The program's streams port: handshakes, and its demo desktop to
    // vncsnapshot (Debian's Python, which has the websockets client
    // scripts/setup.sh installs).
    { name: "streams", command: "/usr/bin/python3", args: [join(here, "..", "peers", "check_ws_handshakes.py"),
      join(built, "agent_rfb_server"), join(built, "rfb_ws_relay"), zor, join(built, "rfb_vncclient_peer")] },
  ];
}

// A worker: runs the units it is sent, one at a time, and answers each
// unit's lines and counts. What the process writes besides (a child's
// inherited output) goes to the parent, which files it under the unit then
// running.
if (process.env.ZOR_ACCEPTANCE_WORKER === "1") {
  for (const name of ["log", "warn", "error", "info"]) {
    console[name] = (...args) => {
      const text = args.map((arg) => (typeof arg === "string" ? arg : String(arg))).join(" ");
      if (unit) say(text);
      else process.stderr.write(text + "\n");
    };
  }
  process.on("message", async (index) => {
    unit = { ran: 0, failures: 0, otherRoad: 0, failed: [], lines: [] };
    try {
      await all[index].body();
    } catch (error) {
      failed(all[index].name, error);
    }
    const { lines, ...counts } = unit;
    unit = null;
    process.send({ index, text: lines.map((line) => line + "\n").join(""), ...counts });
  });
  // The parent ends this process once every unit is done.
  process.on("disconnect", () => process.exit(0));
  process.send({ ready: true });
} else {
  // With --with-checks, the end-to-end checks beside the suite, each its
  // own script on programs of its own, join the units, after the rows.
  const checks = withChecks ? endToEndChecks(program).filter((check) => selected(check.name, "http")) : [];
  const count = all.length + checks.length;
  const jobs = Math.max(1, Math.min(Number(process.env.ZOR_ACCEPTANCE_JOBS) || availableParallelism(), count));
  // The longest units go first, so that short ones fill the end: the demo
  // desktops (most rows), then the checks (up to about 8 s each), then the
  // rest in order.
  const rank = (index) => (all[index]?.desktop ? 0 : index >= all.length ? 1 : 2);
  const queue = [...Array(count).keys()].sort((a, b) => rank(a) - rank(b) || a - b);
  const results = new Array(count);
  let printed = 0;
  const total = { ran: 0, failures: 0, otherRoad: 0, checks: 0 };
  function settle(index, result) {
    results[index] = result;
    total.ran += result.ran;
    total.failures += result.failures;
    total.otherRoad += result.otherRoad;
    while (printed < count && results[printed] !== undefined) process.stdout.write(results[printed++].text);
  }
  const self = fileURLToPath(import.meta.url);
  // A worker process of this file; `run(index)` answers the unit's result.
  function startWorker() {
    const child = fork(self, [program, ...only], {
      env: { ...process.env, ZOR_ACCEPTANCE_WORKER: "1" }, stdio: ["ignore", "pipe", "pipe", "ipc"],
    });
    let stray = "";
    let waiting = null;
    const keep = (chunk) => {
      stray += chunk;
    };
    child.stdout.on("data", keep);
    child.stderr.on("data", keep);
    const ready = new Promise((resolve) => child.once("message", resolve));
    child.on("message", (message) => {
      if (message.ready || waiting === null) return;
      const text = message.text + stray;
      stray = "";
      waiting.resolve({ ...message, text });
      waiting = null;
    });
    const ended = new Promise((resolve) => child.once("exit", (code, signal) => resolve(code ?? signal)));
    ended.then((how) => {
      if (waiting === null) return;
      // The unit never answered: it fails under its own name, with what its
      // process wrote.
      const name = all[waiting.index].name;
      waiting.resolve({ ran: 1, failures: 1, otherRoad: 0, failed: [name],
        text: `FAIL ${name}: its worker ended (${how}) before its rows did\n${stray}` });
      stray = "";
      waiting = null;
    });
    return {
      alive: () => child.exitCode === null && child.signalCode === null,
      async run(index) {
        await ready;
        return new Promise((resolve) => {
          waiting = { index, resolve };
          // A worker that is gone fails the unit through its exit, above.
          child.send(index, () => {});
        });
      },
      async close() {
        if (child.connected) child.disconnect();
        await ended;
        if (stray !== "") process.stdout.write(stray);
      },
    };
  }
  // An end-to-end check: its script's lines, passed when it exits 0.
  function runCheck({ name, command, args }) {
    return new Promise((resolve) => {
      const child = spawn(command, args, { stdio: ["ignore", "pipe", "pipe"] });
      let text = "";
      child.stdout.on("data", (chunk) => {
        text += chunk;
      });
      child.stderr.on("data", (chunk) => {
        text += chunk;
      });
      const answer = (how) => {
        total.checks += 1;
        if (how === 0) resolve({ ran: 0, failures: 0, otherRoad: 0, failed: [], text });
        else resolve({ ran: 0, failures: 1, otherRoad: 0, failed: [name], text: `${text}FAIL ${name} (${how})\n` });
      };
      child.once("error", (error) => answer(error.message));
      child.once("close", (code, signal) => answer(code ?? signal));
    });
  }
  async function slot() {
    let worker = null;
    for (let index = queue.shift(); index !== undefined; index = queue.shift()) {
      if (index >= all.length) {
        settle(index, await runCheck(checks[index - all.length]));
        continue;
      }
      if (worker !== null && !worker.alive()) await worker.close();
      if (worker === null || !worker.alive()) worker = startWorker();
      settle(index, await worker.run(index));
    }
    if (worker !== null) await worker.close();
  }
  await Promise.all(Array.from({ length: jobs }, () => slot()));
  if (total.ran === 0 && total.checks === 0) {
    console.log("no row matched");
    process.exit(1);
  }
  const notRun = total.otherRoad > 0 ? ` (${total.otherRoad} rows need the other road)` : "";
  const checked = total.checks > 0 ? ` and ${total.checks} end-to-end checks` : "";
  if (total.failures === 0) {
    console.log(`acceptance: ${total.ran} rows${checked} passed${notRun}`);
  } else {
    const what = total.checks > 0 ? "rows and checks" : "rows";
    console.log(`acceptance: ${total.failures} of ${total.ran + total.checks} ${what} failed${notRun}:`);
    for (const name of results.flatMap((result) => result.failed)) console.log(`  ${name}`);
  }
  process.exit(total.failures === 0 ? 0 : 1);
}
