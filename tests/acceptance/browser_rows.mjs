// The browser tools' rows. Their road is `zor mcp`, with Debian's headless
// Chromium as the browser; the device agent's "/mcp" withholds every one of
// them: there the same call is unlisted, answers the withheld text and
// starts nothing.
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync, readlinkSync } from "node:fs";
import { createServer } from "node:http";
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
    async ["refusal: the person's own browser in standard mode without an authorization host needs the grant, " +
      "before allow_launch is looked at, and nothing is set up"](session) {
      const listed = ok(await session.call("list_windows", {}));
      const browser = listed.windows.find((window) => window.title.endsWith(" - Browser"));
      assert.ok(browser, JSON.stringify(listed));
      const result = await session.call("browser_prepare", {
        pid: browser.pid, window_id: browser.window_id, strategy: { kind: "existing_profile" }, allow_launch: true,
      });
      const refusal = ok(result).refusal;
      assert.equal(refusal.code, "browser_consent_required");
      assert.ok(refusal.message.startsWith("existing-profile attachment in standard mode requires --grant " +
        "existing-profile or an embedding authorization host;"), refusal.message);
      assert.deepEqual(refusal.detail, {
        reason: "launch_grant_required", launch_grant: "existing-profile", permission_mode: "standard",
        authorization_required: true, authorization_host: null,
      });
      assert.equal(processesNaming(session.home).length, 0);
      assert.deepEqual(ok(await session.call("list_windows", {})), listed);
      // The next read: nothing was attached. (The demo browser is no
      // Chromium with a DevTools endpoint, so the bind has no route to it.)
      const bind = await session.call("get_browser_state", { pid: browser.pid, window_id: browser.window_id });
      assert.equal(bind.structuredContent.status, "refused", JSON.stringify(bind));
      assert.equal(bind.structuredContent.refusal.code, "browser_route_unavailable");
      assert.equal(bind.structuredContent.refusal.message, `pid ${browser.pid} is not a recognized browser process`);
    },
  },
  browser_navigate: {
    async "listed with its description and required arguments"(session) {
      const tool = session.byName.get("browser_navigate");
      assert.ok(tool);
      assert.ok(tool.description.startsWith("Navigate one tab of an exactly-bound browser target to a new URL"),
        tool.description);
      assert.deepEqual(tool.inputSchema.required, ["target_id", "tab_id", "url"]);
    },
  },
  get_browser_state: {
    async "listed with the guide pointer"(session) {
      const tool = session.byName.get("get_browser_state");
      assert.ok(tool);
      assert.ok(tool.description.endsWith(` ${kGuidePointer}`), tool.description);
    },
    async "refusal: pid -5 is not a recognized browser process"(session) {
      const result = await session.call("get_browser_state", { pid: -5, window_id: 1 });
      assert.notEqual(result.isError, true, JSON.stringify(result));
      assert.ok(result.content[0].text.startsWith(
        "refused (browser_route_unavailable): pid -5 is not a recognized browser process"), result.content[0].text);
      assert.equal(result.structuredContent.status, "refused");
    },
    async "refusal: snapshot mode without a tab_id names no resource, so nothing is read"(session) {
      // The page's consent asks for the tab's description first.
      const result = await session.call("get_browser_state", { target_id: "bt-x" });
      assert.equal(result.structuredContent.refusal.message, "the browser operation requires an exact tab_id",
        JSON.stringify(result));
    },
  },
};

// A bind of the launched browser's window, as list_windows shows it.
async function bindLaunched(session) {
  const prepared = ok(await session.call("browser_prepare", { profile: { mode: "isolated_new" }, allow_launch: true }));
  const pid = prepared.prepared_pid;
  const listed = ok(await session.call("list_windows", { pid }));
  assert.equal(listed.windows.length, 1, JSON.stringify(listed));
  const windowId = listed.windows[0].window_id;
  const bound = await session.call("get_browser_state", { pid, window_id: windowId });
  return { pid, windowId, bound };
}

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

browserScenarios.push({
  label: "get_browser_state: the launched browser's window binds exact with its tabs; a second bind mints new ids; " +
    "a screenshot of a tab alone; browser_navigate refuses file: and moves a tab, which the next bind shows",
  roads: ["stdio"],
  start: { env: kProfileRootEnv },
  async check(session) {
    const { pid, windowId, bound } = await bindLaunched(session);
    const first = ok(bound);
    assert.equal(first.status, "ok");
    assert.equal(first.mode, "bind");
    assert.equal(first.binding_quality, "exact", JSON.stringify(first));
    assert.equal(first.binding_route, "native_cdp_window");
    assert.equal(first.endpoint_access_class, "driver_owned");
    // The platform proves the endpoint by its listening socket's owner.
    assert.equal(first.endpoint_transport, "legacy_json_version");
    assert.equal(first.mutation_allowed, true);
    assert.ok(first.tabs.length >= 1, JSON.stringify(first));
    // A blank page has no title to match the window's: then no tab is
    // marked, else exactly one.
    const marked = first.tabs.filter((tab) => tab.active === true).length;
    if (first.tabs.every((tab) => tab.title === "")) {
      assert.ok(first.tabs.every((tab) => tab.active === null), JSON.stringify(first.tabs));
    } else {
      assert.equal(marked, 1, JSON.stringify(first.tabs));
    }
    assert.match(first.target_id, /^bt-[0-9a-f-]{36}$/);
    for (const tab of first.tabs) assert.match(tab.tab_id, /^tab-[0-9a-f-]{36}$/);
    assert.equal(bound.content[0].text, `bound target ${first.target_id} (exact) with ${first.tabs.length} tab(s)`);
    // The next bind of the same window: new target and tab ids.
    const second = ok(await session.call("get_browser_state", { pid, window_id: windowId }));
    assert.notEqual(second.target_id, first.target_id);
    const firstTabs = new Set(first.tabs.map((tab) => tab.tab_id));
    assert.ok(second.tabs.every((tab) => !firstTabs.has(tab.tab_id)), JSON.stringify(second.tabs));
    // A window id of no window of this browser.
    const none = await session.call("get_browser_state", { pid, window_id: 9007199254740991 });
    assert.notEqual(none.isError, true, JSON.stringify(none));
    assert.equal(none.structuredContent.status, "refused", JSON.stringify(none));

    // browser_navigate moves the active tab to a page served here.
    const server = createServer((request, response) => {
      response.writeHead(200, { "content-type": "text/html" });
      response.end("<!doctype html><title>Row page</title><p>moved</p>");
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    try {
      const active = second.tabs.find((tab) => tab.active === true) ?? second.tabs[0];
      // A picture of the tab alone: a PNG of the size reported.
      const shot = await session.call("get_browser_state",
        { target_id: second.target_id, tab_id: active.tab_id, include_snapshot: false, include_screenshot: true });
      const shown = ok(shot);
      assert.equal(shown.mode, "screenshot", JSON.stringify(shown));
      const image = shot.content.find((item) => item.type === "image");
      assert.equal(image.mimeType, "image/png");
      const png = Buffer.from(image.data, "base64");
      assert.equal(png.subarray(1, 4).toString("latin1"), "PNG");
      assert.equal(png.readUInt32BE(16), shown.screenshot_width);
      assert.equal(png.readUInt32BE(20), shown.screenshot_height);
      // A file: URL is refused as given, and nothing moves.
      const file = await session.call("browser_navigate",
        { target_id: second.target_id, tab_id: active.tab_id, url: "file:///etc/passwd" });
      assert.equal(file.isError, true, JSON.stringify(file));
      assert.equal(file.content[0].text, "browser_navigate only accepts http/https/about URLs, got: file:///etc/passwd");
      const url = `HTTP://127.0.0.1:${server.address().port}/row`;
      const moved = await session.call("browser_navigate",
        { target_id: second.target_id, tab_id: active.tab_id, url });
      assert.deepEqual(ok(moved),
        { status: "ok", target_id: second.target_id, tab_id: active.tab_id, url, refs_invalidated: true });
      assert.equal(moved.content[0].text, `navigated ${active.tab_id} to ${url}`);
      // The next bind lists the tab at its new address.
      const url2 = `http://127.0.0.1:${server.address().port}/row`;
      let third;
      const end = Date.now() + 5_000;
      do {
        third = ok(await session.call("get_browser_state", { pid, window_id: windowId }));
      } while (!third.tabs.some((tab) => tab.url === url2) && Date.now() < end);
      assert.ok(third.tabs.some((tab) => tab.url === url2), JSON.stringify(third.tabs));
    } finally {
      server.close();
    }
    ok(await session.call("end_session", {}));
    await eventually(() => !existsSync(`/proc/${pid}`) || !isChromium(pid), `browser ${pid} ended`);
  },
});

export const browserHostileRows = {
  async "the browser tools are withheld: unlisted, the withheld text, nothing started"(session) {
    if (session.road !== "http") throw new OtherRoadOnly("zor mcp serves the browser tools (their own rows)");
    const before = ok(await session.call("list_windows", {}));
    for (const [name, args] of [["browser_prepare", { profile: { mode: "isolated_new" }, allow_launch: true }],
                                ["get_browser_state", { pid: 1, window_id: 2 }],
                                ["browser_navigate", { target_id: "bt-x", tab_id: "tab-x", url: "about:blank" }]]) {
      assert.ok(!session.byName.has(name), `${name} is listed`);
      const result = await session.call(name, args);
      assert.equal(result.isError, true, JSON.stringify(result));
      assert.equal(result.content[0].text, `${name} isn't served here: ${kWithheldReason}`);
    }
    assert.equal(processesNaming(session.home).length, 0);
    assert.deepEqual(ok(await session.call("list_windows", {})), before);
  },
};
