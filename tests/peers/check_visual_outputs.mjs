// Every output the worker-answer check builds is accepted by the published
// output schema of parse_visual_regions, compiled by ajv (draft 2020-12).
import { execFileSync } from "node:child_process";
import Ajv2020 from "ajv/dist/2020.js";

const dump = JSON.parse(execFileSync(process.argv[2], { encoding: "utf8" }));
const ajv = new Ajv2020({ strict: true, strictRequired: false, allowUnionTypes: true, validateFormats: false });
const validate = ajv.compile(dump.schema);
let failures = 0;
dump.outputs.forEach((output, index) => {
  if (!validate(output)) {
    failures += 1;
    console.log(`output ${index}: ${ajv.errorsText(validate.errors)}`);
  }
});
console.log(`checked ${dump.outputs.length} outputs, ${failures} failed`);
process.exit(failures || dump.outputs.length === 0 ? 1 : 0);
