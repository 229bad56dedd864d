// Every tool-call result shape the driver core produces must be accepted by
// the MCP SDK's own CallToolResultSchema, read from the exact wire text.
import { execFileSync } from "node:child_process";
import { CallToolResultSchema } from "@modelcontextprotocol/sdk/types.js";

// A dump that exits 77 has said on stderr why it skipped; so does this run.
let output;
try {
  output = execFileSync(process.argv[2], process.argv.slice(3), { encoding: "utf8" });
} catch (error) {
  if (error.status === 77) process.exit(77);
  throw error;
}
const dump = JSON.parse(output);
// Beside the protocol's schema, the form's own rules are checked on the
// parsed text: member orders, texts read back unchanged, and numbers.
let failures = 0;
function fail(label, what, wire) {
  failures += 1;
  console.log(`${label}: ${what}\n  ${wire}`);
}
const same = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);
for (const { label, wire, texts } of dump.results) {
  const value = JSON.parse(wire);
  const parsed = CallToolResultSchema.safeParse(value);
  if (!parsed.success) {
    fail(label, parsed.error.message, wire);
  }
  const top = Object.keys(value);
  if (!same(top, ["content", "isError", "structuredContent"].filter((key) => top.includes(key)))) {
    fail(label, `result members ${top}`, wire);
  }
  for (const item of value.content) {
    const keys = Object.keys(item);
    const order = item.type === "text" ? ["type", "text", "annotations"] : ["type", "data", "mimeType", "annotations"];
    if (!same(keys, order.slice(0, keys.length))) {
      fail(label, `item members ${keys}`, wire);
    }
  }
  if (texts && !same(value.content.slice(0, texts.length).map((item) => item.text), texts)) {
    fail(label, "texts did not read back unchanged", wire);
  }
  if (label === "flag_absent" && "isError" in value) {
    fail(label, "isError written without a flag", wire);
  }
  if (label === "non_finite_numbers") {
    const s = value.structuredContent;
    if (s.nan !== null || s.inf !== null || s.tenth !== 0.1 || s.whole !== 5) {
      fail(label, "numbers", wire);
    }
  }
  if (label === "structured_null" && "structuredContent" in value) {
    fail(label, "null structured content written", wire);
  }
}
console.log(`checked ${dump.results.length} results, ${failures} failed`);
process.exit(failures || dump.results.length === 0 ? 1 : 0);
