// The program's acceptance suite: the real program (`zor --listen 0`, as
// ./run.sh builds it) driven by the MCP SDK's client over its "/mcp" route
// on the demo desktop.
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
import assert from "node:assert/strict";
import { Ajv2020, CallToolResultSchema } from "../peers/mcp_client_kit.mjs";
import { startProgram } from "./program.mjs";
import { toolRows, policyScenarios, hostileRows, surfaceScenarios } from "./rows.mjs";
import { truthfulRows } from "./truthful_rows.mjs";

const [program, ...only] = process.argv.slice(2);
if (!program) {
  process.stderr.write("usage: acceptance.mjs PATH/TO/zor [row ...]\n");
  process.exit(2);
}

const ajv = new Ajv2020({ strict: false, allErrors: true });
let failures = 0;
let ran = 0;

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

async function run(label, body) {
  if (only.length > 0 && !only.some((name) => label.startsWith(name))) return;
  ran += 1;
  try {
    await body();
    console.log(`ok   ${label}`);
  } catch (error) {
    failures += 1;
    console.log(`FAIL ${label}\n${error.stack ?? error}`);
  }
}

// The demo desktop without a policy: every listed tool's row, and the
// hostile arguments.
const demo = await openSession();
try {
  await run("tool list: one row per listed tool", async () => {
    const listed = demo.tools.map((tool) => tool.name).sort();
    assert.deepEqual(listed, Object.keys(toolRows).sort());
  });
  for (const [name, row] of Object.entries(toolRows)) {
    for (const [step, body] of Object.entries(row)) {
      await run(`${name}: ${step}`, () => body(demo));
    }
  }
  for (const [label, body] of Object.entries(hostileRows)) {
    await run(`hostile: ${label}`, () => body(demo));
  }
  // Answers that say what happened (truthful_rows.mjs).
  for (const [label, body] of Object.entries(truthfulRows)) {
    await run(`truthful: ${label}`, () => body(demo));
  }
} finally {
  await demo.stop();
}

// Permission policies and the initialize answer on the program's own road,
// one program each.
for (const scenario of [...policyScenarios, ...surfaceScenarios]) {
  if (only.length > 0 && !only.some((name) => scenario.label.startsWith(name))) continue;
  let session;
  await run(scenario.label, async () => {
    session = scenario.raw ? await startProgram(program, scenario.start) : await openSession(scenario.start);
    await scenario.check(session);
  });
  if (session) await session.stop();
}

if (ran === 0) {
  console.log("no row matched");
  process.exit(1);
}
console.log(failures === 0 ? `acceptance: ${ran} rows passed` : `acceptance: ${failures} of ${ran} rows failed`);
process.exit(failures === 0 ? 0 : 1);
