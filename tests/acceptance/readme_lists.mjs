// The tool lists the top-level README.md gives a reader, compared with what
// the program lists: each road's tools/list and `zor --tools-list`.
//
// A list in the README is the text between "<!-- tools GROUP -->" and
// "<!-- end tools -->": the names in backticks, and the count it states
// ("42 tools"). The groups:
//   both        served on both MCP roads;
//   agent-only  served by the device agent's "/mcp" only;
//   stdio-only  served by `zor mcp` only;
//   contract    printed by `zor --tools-list`.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const readme = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "README.md");

export const kReadmeGroups = ["both", "agent-only", "stdio-only", "contract"];

// The README's lists by group; a group missing or given twice, a list
// without its count or with a count other than its names, or a name given
// twice fails here, so a list the reader cannot trust never passes.
export function readmeToolLists(text = readFileSync(readme, "utf8")) {
  const lists = new Map();
  const block = /<!-- tools ([a-z-]+) -->([\s\S]*?)<!-- end tools -->/g;
  for (const [, group, body] of text.matchAll(block)) {
    assert.ok(kReadmeGroups.includes(group), `README.md: an unknown tool list "${group}"`);
    assert.ok(!lists.has(group), `README.md: the tool list "${group}" is given twice`);
    const names = [...body.matchAll(/`([a-z_]+)`/g)].map((match) => match[1]);
    const stated = /\b(\d+) tools?\b/.exec(body);
    assert.ok(stated, `README.md: the tool list "${group}" states no count`);
    assert.equal(names.length, Number(stated[1]), `README.md: the tool list "${group}" says ${stated[1]} tools ` +
      `and names ${names.length}`);
    assert.equal(new Set(names).size, names.length, `README.md: the tool list "${group}" names a tool twice`);
    lists.set(group, names);
  }
  for (const group of kReadmeGroups) assert.ok(lists.has(group), `README.md: no tool list "${group}"`);
  return lists;
}

// What the README says a road's tools/list holds.
export function readmeRoadTools(road, lists = readmeToolLists()) {
  const own = road === "http" ? "agent-only" : "stdio-only";
  return [...lists.get("both"), ...lists.get(own)];
}

// The names a list holds and the README does not, and the other way round;
// both empty when they agree.
export function listDifference(listed, readmeNames) {
  const inReadme = new Set(readmeNames);
  const inProgram = new Set(listed);
  return {
    notInReadme: listed.filter((name) => !inReadme.has(name)),
    notListed: readmeNames.filter((name) => !inProgram.has(name)),
  };
}

export function assertSameTools(what, listed, readmeNames) {
  const { notInReadme, notListed } = listDifference(listed, readmeNames);
  assert.ok(notInReadme.length === 0 && notListed.length === 0,
    `${what} and README.md differ: listed, not in the README: [${notInReadme.join(", ")}]; ` +
    `in the README, not listed: [${notListed.join(", ")}]`);
  assert.equal(listed.length, new Set(listed).size, `${what} lists a tool twice`);
}

// `zor --tools-list`: the tool contract the program prints, against the
// README's "contract" list.
export async function checkContractList(program) {
  const printed = await new Promise((resolve, reject) => {
    execFile(program, ["--tools-list"], { timeout: 30_000, maxBuffer: 64 << 20 }, (error, stdout, stderr) => {
      if (error) reject(new Error(`zor --tools-list: ${error.message}\n${stderr}`));
      else resolve(stdout);
    });
  });
  const names = JSON.parse(printed).tools.map((tool) => tool.name);
  assertSameTools("zor --tools-list", names, readmeToolLists().get("contract"));
}
