// The same check as BM_ValidateWindowState5000Rows, by ajv's 2020-12 build:
//   contract_bench --write-fixture <dir>
//   node bench/contract/ajv_window_state.mjs <dir> [iterations]
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import path from "node:path";

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "../../tests/peers/package.json"));
const Ajv2020 = require("ajv/dist/2020.js").default;

const dir = process.argv[2];
const iterations = Number(process.argv[3] ?? 200);
const schema = JSON.parse(readFileSync(path.join(dir, "window_state_schema.json"), "utf8"));
const instance = JSON.parse(readFileSync(path.join(dir, "window_state.json"), "utf8"));
const ajv = new Ajv2020({ strict: false, allowUnionTypes: true });
const validate = ajv.compile(schema);
if (!validate(instance)) {
  console.error(validate.errors);
  process.exit(1);
}
for (let i = 0; i < 20; i++) validate(instance);
const start = process.hrtime.bigint();
for (let i = 0; i < iterations; i++) validate(instance);
const ms = Number(process.hrtime.bigint() - start) / 1e6 / iterations;
console.log(`ajv: ${ms.toFixed(3)} ms per validation of the 5,000-row window state`);
