// ajv (2020-12 build) on the window state of window_state_bench.cpp: the same
// schema file and the same 5,000 rows, timed over many validations.
//
//   node bench/jsonschema/ajv_window_state.mjs [rows] [iterations]
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import Ajv2020 from "../../tests/peers/node_modules/ajv/dist/2020.js";

const here = dirname(fileURLToPath(import.meta.url));
const schema = JSON.parse(readFileSync(join(here, "window_state_schema.json"), "utf8"));
const rows = Number(process.argv[2] ?? 5000);
const iterations = Number(process.argv[3] ?? 500);

const roles = ["button", "edit", "text", "pane", "list_item", "menu_item", "check_box", "link", "image", "group"];
const element = (i) => ({
  index: i,
  token: `s0000002a:${i}`,
  role: roles[i % 10],
  name: i % 7 === 0 ? null : `Element ${i} \u2013 label \u00fc`,
  value: i % 3 === 0 ? `v${i}` : null,
  depth: i % 12,
  enabled: i % 5 !== 0,
  focused: i === 42,
  frame: i % 11 === 0 ? null : { x: (i % 100) * 10.5, y: Math.floor(i / 100) * 20, width: 80, height: 24.5 },
  confidence: i % 4 === 0 ? null : (i % 100) / 100,
  parent_index: i === 0 ? null : Math.floor((i - 1) / 4),
  actions: i % 2 === 0 ? ["invoke"] : ["toggle", "expand"],
});
const value = {
  window: { window_id: "4660", pid: 4242, app_name: "Notes", title: "Untitled" },
  snapshot_id: "s0000002a",
  element_count: rows,
  truncated: false,
  elements: Array.from({ length: rows }, (_, i) => element(i)),
};

const ajv = new Ajv2020({ strict: false, validateFormats: false, allErrors: false });
const compileStart = process.hrtime.bigint();
const validate = ajv.compile(schema);
const compileUs = Number(process.hrtime.bigint() - compileStart) / 1e3;
if (!validate(value)) throw new Error(ajv.errorsText(validate.errors));

// Warm-up until V8's optimising tier has taken the validator over (at least
// 2,000 runs and a second), then the medians of five timed rounds: wall time
// and the process's CPU time, as Google Benchmark reports both.
const time = (f) => {
  const warmStart = process.hrtime.bigint();
  for (let i = 0; i < 2000 || process.hrtime.bigint() - warmStart < 1_000_000_000n; i++) f();
  const wall = [];
  const cpu = [];
  for (let r = 0; r < 5; r++) {
    const start = process.hrtime.bigint();
    const cpuStart = process.cpuUsage();
    for (let i = 0; i < iterations; i++) f();
    const used = process.cpuUsage(cpuStart);
    wall.push(Number(process.hrtime.bigint() - start) / 1e3 / iterations);
    cpu.push((used.user + used.system) / iterations);
  }
  const median = (xs) => xs.sort((a, b) => a - b)[2];
  return `${median(wall).toFixed(1)} us wall, ${median(cpu).toFixed(1)} us CPU`;
};
const validUs = time(() => validate(value));
const bad = structuredClone(value);
bad.elements[rows - 1].token = "s0000002a";
const invalidUs = time(() => validate(bad));

console.log(`ajv ${JSON.parse(readFileSync(join(here, "../../tests/peers/node_modules/ajv/package.json"))).version}, ` +
  `node ${process.version}, ${rows} rows, ${JSON.stringify(value).length} bytes of JSON`);
console.log(`compile            ${compileUs.toFixed(0)} us (first compile, cold)`);
console.log(`validate (valid)   ${validUs} per validation`);
console.log(`validate (bad row) ${invalidUs} per validation`);
