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
// program offers. Every answer passes the SDK's own result check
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
// Usage: node tests/acceptance/acceptance.mjs PATH/TO/zor [row ...]
// (ZOR_ACCEPTANCE_ROADS=http or =stdio runs one road only;
// ZOR_ACCEPTANCE_JOBS=N runs N units at once, 1 one after another;
// ZOR_ACCEPTANCE_TIMES=1 adds each row's milliseconds to its line.)
import assert from "node:assert/strict";
import { fork } from "node:child_process";
import { availableParallelism } from "node:os";
import { fileURLToPath } from "node:url";
import { Ajv2020, CallToolResultSchema } from "../peers/mcp_client_kit.mjs";
import { OtherRoadOnly, startProgram } from "./program.mjs";
import { toolRows, policyScenarios, hostileRows, surfaceScenarios, agentOnlyTools } from "./rows.mjs";
import { stdioToolRows, stdioHostileRows, stdioScenarios } from "./stdio_rows.mjs";
import { ownerLimitsRows } from "./owner_limits_rows.mjs";
import { demoDesktopScenarios } from "./demo_desktop_rows.mjs";
import { truthfulRows } from "./truthful_rows.mjs";
import { browserToolRows, browserScenarios, browserHostileRows } from "./browser_rows.mjs";

const [program, ...only] = process.argv.slice(2);
if (!program) {
  process.stderr.write("usage: acceptance.mjs PATH/TO/zor [row ...]\n");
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
    if (tool.outputSchema) validators.set(tool.name, ajv.compile(tool.outputSchema));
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

// A permission policy or the initialize answer: a program of its own.
async function runScenario(scenario, road) {
  let session;
  await run(scenario.label, async () => {
    const start = { ...scenario.start, road };
    session = scenario.raw ? await startProgram(program, start) : await openSession(start);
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
  return list;
}

const all = units();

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
  const jobs = Math.max(1, Math.min(Number(process.env.ZOR_ACCEPTANCE_JOBS) || availableParallelism(), all.length));
  // The demo desktops hold most rows: they go first, the rest in order.
  const queue = [...all.keys()].sort((a, b) => Number(all[b].desktop === true) - Number(all[a].desktop === true) || a - b);
  const results = new Array(all.length);
  let printed = 0;
  const total = { ran: 0, failures: 0, otherRoad: 0, failed: [] };
  function settle(index, result) {
    results[index] = result;
    total.ran += result.ran;
    total.failures += result.failures;
    total.otherRoad += result.otherRoad;
    total.failed.push(...result.failed);
    while (printed < results.length && results[printed] !== undefined) process.stdout.write(results[printed++].text);
  }
  const self = fileURLToPath(import.meta.url);
  function worker() {
    return new Promise((done) => {
      const child = fork(self, [program, ...only], {
        env: { ...process.env, ZOR_ACCEPTANCE_WORKER: "1" }, stdio: ["ignore", "pipe", "pipe", "ipc"],
      });
      let current = null;
      let stray = "";
      const keep = (chunk) => {
        stray += chunk;
      };
      child.stdout.on("data", keep);
      child.stderr.on("data", keep);
      const next = () => {
        current = queue.shift() ?? null;
        if (current === null) child.disconnect();
        else child.send(current);
      };
      child.on("message", (message) => {
        if (!message.ready) {
          settle(message.index, { ...message, text: message.text + stray });
          stray = "";
        }
        next();
      });
      child.on("exit", (code, signal) => {
        if (current !== null) {
          // The unit never answered: it fails under its own name, with what
          // its process wrote.
          const name = all[current].name;
          settle(current, { ran: 1, failures: 1, otherRoad: 0, failed: [name],
            text: `FAIL ${name}: its worker ended (${code ?? signal}) before its rows did\n${stray}` });
          stray = "";
          done(worker());
        } else {
          if (stray !== "") process.stdout.write(stray);
          done();
        }
      });
    });
  }
  await Promise.all(Array.from({ length: jobs }, () => worker()));
  if (total.ran === 0) {
    console.log("no row matched");
    process.exit(1);
  }
  const notRun = total.otherRoad > 0 ? ` (${total.otherRoad} rows need the other road)` : "";
  if (total.failures === 0) {
    console.log(`acceptance: ${total.ran} rows passed${notRun}`);
  } else {
    console.log(`acceptance: ${total.failures} of ${total.ran} rows failed${notRun}:`);
    for (const name of total.failed) console.log(`  ${name}`);
  }
  process.exit(total.failures === 0 ? 0 : 1);
}
