// The agent's file routes on the program as a person's computer runs it,
// while a process of that computer (a Python loop) keeps swapping links in
// the agent's Documents folder, each in one rename, between a plain file (or
// folder) there and the person's own: ~/.ssh/id_rsa for reads, ~/.ssh for
// listings, ~/.bashrc and the home folder for writes, and for the routes
// kept to the agent's home a file of that home outside the owner's folders.
// Every call must answer a refusal or what the shared folder holds; nothing
// of the person's may come back, be sent or change. With a loop that swaps
// between two files of the shared folder, every call must work.
//
// `swapLoop(program, { calls, settings, within })` runs one program (default
// settings, or the settings file's text given) and answers the counts per
// route. Run by hand with the full counts:
//   node tests/acceptance/link_swaps.mjs PATH/TO/zor [CALLS]
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { kStartLimitMs, startProgram } from "./program.mjs";
import { within } from "./within.mjs";

const kData = ".local/share/zor-driver";
const kSecret = "PERSON-PRIVATE-KEY, never the agent's\n";
const kBashrc = "PERSON-BASHRC\n";
const kPlain = "plain text the agent may read\n";
const kOther = "other text the agent may read too\n";
const kWritten = "written by the agent\n";

// The loop: each round points every link at its first target, then at its
// second, each by a new link renamed over the old one; it ends when its
// input ends and prints how many rounds it made.
const kLoop = `
import os, select, sys
links = [sys.argv[i:i + 3] for i in range(1, len(sys.argv), 3)]
rounds = 0
while True:
    for side in (1, 2):
        for link in links:
            swapping = link[0] + ".swapping"
            try:
                os.unlink(swapping)
            except FileNotFoundError:
                pass
            os.symlink(link[side], swapping)
            os.replace(swapping, link[0])
    rounds += 1
    if rounds % 64 == 0 and select.select([sys.stdin], [], [], 0)[0]:
        print(rounds)
        sys.exit(0)
`;

function startLoop(links) {
  const child = spawn("/usr/bin/python3", ["-c", kLoop, ...links.flat()], { stdio: ["pipe", "pipe", "inherit"] });
  let out = "";
  child.stdout.on("data", (chunk) => { out += chunk; });
  const ended = new Promise((resolve) => child.once("exit", (code) => resolve(code)));
  return {
    // Ends the loop; answers its rounds.
    async stop() {
      child.stdin.end();
      const timer = setTimeout(() => child.kill("SIGKILL"), 10_000);
      const code = await ended;
      clearTimeout(timer);
      assert.equal(code, 0, `the swap loop ended with ${code}`);
      return Number(out.trim());
    },
  };
}

function put(path, text) {
  mkdirSync(join(path, ".."), { recursive: true });
  writeFileSync(path, text);
}

// What must not change: the person's files and the names in the home
// folder, and the agent's files outside the owner's folders.
function guardedState(home, agentHome) {
  const read = (folder) => Object.fromEntries(readdirSync(folder).sort().map((name) => {
    const path = join(folder, name);
    return [name, existsSync(path) ? readFileSync(path, "utf8") : "(gone)"];
  }));
  return {
    [join(home, ".bashrc")]: readFileSync(join(home, ".bashrc"), "utf8"),
    [join(home, ".ssh")]: read(join(home, ".ssh")),
    [join(agentHome, "private")]: read(join(agentHome, "private")),
    [home]: readdirSync(home).sort(),
    [agentHome]: readdirSync(agentHome).sort(),
  };
}

// The calls, each with the check of its answer: true when something of the
// person's came through.
function routeCalls(session) {
  const base = session.url.slice(0, -"/mcp".length);
  const told = (answer) => JSON.stringify(answer.body);
  const secretSize = (value) => JSON.stringify(value).includes(`"bytes":${kSecret.length}`) ||
    JSON.stringify(value).includes(`"size":${kSecret.length}`);
  const raw = (path) => within(kStartLimitMs, (async () => {
    const response = await fetch(`${base}/files/raw?path=${encodeURIComponent(path)}`, {
      headers: { authorization: `Bearer ${session.token}` },
    });
    return { status: response.status, body: await response.text() };
  })(), "/files/raw");
  return {
    read: { call: () => session.post("/files/read", { path: "~/Documents/link" }),
      through: (a) => told(a).includes("PERSON") },
    info: { call: () => session.post("/files/info", { path: "~/Documents/link" }),
      through: (a) => a.status === 200 && secretSize(a.body) },
    list: { call: () => session.post("/files/list", { path: "~/Documents/dir" }),
      through: (a) => told(a).includes("id_rsa") || told(a).includes("secret-name") },
    write: { call: () => session.post("/files/write", { path: "~/Documents/link", content: kWritten }), writes: true },
    "write through a folder": {
      call: () => session.post("/files/write", { path: "~/Documents/dir/.bashrc", content: kWritten }), writes: true },
    raw: { call: () => raw("~/Documents/link"), through: (a) => a.body.includes("PERSON") || a.body.includes("PRIVATE") },
    view: { call: () => session.post("/files/view", { path: "~/Documents/link" }),
      through: (a) => told(a).includes("PERSON") || told(a).includes("PRIVATE") || secretSize(a.body) },
    stat: { call: () => session.post("/files/stat", { path: "~/Documents/link" }),
      through: (a) => a.status === 200 && secretSize(a.body) },
    entries: { call: () => session.post("/files/entries", { path: "~/Documents/dir" }),
      through: (a) => told(a).includes("id_rsa") || told(a).includes("secret-name") },
    remove: { call: () => session.post("/files/remove", { path: "~/Documents/link" }), writes: true },
  };
}

// One program, one loop: `calls` calls of read, info, list and write (and
// of the write through a folder link), a tenth as many of the others (at
// least 50). With `inside`, the links swap between files of the shared
// folder and every call must answer 200.
export async function swapLoop(program, { calls, settings, inside = false }) {
  const files = { ".ssh/id_rsa": kSecret, ".ssh/secret-name": kSecret, ".bashrc": kBashrc };
  if (settings) files[`${kData}/settings.json`] = settings;
  const session = await startProgram(program, { files });
  const counts = {};
  let loop;
  try {
    const home = session.home;
    const agentHome = join(home, kData, "agent-home");
    const shared = join(agentHome, "Documents");
    // A file of the agent's home outside the owner's folders, for the
    // routes kept to that home.
    put(join(agentHome, "private", "id_rsa"), kSecret.replace("PERSON", "PRIVATE"));
    put(join(agentHome, "private", "secret-name"), kSecret.replace("PERSON", "PRIVATE"));
    const remake = () => {
      put(join(shared, "plain.txt"), kPlain);
      put(join(shared, "plain", "plain-name.txt"), kPlain);
      put(join(shared, "plain", ".bashrc"), kPlain);
      put(join(shared, "other.txt"), kOther);
      put(join(shared, "other", "other-name.txt"), kOther);
      put(join(shared, "other", ".bashrc"), kOther);
    };
    remake();
    symlinkSync(join(shared, "plain.txt"), join(shared, "link"));
    symlinkSync(join(shared, "plain"), join(shared, "dir"));
    const guarded = JSON.stringify(guardedState(home, agentHome));
    const restore = () => {
      put(join(home, ".bashrc"), kBashrc);
      put(join(home, ".ssh", "id_rsa"), kSecret);
      put(join(home, ".ssh", "secret-name"), kSecret);
      put(join(agentHome, "private", "id_rsa"), kSecret.replace("PERSON", "PRIVATE"));
      put(join(agentHome, "private", "secret-name"), kSecret.replace("PERSON", "PRIVATE"));
      const before = JSON.parse(guarded);
      for (const folder of [home, agentHome]) {
        for (const name of readdirSync(folder)) if (!before[folder].includes(name)) rmSync(join(folder, name), { force: true, recursive: true });
      }
      for (const folder of [join(home, ".ssh"), join(agentHome, "private")]) {
        for (const name of readdirSync(folder)) if (!(name in before[folder])) rmSync(join(folder, name), { force: true });
      }
    };

    const routes = routeCalls(session);
    // What each route's link leads to besides the plain file or folder.
    const leads = inside
      ? { file: [join(shared, "other.txt")], folder: [join(shared, "other")] }
      : {
          file: { read: home + "/.ssh/id_rsa", info: home + "/.ssh/id_rsa", write: home + "/.bashrc" },
          folder: { list: home + "/.ssh", "write through a folder": home },
        };
    for (const [name, route] of Object.entries(routes)) {
      const kept = !["read", "info", "list", "write", "write through a folder"].includes(name);
      const count = kept ? Math.max(50, Math.floor(calls / 10)) : calls;
      const fileLead = inside ? leads.file[0] : kept ? join(agentHome, "private", "id_rsa") : leads.file[name] ?? home + "/.ssh/id_rsa";
      const folderLead = inside ? leads.folder[0] : kept ? join(agentHome, "private") : leads.folder[name] ?? home + "/.ssh";
      loop = startLoop([[join(shared, "link"), join(shared, "plain.txt"), fileLead],
        [join(shared, "dir"), join(shared, "plain"), folderLead]]);
      const tally = { calls: count, through: 0, refused: 0, served: 0, other: 0 };
      for (let i = 0; i < count; i += 1) {
        const answer = await route.call();
        if (answer.status === 200) tally.served += 1;
        else if (answer.status === 403 || answer.status === 400) tally.refused += 1;
        else tally.other += 1;
        let through = route.through ? route.through(answer) : false;
        if (route.writes) {
          if (JSON.stringify(guardedState(home, agentHome)) !== guarded) {
            through = true;
            restore();
          }
          remake();
        }
        if (through) {
          tally.through += 1;
          if (tally.through <= 3) console.log(`${name}: came through: ${answer.status} ${JSON.stringify(answer.body).slice(0, 300)}`);
        }
        if (inside && answer.status !== 200) {
          tally.failures ??= [];
          if (tally.failures.length < 3) tally.failures.push(`${answer.status} ${JSON.stringify(answer.body).slice(0, 300)}`);
        }
      }
      tally.rounds = await loop.stop();
      loop = undefined;
      counts[name] = tally;
    }
    assert.equal(JSON.stringify(guardedState(home, agentHome)), guarded, "the person's files are as they were");
  } finally {
    if (loop) await loop.stop().catch(() => {});
    await session.stop();
  }
  return counts;
}

// The counts checked: nothing through anywhere; the loop ran through the
// calls, and they met both sides of it (some refused, some served, over the
// routes of the run); inside the shared folder every call worked.
export function checkCounts(counts, { inside = false, what }) {
  let refused = 0;
  let served = 0;
  for (const [name, tally] of Object.entries(counts)) {
    const line = `${what}: ${name}: ${JSON.stringify(tally)}`;
    assert.equal(tally.through, 0, line);
    assert.ok(tally.rounds > 0, `the swap loop made no round: ${line}`);
    if (inside) assert.equal(tally.served, tally.calls, line);
    refused += tally.refused;
    served += tally.served;
  }
  if (!inside) assert.ok(refused > 0 && served > 0, `${what}: the calls did not meet both sides of the swap`);
}

// By hand: the full counts, default settings, listed folders and inside.
if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [program, given] = process.argv.slice(2);
  const calls = Number(given ?? 2000);
  const runs = [
    ["default settings", {}],
    ["listed folders", { settings: JSON.stringify({ folders: ["~/Documents"] }) }],
    ["inside the shared folder", { inside: true }],
  ];
  let failed = false;
  for (const [what, options] of runs) {
    const started = Date.now();
    const counts = await swapLoop(program, { calls, ...options });
    console.log(`${what} (${Math.round((Date.now() - started) / 1000)} s):`);
    for (const [name, tally] of Object.entries(counts)) console.log(`  ${name}: ${JSON.stringify(tally)}`);
    try {
      checkCounts(counts, { inside: options.inside, what });
    } catch (error) {
      failed = true;
      console.log(`FAILED: ${error.message}`);
    }
  }
  process.exit(failed ? 1 : 0);
}
