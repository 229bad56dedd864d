// The drag tool's published definition checked by ajv (draft 2020-12) and
// the MCP SDK: the input schema, as calls are checked against it, compiles
// and accepts or refuses sample arguments at its bounds; the tools-list
// form keeps every member.
import { execFileSync } from "node:child_process";
import { isDeepStrictEqual } from "node:util";
import Ajv2020 from "ajv/dist/2020.js";
import { ListToolsResultSchema } from "@modelcontextprotocol/sdk/types.js";

const tool = JSON.parse(execFileSync(process.argv[2], { encoding: "utf8" }));
let passed = 0;
let failed = 0;
function check(ok, what) {
  if (ok) {
    passed += 1;
  } else {
    failed += 1;
    console.log(`FAIL ${what}`);
  }
}

check(tool.name === "drag", "the name");
check(Buffer.byteLength(tool.description, "utf8") === 1013, "a description of 1013 bytes");
check(isDeepStrictEqual(Object.keys(tool.input_schema.properties), [
  "session", "scope", "pid", "window_id", "from_x", "from_y", "to_x", "to_y", "duration_ms", "steps", "modifier",
  "button", "from_zoom", "delivery_mode", "ui_tree_revision", "target",
]), `the listed properties: ${Object.keys(tool.input_schema.properties)}`);
check(isDeepStrictEqual(tool.input_schema.required, ["from_x", "from_y", "to_x", "to_y"]), "required");

const listed = { name: tool.name, description: tool.description, inputSchema: tool.input_schema,
  annotations: tool.annotations };
const parsed = ListToolsResultSchema.safeParse({ tools: [listed] });
check(parsed.success, `ListToolsResultSchema: ${parsed.success ? "" : parsed.error.message}`);
if (parsed.success) check(isDeepStrictEqual(parsed.data.tools[0], listed), "the SDK keeps every member");

const ajv = new Ajv2020({ strict: false, allErrors: true });
let validate;
try {
  validate = ajv.compile(tool.input_schema);
  check(true, "compiles");
} catch (error) {
  check(false, `compiles: ${error.message}`);
}
const base = { from_x: 1, from_y: 2.5, to_x: -3, to_y: 4 };
// [arguments, accepted]
const cases = [
  [base, true],
  [{ ...base, scope: "desktop", steps: 1, duration_ms: 0, button: "middle", modifier: ["ctrl"] }, true],
  [{ ...base, pid: 5, window_id: 9, from_zoom: true, delivery_mode: "foreground", session: "s" }, true],
  [{ ...base, steps: 200, duration_ms: 10000 }, true],
  [{ ...base, target: { kind: "desktop", display_id: "primary" }, ui_tree_revision: 3 }, true],
  [{ ...base, duration_ms: 10001 }, false],
  [{ ...base, duration_ms: -1 }, false],
  [{ ...base, steps: 0 }, false],
  [{ ...base, steps: 201 }, false],
  [{ ...base, steps: 2.5 }, false],
  [{ ...base, button: "Right" }, false],
  [{ ...base, scope: "screen" }, false],
  [{ ...base, modifier: "ctrl" }, false],
  [{ ...base, delivery_mode: "sideways" }, false],
  [{ ...base, k: 1 }, false],
  [{ from_x: 1, from_y: 2, to_x: 3 }, false],
];
if (validate) {
  for (const [args, accepted] of cases) {
    check(validate(args) === accepted,
      `${JSON.stringify(args)}: expected ${accepted ? "accepted" : "refused"} ${JSON.stringify(validate.errors)}`);
  }
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
