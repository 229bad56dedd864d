// The keyboard tools' published definitions checked by ajv (draft 2020-12)
// and the MCP SDK: each input schema, as calls are checked against it,
// compiles and accepts or refuses sample arguments as intended; the tools
// list form keeps every member. The published schemas allow `scope`
// "window" (a window-scope call never reaches the typed reading), while the
// typed reading admits only "desktop": both sides are shown here.
import { execFileSync } from "node:child_process";
import { isDeepStrictEqual } from "node:util";
import Ajv2020 from "ajv/dist/2020.js";
import { ListToolsResultSchema } from "@modelcontextprotocol/sdk/types.js";

const dump = JSON.parse(execFileSync(process.argv[2], { encoding: "utf8" }));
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

const byName = Object.fromEntries(dump.tools.map((tool) => [tool.name, tool]));
check(isDeepStrictEqual(Object.keys(byName), ["hotkey", "press_key", "type_text"]), "the three tools");

const listed = dump.tools.map(({ name, description, input_schema, annotations }) => ({
  name, description, inputSchema: input_schema, annotations,
}));
const parsed = ListToolsResultSchema.safeParse({ tools: listed });
check(parsed.success, `ListToolsResultSchema: ${parsed.success ? "" : parsed.error.message}`);
if (parsed.success) check(isDeepStrictEqual(parsed.data.tools, listed), "the SDK keeps every member");

const descriptionBytes = { hotkey: 2140, press_key: 989, type_text: 1838 };
for (const tool of dump.tools) {
  check(Buffer.byteLength(tool.description, "utf8") === descriptionBytes[tool.name],
    `${tool.name}: description of ${descriptionBytes[tool.name]} bytes`);
}

const ajv = new Ajv2020({ strict: false, allErrors: true });
const window = { kind: "window", pid: 1, window_id: 2 };
// [tool, arguments, accepted]
const cases = [
  ["hotkey", { pid: 1, keys: ["ctrl", "c"] }, true],
  ["hotkey", { keys: ["ctrl", "c"], scope: "window", target: window, ui_tree_revision: 3, session: "s" }, true],
  ["hotkey", { keys: ["ctrl", "c"], element_token: "s0000002a:11", delivery_mode: "foreground", x: 1.5, y: 2 }, true],
  ["hotkey", { keys: ["c"] }, false],
  ["hotkey", { keys: "ctrl+c" }, false],
  ["hotkey", { keys: ["ctrl", "c"], element_token: "0000002a:11" }, false],
  ["hotkey", { keys: ["ctrl", "c"], delivery_mode: "sideways" }, false],
  ["hotkey", { keys: ["ctrl", "c"], modifiers: ["shift"] }, false],
  ["hotkey", { pid: 1 }, false],
  ["press_key", { pid: 1, key: "a" }, true],
  ["press_key", { key: "a", scope: "window", modifiers: ["ctrl"], window_id: 3, target: window }, true],
  ["press_key", { key: 5 }, false],
  ["press_key", { key: "a", keys: ["ctrl", "c"] }, false],
  ["press_key", { key: "a", modifiers: "ctrl" }, false],
  ["press_key", { key: "a", scope: "screen" }, false],
  ["press_key", { pid: 1 }, false],
  ["type_text", { pid: 1, text: "a", delay_ms: 200, literal: true }, true],
  ["type_text", { text: "a", scope: "window", element_token: "s0000002a:1", target: window }, true],
  ["type_text", { text: 5 }, false],
  ["type_text", { text: "a", delay_ms: 201 }, false],
  ["type_text", { text: "a", delay_ms: -1 }, false],
  ["type_text", { text: "a", delay_ms: 1.5 }, false],
  ["type_text", { text: "a", key: "b" }, false],
  ["type_text", { text: "a", element_token: "s0000002A:1" }, false],
];
const validators = {};
for (const tool of dump.tools) {
  try {
    validators[tool.name] = ajv.compile(tool.input_schema);
    check(true, `${tool.name}: compiles`);
  } catch (error) {
    check(false, `${tool.name}: compiles: ${error.message}`);
  }
}
for (const [name, args, accepted] of cases) {
  const validate = validators[name];
  if (!validate) continue;
  check(validate(args) === accepted,
    `${name} ${JSON.stringify(args)}: expected ${accepted ? "accepted" : "refused"} ${JSON.stringify(validate.errors)}`);
}

// "window": the schema takes it, the typed reading does not.
for (const tool of dump.tools) {
  check(tool.input_schema.properties.scope.enum.includes("window"), `${tool.name}: the schema lists "window"`);
  check(tool.window_scope_detail === "unknown variant `window`, expected `desktop`",
    `${tool.name}: the typed reading refuses "window": ${tool.window_scope_detail}`);
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
