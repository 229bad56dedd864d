// Every schema we publish must compile under ajv's draft 2020-12 build, in
// strict mode but for keywords the JSON Schema vocabulary allows.
import { execFileSync } from "node:child_process";
import Ajv2020 from "ajv/dist/2020.js";

const dump = JSON.parse(execFileSync(process.argv[2], { encoding: "utf8" }));
const ajv = new Ajv2020({ strict: true, strictRequired: false, allowUnionTypes: true, validateFormats: false });
let failures = 0;
for (const [name, schema] of Object.entries(dump.schemas)) {
  try {
    ajv.compile(schema);
  } catch (error) {
    failures += 1;
    console.log(`${name}: ${error.message}`);
  }
}
console.log(`checked ${Object.keys(dump.schemas).length} schemas, ${failures} invalid`);
process.exit(failures ? 1 : 0);
