// One parse_visual_regions result (a tools/call result in the JSON file the
// argument names) is a result the MCP SDK accepts, and its structured
// content passes the published output schema (the contract's tool list,
// compiled by ajv). Prints "ok", or what failed and exits 1.
import { readFileSync } from "node:fs";
import Ajv2020 from "ajv/dist/2020.js";
import { CallToolResultSchema } from "@modelcontextprotocol/sdk/types.js";

const result = JSON.parse(readFileSync(process.argv[2], "utf8"));
const tools = JSON.parse(readFileSync(new URL("../../driver/contract/tests/golden/tools_list.json", import.meta.url),
  "utf8")).tools;
const tool = tools.find((entry) => entry.name === "parse_visual_regions");
const failures = [];
if (!tool?.outputSchema) failures.push("no published output schema");
const parsed = CallToolResultSchema.safeParse(result);
if (!parsed.success) failures.push(parsed.error.message);
if (tool?.outputSchema) {
  const ajv = new Ajv2020({ strict: true, strictRequired: false, allowUnionTypes: true, validateFormats: false });
  const validate = ajv.compile(tool.outputSchema);
  if (result.structuredContent === undefined) failures.push("no structured content");
  else if (!validate(result.structuredContent)) failures.push(ajv.errorsText(validate.errors));
}
console.log(failures.length === 0 ? "ok" : failures.join("\n"));
process.exit(failures.length === 0 ? 0 : 1);
