// The same check as BM_ValidateWindowState5000Rows, by ajv's 2020-12 build:
//   contract_bench --write-fixture <dir>
//   node bench/contract/ajv_window_state.mjs <dir> [iterations]
//
// ajv's compiled validator is JIT-compiled by V8 in tiers: a run only counts
// once the optimising tier has taken it over, so the script warms it with
// many runs (and for at least a second) before timing, then reports the
// medians of five timed rounds.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import path from "node:path";

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "../../tests/peers/package.json"));
const Ajv2020 = require("ajv/dist/2020.js").default;

const dir = process.argv[2];
const iterations = Number(process.argv[3] ?? 1000);
const read = (name) => JSON.parse(readFileSync(path.join(dir, name), "utf8"));
const ajv = new Ajv2020({ strict: false, allowUnionTypes: true });

const timeOne = (label, schemaFile, instanceFile) => {
  const validate = ajv.compile(read(schemaFile));
  const instance = read(instanceFile);
  if (!validate(instance)) {
    console.error(label, validate.errors);
    process.exit(1);
  }
  const warmStart = process.hrtime.bigint();
  for (let i = 0; i < 2000 || process.hrtime.bigint() - warmStart < 1_000_000_000n; i++) validate(instance);
  // Wall time and the process's CPU time, as Google Benchmark reports both
  // (on a shared machine the CPU time is the steadier of the two).
  const wall = [];
  const cpu = [];
  for (let r = 0; r < 5; r++) {
    const start = process.hrtime.bigint();
    const cpuStart = process.cpuUsage();
    for (let i = 0; i < iterations; i++) validate(instance);
    const used = process.cpuUsage(cpuStart);
    wall.push(Number(process.hrtime.bigint() - start) / 1e3 / iterations);
    cpu.push((used.user + used.system) / iterations);
  }
  const median = (xs) => xs.sort((a, b) => a - b)[2];
  console.log(`ajv ${label}: ${median(wall).toFixed(2)} us wall, ${median(cpu).toFixed(2)} us CPU per validation ` +
    `(medians of 5 rounds of ${iterations})`);
};

timeOne("window state, 5,000 rows", "window_state_schema.json", "window_state.json");
timeOne("small action result", "action_result_schema.json", "action_result.json");
