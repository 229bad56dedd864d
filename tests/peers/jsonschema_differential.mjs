// ajv's verdicts on the differential table (see jsonschema_differential.py):
// prints {"cases": [{"name", "compile_error", "valid", "invalid", "deviations"}]}
// where a verdict is true or ajv's first error as text.
//
// Validation semantics only: strict mode off (unknown keywords are ignored, as
// the standard says), formats are annotations, as in 2020-12 by default.
import { readFileSync } from "node:fs";
import Ajv2020 from "ajv/dist/2020.js";

const table = JSON.parse(readFileSync(process.argv[2], "utf8"));
const cases = table.cases.map((c) => {
  const ajv = new Ajv2020({ strict: false, validateFormats: false, allErrors: false });
  let validate;
  try {
    validate = ajv.compile(c.schema);
  } catch (error) {
    return { name: c.name, compile_error: String(error.message) };
  }
  const verdict = (instance) => (validate(instance) ? true : ajv.errorsText(validate.errors));
  return {
    name: c.name,
    compile_error: null,
    valid: (c.valid ?? []).map(verdict),
    invalid: (c.invalid ?? []).map(verdict),
    deviations: (c.deviations ?? []).map((d) => verdict(d.instance)),
  };
});
process.stdout.write(JSON.stringify({ cases }) + "\n");
