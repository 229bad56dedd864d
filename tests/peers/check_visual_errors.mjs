// Every error result of visual region parsing is a tools/call result the
// MCP SDK accepts, and its structured content is a record the published
// error schema (compiled by ajv) accepts: three members, or four with a
// detail, in their order, the message alone as the text.
import { execFileSync } from "node:child_process";
import Ajv2020 from "ajv/dist/2020.js";
import { CallToolResultSchema } from "@modelcontextprotocol/sdk/types.js";

const dump = JSON.parse(execFileSync(process.argv[2], { encoding: "utf8" }));
const ajv = new Ajv2020({ strict: true, strictRequired: false, allowUnionTypes: true, validateFormats: false });
const validate = ajv.compile(dump.schema);
let failures = 0;
const fail = (label, what) => {
  failures += 1;
  console.log(`${label}: ${what}`);
};
for (const { label, wire } of dump.results) {
  const value = JSON.parse(wire);
  const parsed = CallToolResultSchema.safeParse(value);
  if (!parsed.success) fail(label, parsed.error.message);
  const record = value.structuredContent;
  if (!validate(record)) fail(label, ajv.errorsText(validate.errors));
  const keys = Object.keys(record);
  const expected = ["code", "message", "retryable", "detail"].slice(0, label.endsWith("+detail") ? 4 : 3);
  if (keys.join() !== expected.join()) fail(label, `members ${keys}`);
  if (typeof record.retryable !== "boolean") fail(label, "retryable is not a boolean");
  if (value.isError !== true) fail(label, "not flagged as an error");
  if (value.content.length !== 1 || value.content[0].text !== record.message) fail(label, "text is not the message");
}
console.log(`checked ${dump.results.length} results, ${failures} failed`);
process.exit(failures || dump.results.length === 0 ? 1 : 0);
