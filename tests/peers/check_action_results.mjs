// Every structured result a dump program writes (the public action results
// projected from action records, the results completed with hints and
// fast-path deltas) must be accepted by ajv against the published output
// schema of its tool; the control cases must be rejected.
import { execFileSync } from "node:child_process";
import Ajv2020 from "ajv/dist/2020.js";

const dump = JSON.parse(execFileSync(process.argv[2], { encoding: "utf8" }));
const ajv = new Ajv2020({ strict: true, strictRequired: false, allowUnionTypes: true, validateFormats: false });
const validators = new Map();
for (const [tool, schema] of Object.entries(dump.schemas)) {
  validators.set(tool, ajv.compile(schema));
}
let failures = 0;
let accepted = 0;
for (const { label, tool, structured, valid } of dump.results) {
  const validate = validators.get(tool);
  const ok = validate(structured);
  if (ok) accepted += 1;
  if (ok !== valid) {
    failures += 1;
    const why = ok ? "accepted, expected a rejection" : ajv.errorsText(validate.errors);
    console.log(`${label} (${tool}): ${why}\n  ${JSON.stringify(structured)}`);
  }
}
console.log(`checked ${dump.results.length} results, ${accepted} accepted, ${failures} unexpected`);
process.exit(failures || accepted === 0 ? 1 : 0);
