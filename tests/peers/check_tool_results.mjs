// Every tool-call result shape the driver core produces must be accepted by
// the MCP SDK's own CallToolResultSchema, read from the exact wire text.
import { execFileSync } from "node:child_process";
import { CallToolResultSchema } from "@modelcontextprotocol/sdk/types.js";

const dump = JSON.parse(execFileSync(process.argv[2], { encoding: "utf8" }));
let failures = 0;
for (const { label, wire } of dump.results) {
  const parsed = CallToolResultSchema.safeParse(JSON.parse(wire));
  if (!parsed.success) {
    failures += 1;
    console.log(`${label}: ${parsed.error.message}\n  ${wire}`);
  }
}
console.log(`checked ${dump.results.length} results, ${failures} rejected`);
process.exit(failures || dump.results.length === 0 ? 1 : 0);
