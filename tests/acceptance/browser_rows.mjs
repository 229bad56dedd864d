// The browser tools' rows. Their road is `zor mcp`, with Debian's headless
// Chromium as the browser; the device agent's "/mcp" withholds every one of
// them: there the same call is unlisted, answers the withheld text and
// starts nothing.
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync, readlinkSync } from "node:fs";
import { join } from "node:path";
import { OtherRoadOnly } from "./program.mjs";

const kWithheldReason = "a tab in Chrome, Edge or Brave is worked with web_page (vn.browser.on_computer in a script)";
const kGuidePointer = 'Setup and recovery: `get_guide({topic:"browser"})`.';
const kOwnedDetail = "driver-owned profile port file plus live loopback socket owner";
const kProfileRootEnv = { ZOR_DRIVER_BROWSER_PROFILE_ROOT: "{home}/profiles" };

function ok(result) {
  assert.notEqual(result.isError, true, JSON.stringify(result));
  return result.structuredContent;
}

// The processes whose command line names `text` (another helper's browsers
// never name this program's home folder).
function processesNaming(text) {
  const found = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readFileSync(`/proc/${name}/cmdline`, "utf8").includes(text)) found.push(Number(name));
    } catch {
      // Gone meanwhile.
    }
  }
  return found;
}

function isChromium(pid) {
  try {
    return readlinkSync(`/proc/${pid}/exe`).includes("chromium");
  } catch {
    return false;
  }
}

// Waits (5 s at most) until `check` holds.
async function eventually(check, what) {
  const end = Date.now() + 5_000;
  while (!check()) {
    if (Date.now() > end) assert.fail(`${what}: still not so after 5 s`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

function profileFolders(home) {
  const root = join(home, "profiles");
  return existsSync(root) ? readdirSync(root) : [];
}

async function launchAndEnd(session, profile, { kept }) {
  const prepared = ok(await session.call("browser_prepare", { profile, allow_launch: true }));
  assert.equal(prepared.status, "ok");
  assert.equal(prepared.prepared, true);
  assert.equal(prepared.action, "launched_isolated_browser");
  assert.equal(prepared.endpoint_ownership.method, "spawned_by_driver");
  assert.equal(prepared.endpoint_ownership.detail, kOwnedDetail);
  assert.equal(prepared.side_effects.launched_browser, true);
  const pid = prepared.prepared_pid;
  assert.ok(isChromium(pid), `pid ${pid} is not Chromium`);
  // No path of the profile reaches the agent.
  assert.ok(!JSON.stringify(prepared).includes(session.home), JSON.stringify(prepared));
  assert.equal(profileFolders(session.home).length, 1);

  // The next read shows the browser's window under its pid.
  const listed = ok(await session.call("list_windows", { pid }));
  assert.ok(listed.windows.length >= 1, JSON.stringify(listed));
  assert.ok(listed.windows.every((window) => window.pid === pid), JSON.stringify(listed));

  // The session's end ends the browser; a throw-away profile goes with it.
  ok(await session.call("end_session", {}));
  await eventually(() => !existsSync(`/proc/${pid}`) || !isChromium(pid), `browser ${pid} ended`);
  await eventually(() => processesNaming(join(session.home, "profiles")).length === 0, "no process on the profile");
  assert.equal(profileFolders(session.home).length, kept ? 1 : 0, JSON.stringify(profileFolders(session.home)));
}

export const browserToolRows = {
  browser_prepare: {
    async "listed with its hints and the guide pointer"(session) {
      const tool = session.byName.get("browser_prepare");
      assert.ok(tool);
      assert.ok(tool.description.endsWith(` ${kGuidePointer}`), tool.description);
      assert.deepEqual(tool.annotations,
        { readOnlyHint: false, destructiveHint: true, idempotentHint: false, openWorldHint: true });
    },
    async "refusal: a profile of null with allow_launch and no pid needs a pid, and nothing starts"(session) {
      const result = await session.call("browser_prepare", { profile: null, allow_launch: true });
      assert.equal(result.isError, true, JSON.stringify(result));
      assert.equal(result.content[0].text, "Missing required integer field: pid");
      assert.equal(processesNaming(session.home).length, 0);
    },
  },
};

// One program for both profile modes: each launch ends with its session.
export const browserScenarios = [
  {
    label: "browser_prepare: an isolated browser is launched, listed and ended with its session; an isolated_new " +
      "profile goes with it, an isolated_named one is kept",
    roads: ["stdio"],
    start: { env: kProfileRootEnv },
    async check(session) {
      await launchAndEnd(session, { mode: "isolated_new" }, { kept: false });
      await launchAndEnd(session, { mode: "isolated_named", name: "work" }, { kept: true });
    },
  },
];

export const browserHostileRows = {
  async "the browser tools are withheld: unlisted, the withheld text, nothing started"(session) {
    if (session.road !== "http") throw new OtherRoadOnly("zor mcp serves the browser tools (their own rows)");
    const before = ok(await session.call("list_windows", {}));
    for (const [name, args] of [["browser_prepare", { profile: { mode: "isolated_new" }, allow_launch: true }],
                                ["get_browser_state", { pid: 1, window_id: 2 }]]) {
      assert.ok(!session.byName.has(name), `${name} is listed`);
      const result = await session.call(name, args);
      assert.equal(result.isError, true, JSON.stringify(result));
      assert.equal(result.content[0].text, `${name} isn't served here: ${kWithheldReason}`);
    }
    assert.equal(processesNaming(session.home).length, 0);
    assert.deepEqual(ok(await session.call("list_windows", {})), before);
  },
};
