// The authorization descriptor's tool list, checked by independent peers:
//  * the MCP SDK's ListToolsResultSchema accepts its "tools" array as a
//    tools list, and keeps every member the protocol knows unchanged (the
//    descriptor's own members, "capabilities", "risk" and "deprecated", are
//    ones the protocol does not define);
//  * ajv (draft 2020-12) compiles every published input and output schema.
import { execFileSync } from "node:child_process";
import { isDeepStrictEqual } from "node:util";
import Ajv2020 from "ajv/dist/2020.js";
import { ListToolsResultSchema } from "@modelcontextprotocol/sdk/types.js";

const dump = JSON.parse(execFileSync(process.argv[2], { encoding: "utf8", maxBuffer: 64 * 1024 * 1024 }));
const descriptor = dump.descriptor;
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

check(
  isDeepStrictEqual(Object.keys(descriptor), ["tools", "capability_version", "schema_version", "enforcement_adapters"]),
  `descriptor keys ${Object.keys(descriptor)}`,
);
check(descriptor.tools.length === 28, `28 tools, got ${descriptor.tools.length}`);
check(descriptor.enforcement_adapters.length === 16, "16 enforcement adapters");

// ---- The protocol's own schema ----
const ownMembers = new Set(["capabilities", "risk", "deprecated"]);
const parsed = ListToolsResultSchema.safeParse({ tools: descriptor.tools });
check(parsed.success, `ListToolsResultSchema: ${parsed.success ? "" : parsed.error.message}`);
if (parsed.success) {
  descriptor.tools.forEach((tool, i) => {
    const protocolMembers = Object.fromEntries(Object.entries(tool).filter(([key]) => !ownMembers.has(key)));
    check(isDeepStrictEqual(parsed.data.tools[i], protocolMembers), `${tool.name}: the SDK keeps its members`);
  });
}

// ---- The descriptor's own members ----
const entryKeys = ["name", "description", "inputSchema", "annotations", "capabilities", "risk", "deprecated", "outputSchema"];
for (const tool of descriptor.tools) {
  const keys = Object.keys(tool);
  check(isDeepStrictEqual(keys, entryKeys.filter((key) => keys.includes(key))), `${tool.name}: key order ${keys}`);
  check(Array.isArray(tool.capabilities) && tool.capabilities.every((id) => typeof id === "string"),
    `${tool.name}: capabilities`);
  check(isDeepStrictEqual(Object.keys(tool.risk), ["class", "enforcement", "operation_sensitive", "version"]) &&
    tool.risk.version === "1", `${tool.name}: risk ${JSON.stringify(tool.risk)}`);
}

// ---- Every schema compiles ----
const ajv = new Ajv2020({ strict: true, strictRequired: false, allowUnionTypes: true, validateFormats: false });
let compiled = 0;
for (const tool of descriptor.tools) {
  for (const member of ["inputSchema", "outputSchema"]) {
    if (!(member in tool)) {
      continue;
    }
    try {
      ajv.compile(tool[member]);
      compiled += 1;
      passed += 1;
    } catch (error) {
      check(false, `${tool.name}.${member}: ${error.message}`);
    }
  }
}
check(compiled >= descriptor.tools.length, `compiled ${compiled} schemas`);

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
