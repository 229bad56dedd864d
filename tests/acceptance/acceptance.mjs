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
// Usage: node tests/acceptance/acceptance.mjs PATH/TO/zor [row ...]
// (ZOR_ACCEPTANCE_ROADS=http or =stdio runs one road only.)
import assert from "node:assert/strict";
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
let failures = 0;
let ran = 0;
let otherRoad = 0;
const roads = (process.env.ZOR_ACCEPTANCE_ROADS ?? "http,stdio").split(",");
const roadPrefix = { http: "", stdio: "[zor mcp] " };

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

async function run(label, body, road = "http") {
  if (!selected(label, road)) return;
  const shown = roadPrefix[road] + label;
  ran += 1;
  try {
    await body();
    console.log(`ok   ${shown}`);
  } catch (error) {
    if (error instanceof OtherRoadOnly) {
      ran -= 1;
      otherRoad += 1;
      console.log(`--   ${shown} (not on this road: ${error.message})`);
      return;
    }
    failures += 1;
    console.log(`FAIL ${shown}\n${error.stack ?? error}`);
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

for (const road of roads) {
  // The demo desktop without a policy: every listed tool's row, and the
  // hostile arguments.
  const rows = rowsOf(road);
  let demo;
  try {
    demo = await openSession({ road });
  } catch (error) {
    failures += 1;
    ran += 1;
    console.log(`FAIL ${roadPrefix[road]}the program starts\n${error.stack ?? error}`);
    continue;
  }
  try {
    await run("tool list: one row per listed tool", async () => {
      const listed = demo.tools.map((tool) => tool.name).sort();
      assert.deepEqual(listed, Object.keys(rows).sort());
    }, road);
    for (const [name, row] of Object.entries(rows)) {
      for (const [step, body] of Object.entries(row)) {
        await run(`${name}: ${step}`, () => body(demo), road);
      }
    }
    for (const [label, body] of Object.entries({ ...hostileRows, ...browserHostileRows })) {
      await run(`hostile: ${label}`, () => body(demo), road);
    }
    // Answers that say what happened, on the agent's own road.
    if (road === "http") {
      for (const [label, body] of Object.entries(truthfulRows)) {
        await run(`truthful: ${label}`, () => body(demo), road);
      }
    }
  } finally {
    await demo.stop().catch((error) => {
      failures += 1;
      console.log(`FAIL ${roadPrefix[road]}the program ends\n${error.stack ?? error}`);
    });
  }

  // Permission policies and the initialize answer, one program each.
  for (const scenario of [...policyScenarios, ...surfaceScenarios, ...stdioScenarios, ...demoDesktopScenarios,
    ...browserScenarios]) {
    if (!selected(scenario.label, road)) continue;
    if (scenario.roads && !scenario.roads.includes(road)) continue;
    let session;
    await run(scenario.label, async () => {
      const start = { ...scenario.start, road };
      session = scenario.raw ? await startProgram(program, start) : await openSession(start);
      await scenario.check(session);
    }, road);
    if (session) await session.stop().catch((error) => {
      failures += 1;
      console.log(`FAIL ${roadPrefix[road]}${scenario.label}: the program ends\n${error.stack ?? error}`);
    });
  }

  // What only the stdio road is asked: its hostile input, each on a
  // program of its own started without the SDK.
  if (road === "stdio") {
    for (const [label, body] of Object.entries(stdioHostileRows)) {
      await run(`stdio hostile: ${label}`, () => body(program), road);
    }
  }
}

// The owner's limits as a new user's program applies them; each row starts
// programs of its own.
for (const [label, body] of Object.entries(ownerLimitsRows)) {
  await run(`owner limits: ${label}`, () => body(program));
}

if (ran === 0) {
  console.log("no row matched");
  process.exit(1);
}
const notRun = otherRoad > 0 ? ` (${otherRoad} rows need the other road)` : "";
console.log(failures === 0 ? `acceptance: ${ran} rows passed${notRun}` : `acceptance: ${failures} of ${ran} rows failed${notRun}`);
process.exit(failures === 0 ? 0 : 1);
