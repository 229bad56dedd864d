// The browser tools' rows. Their road is `zor mcp`, with Debian's headless
// Chromium as the browser; the device agent's "/mcp" withholds every one of
// them: there the same call is unlisted, answers the withheld text and
// starts nothing.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, readlinkSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { createServer } from "node:http";
import { join } from "node:path";
import { until } from "./within.mjs";
import { hostProfiles, kHostProfileEnv } from "./host_profiles.mjs";
import { OtherRoadOnly } from "./program.mjs";

const kWithheldReason = "a tab in Chrome, Edge or Brave is worked with web_page (vn.browser.on_computer in a script)";
const kGuidePointer = 'Setup and recovery: `get_guide({topic:"browser"})`.';
const kOwnedDetail = "driver-owned profile port file plus live loopback socket owner";
const kProfileRootEnv = { ZOR_DRIVER_BROWSER_PROFILE_ROOT: "{home}/profiles" };
// Drive D: of the program's desktop is this folder of its host, under the
// driver's local data folder.
const kFilesEnv = { ...kProfileRootEnv, XDG_DATA_HOME: "{home}/.local/share" };
const kBrowserFiles = ".local/share/zor-driver/BrowserFiles";

function ok(result) {
  assert.notEqual(result.isError, true, JSON.stringify(result));
  return result.structuredContent;
}

// A browser_prepare that launched a browser. A refused prepare is no error
// result ("status": "refused", no pid), so the answer's status is checked
// before its pid is used: a missing pid would leave the next list_windows
// unfiltered.
function launched(result) {
  const prepared = ok(result);
  assert.equal(prepared.status, "ok", JSON.stringify(prepared));
  assert.ok(Number.isInteger(prepared.prepared_pid) && prepared.prepared_pid > 0, JSON.stringify(prepared));
  return prepared;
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
  const prepared = launched(await session.call("browser_prepare", { profile, allow_launch: true }));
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
  browser_pointer: {
    async "listed with its required arguments"(session) {
      const tool = session.byName.get("browser_pointer");
      assert.ok(tool);
      assert.deepEqual(tool.inputSchema.required, ["target_id", "tab_id", "session", "action"]);
    },
    async "refusal: an action it does not know, before any browser is looked for"(session) {
      const label = ok(await session.call("start_session", {})).session;
      const result = await session.call("browser_pointer",
        { target_id: "bt-x", tab_id: "tab-x", session: label, action: "swipe" });
      assert.equal(result.isError, true, JSON.stringify(result));
      assert.equal(result.structuredContent.code, "invalid_arguments");
      assert.equal(result.structuredContent.detail,
        'at /action: must be one of "hover", "right_click", "double_click", "scroll", "drag"');
    },
  },
  browser_dialog: {
    async "listed with its description and required arguments"(session) {
      const tool = session.byName.get("browser_dialog");
      assert.ok(tool);
      assert.ok(tool.description.startsWith("Inspect or resolve a page-owned JavaScript alert, confirm, prompt, " +
        "or beforeunload dialog on one exactly-bound tab."), tool.description);
      assert.deepEqual(tool.inputSchema.required, ["target_id", "tab_id", "action"]);
    },
    async "refusal: a target that was never bound, and nothing is sent"(session) {
      const result = await session.call("browser_dialog",
        { target_id: "bt-x", tab_id: "tab-x", action: "accept", dialog_id: "dialog-1" });
      assert.equal(result.structuredContent.status, "refused", JSON.stringify(result));
      assert.equal(result.structuredContent.refusal.code, "browser_binding_stale", JSON.stringify(result));
    },
  },
  browser_motion_policy: {
    async "listed with its description and required arguments"(session) {
      const tool = session.byName.get("browser_motion_policy");
      assert.ok(tool);
      assert.ok(tool.description.startsWith("Apply or clear the standard prefers-reduced-motion media emulation"),
        tool.description);
      assert.deepEqual(tool.inputSchema.required, ["target_id", "tab_id", "mode"]);
    },
    async "refusal: a target that was never bound"(session) {
      const result = await session.call("browser_motion_policy", { target_id: "bt-x", tab_id: "tab-x", mode: "reduce" });
      assert.equal(result.structuredContent.status, "refused", JSON.stringify(result));
      assert.equal(result.structuredContent.refusal.code, "browser_binding_stale", JSON.stringify(result));
      },
    },
  browser_click: {
    async "listed with its required arguments"(session) {
      const tool = session.byName.get("browser_click");
      assert.ok(tool);
      assert.ok(tool.description.startsWith("Click a page element (by ref) or viewport coordinates"), tool.description);
      assert.deepEqual(tool.inputSchema.required, ["target_id", "tab_id"]);
    },
    async "refusal: a target that is no live binding, before anything is sent"(session) {
      const result = await session.call("browser_click", { target_id: "bt-x", tab_id: "tab-x", x: 10, y: 20 });
      assert.equal(result.isError, true, JSON.stringify(result));
      assert.ok(result.content[0].text.startsWith("target bt-x is not a live binding in this session"),
        result.content[0].text);
    },
  },
  browser_set_input_files: {
    async "listed with its description"(session) {
      const tool = session.byName.get("browser_set_input_files");
      assert.ok(tool);
      assert.ok(tool.description.startsWith("Assign one or more explicit absolute local files to an exact live " +
        "<input type=file> ref through CDP."), tool.description);
    },
    async "refusal: a relative path, before any tab is looked at"(session) {
      const result = await session.call("browser_set_input_files",
        { target_id: "bt-x", tab_id: "tab-x", ref: "p1:0", files: ["notes.txt"] });
      assert.equal(result.isError, true, JSON.stringify(result));
      assert.equal(result.content[0].text, "every upload path must be absolute");
    },
  },
  browser_download: {
    async "listed with its description"(session) {
      const tool = session.byName.get("browser_download");
      assert.ok(tool);
      assert.ok(tool.description.startsWith("Trigger one download through an exact live browser ref"),
        tool.description);
    },
    async "refusal: no host promise on this road, before the tab or the folder is looked at"(session) {
      const result = await session.call("browser_download",
        { target_id: "bt-x", tab_id: "tab-x", ref: "p1:0", destination_root: "C:\\Users" });
      assert.notEqual(result.isError, true, JSON.stringify(result));
      assert.equal(result.structuredContent.refusal.code, "browser_consent_required", JSON.stringify(result));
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
  browser_type: {
    async "listed with its description and required arguments"(session) {
      const tool = session.byName.get("browser_type");
      assert.ok(tool);
      assert.ok(tool.description.startsWith("Type text into an exactly-bound tab via the Input domain."),
        tool.description);
      assert.deepEqual(tool.inputSchema.required, ["target_id", "tab_id", "ref", "text"]);
    },
    async "refusal: a mode in capitals fails the published schema before any tab is looked up"(session) {
      const result = await session.call("browser_type",
        { target_id: "bt-x", tab_id: "tab-x", ref: "p1:0", text: "a", mode: "KEYSTROKES" });
      assert.equal(result.isError, true, JSON.stringify(result));
      assert.ok(result.content[0].text.startsWith(
        'browser_type: invalid arguments at /mode: must be one of "insert_text", "keystrokes"\n'),
      result.content[0].text);
    },
  },
  browser_select: {
    async "listed with its description and required arguments"(session) {
      const tool = session.byName.get("browser_select");
      assert.ok(tool);
      assert.ok(tool.description.startsWith("Select one option of a native HTML <select> ref"), tool.description);
      assert.deepEqual(tool.inputSchema.required, ["target_id", "tab_id", "ref"]);
    },
    async "refusal: a target this session never bound names no tab, so nothing is selected"(session) {
      const result = await session.call("browser_select",
        { target_id: "bt-x", tab_id: "tab-x", ref: "p1:0", label: "a" });
      assert.equal(result.isError, true, JSON.stringify(result));
      assert.ok(result.content[0].text.startsWith("target bt-x is not a live binding in this session"),
        result.content[0].text);
    },
  },
};

// A bind of the launched browser's window, as list_windows shows it.
async function bindLaunched(session) {
  const prepared = launched(await session.call("browser_prepare", { profile: { mode: "isolated_new" }, allow_launch: true }));
  const pid = prepared.prepared_pid;
  const listed = ok(await session.call("list_windows", { pid }));
  assert.equal(listed.windows.length, 1, JSON.stringify({ prepared, listed }));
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

// A page served here for the clicks: what each click's handler writes is
// its title, which the next bind lists.
const kClickPage = `<!doctype html><title>Click page</title>
<style>body{margin:0} button{position:absolute;left:0;width:200px;height:100px}</style>
<button id="title" style="top:0" onclick="document.title = 'clicked ' + event.isTrusted">title</button>
<button id="alert" style="top:200px" onclick="alert('hello')">alert</button>`;

async function servePage(html) {
  const server = createServer((request, response) => {
    response.writeHead(200, { "content-type": "text/html" });
    response.end(html);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, url: `http://127.0.0.1:${server.address().port}/click` };
}

// The bound tab on `url`, once the next bind lists it there.
async function boundTabAt(session, url) {
  const { pid, windowId, bound } = await bindLaunched(session);
  const first = ok(bound);
  const tab = first.tabs.find((candidate) => candidate.active === true) ?? first.tabs[0];
  ok(await session.call("browser_navigate", { target_id: first.target_id, tab_id: tab.tab_id, url }));
  return { pid, windowId, targetId: first.target_id, tabId: tab.tab_id };
}

// The tab of the next bind whose title `check` accepts (5 s at most).
async function tabTitled(session, pid, windowId, check) {
  const end = Date.now() + 5_000;
  for (;;) {
    const next = ok(await session.call("get_browser_state", { pid, window_id: windowId }));
    const found = next.tabs.find((tab) => check(tab.title));
    if (found || Date.now() > end) return { found, next };
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

browserScenarios.push({
  label: "browser_click: a trusted click at a point runs the button's handler, which the next bind shows; a click " +
    "that opens an alert names its dialog, and the next click on that tab is refused with the dialog's id",
  roads: ["stdio"],
  start: { env: kProfileRootEnv },
  async check(session) {
    const { server, url } = await servePage(kClickPage);
    try {
      const { pid, windowId, targetId, tabId } = await boundTabAt(session, url);
      await tabTitled(session, pid, windowId, (title) => title === "Click page");
      const target = { target_id: targetId, tab_id: tabId };
      // Argument errors on a live tab: nothing is clicked.
      for (const [args, text] of [[{ x: 10 }, "pass both x and y, or neither"],
        [{ x: 1, y: 2, input_route: "dom_event" }, "input_route=dom_event requires a ref"]]) {
        const refused = await session.call("browser_click", { ...target, ...args });
        assert.equal(refused.isError, true, JSON.stringify(refused));
        assert.equal(refused.content[0].text, text);
      }
      // A point is sent as given and never verified.
      const clicked = await session.call("browser_click", { ...target, x: 100.5, y: 50.25 });
      const action = ok(clicked);
      assert.equal(action.effect, "unverifiable", JSON.stringify(action));
      assert.equal(clicked.content[0].text.endsWith(`clicked (100, 50) in ${tabId}`), true, clicked.content[0].text);
      const { found, next } = await tabTitled(session, pid, windowId, (title) => title.startsWith("clicked"));
      assert.equal(found?.title, "clicked true", JSON.stringify(next.tabs));

      // The alert's button: the click comes back naming the dialog.
      const opened = await session.call("browser_click", { ...target, x: 100, y: 250 });
      const blocked = ok(opened);
      assert.equal(blocked.effect, "unverifiable", JSON.stringify(blocked));
      const match = /opened a alert dialog that is blocking the page\. Inspect and resolve it with browser_dialog \(dialog_id (dialog-\d+)\)/
        .exec(opened.content[0].text);
      assert.ok(match, opened.content[0].text);
      // The next click is refused before any event, naming the same dialog.
      const refused = await session.call("browser_click", { ...target, x: 100, y: 50 });
      const refusal = ok(refused);
      assert.equal(refusal.effect, "refused", JSON.stringify(refusal));
      assert.equal(refusal.error.code, "browser_action_unavailable", JSON.stringify(refusal));
      assert.ok(refused.content[0].text.startsWith("refused (browser_action_unavailable): a alert dialog is " +
        "already open on the exact tab; resolve it with browser_dialog before clicking"), refused.content[0].text);
      ok(await session.call("end_session", {}));
      await eventually(() => !existsSync(`/proc/${pid}`) || !isChromium(pid), `browser ${pid} ended`);
    } finally {
      server.close();
    }
  },
});

// A toggle that writes the page's title, and a button under a sticky header.
const kTogglePage = `<!doctype html><title>Toggle page</title>
<style>body{margin:0} #cover{position:fixed;left:0;top:0;width:100%;height:60px;background:#ccc;z-index:2}</style>
<div id="cover" onmousedown="document.title = 'cover pressed'">header</div>
<button id="hidden" style="position:absolute;left:10px;top:10px;width:100px;height:40px">Hidden</button>
<button id="mute" aria-pressed="false" style="position:absolute;left:10px;top:200px;width:100px;height:40px"
  onclick="const on = this.getAttribute('aria-pressed') !== 'true'; this.setAttribute('aria-pressed', String(on));
  document.title = on ? 'muted ' + event.isTrusted : 'unmuted'">Mute</button>`;

browserScenarios.push({
  label: "browser_click: a trusted click on an aria-pressed toggle's ref is confirmed by its own state, and the next " +
    "bind shows the title its handler wrote; a button under a sticky header is refused with nothing sent",
  roads: ["stdio"],
  start: { env: kProfileRootEnv },
  async check(session) {
    const { server, url } = await servePage(kTogglePage);
    try {
      const { pid, windowId, targetId, tabId } = await boundTabAt(session, url);
      const target = { target_id: targetId, tab_id: tabId };
      let refs = [];
      const end = Date.now() + 5_000;
      do {
        const snapshot = ok(await session.call("get_browser_state", target));
        refs = snapshot.url === url ? snapshot.refs : [];
      } while (refs.length < 2 && Date.now() < end);
      const mute = refs.find((entry) => entry.label.includes("id=mute"));
      const hidden = refs.find((entry) => entry.label.includes("id=hidden"));
      assert.ok(mute && hidden, JSON.stringify(refs));

      const clicked = await session.call("browser_click", { ...target, ref: mute.ref });
      const action = ok(clicked);
      assert.equal(action.effect, "confirmed", JSON.stringify(action));
      assert.deepEqual(action.evidence.map((item) => item.detail), ["bounded semantic target state changed"]);
      assert.ok(clicked.content[0].text.endsWith(
        `clicked (60, 220) in ${tabId}; bounded semantic readback confirmed a target-state change`),
      clicked.content[0].text);
      const { found, next } = await tabTitled(session, pid, windowId, (title) => title.startsWith("muted"));
      assert.equal(found?.title, "muted true", JSON.stringify(next.tabs));

      const refused = await session.call("browser_click", { ...target, ref: hidden.ref });
      const refusal = ok(refused);
      assert.equal(refusal.effect, "refused", JSON.stringify(refusal));
      assert.equal(refusal.error.code, "browser_input_trust_unavailable", JSON.stringify(refusal));
      assert.ok(refused.content[0].text.includes("does not hit the ref's element (another element covers it)"),
        refused.content[0].text);
      // Nothing reached the header either: the next bind shows the same title.
      const after = ok(await session.call("get_browser_state", { pid, window_id: windowId }));
      assert.ok(after.tabs.some((tab) => tab.title === "muted true"), JSON.stringify(after.tabs));
      ok(await session.call("end_session", {}));
      await eventually(() => !existsSync(`/proc/${pid}`) || !isChromium(pid), `browser ${pid} ended`);
    } finally {
      server.close();
    }
  },
});

// An image as Debian's PIL reads it: "<format> <width>x<height>".
function pilImage(base64) {
  return execFileSync("/usr/bin/python3", ["-c",
    "import io, sys; from PIL import Image; i = Image.open(io.BytesIO(sys.stdin.buffer.read())); " +
    "i.load(); print(f'{i.format} {i.width}x{i.height}')"], { input: Buffer.from(base64, "base64") })
    .toString().trim();
}

browserScenarios.push({
  label: "get_browser_state: the program's first snapshot is p1; a dom_refs_v1 snapshot of a page the tab was moved " +
    "to, with a screenshot PIL reads; " +
    "a semantic_v2 continuation with a query and a clip outside the viewport refused; the next snapshot after another move lists the new " +
    "page's refs under a new snapshot id",
  roads: ["stdio"],
  start: { env: kProfileRootEnv },
  async check(session) {
    const { pid, bound } = await bindLaunched(session);
    const target = ok(bound);
    const tab = (target.tabs.find((entry) => entry.active === true) ?? target.tabs[0]).tab_id;
    const pages = {
      "/form": '<!doctype html><title>Form</title><input name="q" placeholder="Search"><button id="go">Go</button>' +
        '<select id="pick"><option>a</option><option>b</option></select>',
      "/links": '<!doctype html><title>Links</title><a href="/form">Form</a><p>text</p>',
    };
    const server = createServer((request, response) => {
      response.writeHead(200, { "content-type": "text/html" });
      response.end(pages[request.url] ?? "<!doctype html><title>None</title>");
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const base = `http://127.0.0.1:${server.address().port}`;
    const snapshot = (extra = {}) => session.call("get_browser_state",
      { target_id: target.target_id, tab_id: tab, ...extra });
    // Moves the tab and snapshots it until the page's refs are there.
    const moveAndRead = async (path, count) => {
      ok(await session.call("browser_navigate", { target_id: target.target_id, tab_id: tab, url: base + path }));
      let result;
      const end = Date.now() + 5_000;
      do {
        result = await snapshot({ include_screenshot: true });
      } while ((ok(result).url !== base + path || ok(result).refs.length !== count) && Date.now() < end);
      return result;
    };
    try {
      // The program's first snapshot is p1: the blank page, without refs.
      const blank = ok(await snapshot());
      assert.equal(blank.snapshot_id, "p1", JSON.stringify(blank));
      assert.deepEqual(blank.refs, []);
      const first = await moveAndRead("/form", 3);
      const shown = ok(first);
      assert.equal(shown.mode, "snapshot");
      assert.match(shown.snapshot_id, /^p\d+$/);
      assert.deepEqual(shown.refs.map(({ ref, ...rest }) => rest), [
        { node: "input", label: "placeholder=Search name=q", frame: "main" },
        { node: "button", label: "id=go", frame: "main" },
        { node: "select", label: "id=pick", frame: "main" },
      ]);
      assert.deepEqual(shown.refs.map((entry) => entry.ref), [0, 1, 2].map((i) => `${shown.snapshot_id}:${i}`));
      assert.equal(shown.truncated, false);
      assert.deepEqual(shown.oopif, { status: "attached", frames: 0 });
      const text = first.content.find((item) => item.type === "text").text;
      assert.equal(text, `snapshot ${shown.snapshot_id} of ${base}/form: 3 interactive element(s)`);
      const image = first.content.find((item) => item.type === "image");
      assert.equal(image.mimeType, "image/png");
      assert.equal(pilImage(image.data), `PNG ${shown.screenshot_width}x${shown.screenshot_height}`);
      // A JPEG, downscaled: PIL reads the size reported.
      const small = await snapshot({ include_screenshot: true, screenshot_format: "jpeg", max_image_dimension: 200 });
      const smallImage = small.content.find((item) => item.type === "image");
      assert.equal(smallImage.mimeType, "image/jpeg");
      assert.equal(pilImage(smallImage.data), `JPEG ${ok(small).screenshot_width}x${ok(small).screenshot_height}`);
      assert.ok(Math.max(ok(small).screenshot_width, ok(small).screenshot_height) <= 200, JSON.stringify(ok(small)));

      // Refused: a semantic continuation with a query; a clip outside the
      // viewport returns only the invalid-arguments result.
      const semantic = await snapshot({ snapshot_format: "semantic_v2", continuation: "bc-x", query: "q" });
      assert.notEqual(semantic.isError, true, JSON.stringify(semantic));
      assert.equal(ok(semantic).refusal.code, "browser_ref_stale");
      const outside = await snapshot({ include_screenshot: true,
        screenshot_clip: { x: 100000, y: 0, width: 10, height: 10 } });
      assert.equal(outside.isError, true, JSON.stringify(outside));
      assert.equal(outside.structuredContent.code, "invalid_arguments");
      assert.match(outside.structuredContent.detail, /^screenshot_clip lies outside the \d+x\d+ viewport$/);

      // The effect: after another move the next snapshot lists that page's
      // refs under a later snapshot id.
      const moved = ok(await moveAndRead("/links", 1));
      assert.deepEqual(moved.refs.map(({ ref, ...rest }) => rest), [{ node: "a", label: "href=/form", frame: "main" }]);
      assert.ok(Number(moved.snapshot_id.slice(1)) > Number(shown.snapshot_id.slice(1)), JSON.stringify(moved));
    } finally {
      server.close();
    }
    ok(await session.call("end_session", {}));
    await eventually(() => !existsSync(`/proc/${pid}`) || !isChromium(pid), `browser ${pid} ended`);
  },
});

browserScenarios.push({
  label: "get_browser_state semantic_v2: a form page's refs with the actions each declares, accepted or refused " +
    "by browser_type, browser_set_input_files, browser_click and browser_pointer; a 700-button page read page " +
    "by page, a spent " +
    "continuation refused as stale and a fresh snapshot making the old refs stale; after the page navigates " +
    "itself its continuation is refused and its refs are stale",
  roads: ["stdio"],
  start: { env: kFilesEnv, files: { [`${kBrowserFiles}/upload.txt`]: "row bytes" } },
  async check(session) {
    const { pid, windowId, bound } = await bindLaunched(session);
    const target = ok(bound);
    const tab = (target.tabs.find((entry) => entry.active === true) ?? target.tabs[0]).tab_id;
    const pages = {
      "/form": readFileSync(new URL("../pages/semantic_form.html", import.meta.url), "utf8"),
      "/many": readFileSync(new URL("../pages/refs_many.html", import.meta.url), "utf8"),
      "/away": '<!doctype html><title>Away</title><a href="/form">Leave</a>' +
        Array.from({ length: 400 }, (_, i) => `<button>stay ${i}</button>`).join(""),
    };
    const server = createServer((request, response) => {
      response.writeHead(200, { "content-type": "text/html" });
      response.end(pages[request.url.split("?")[0]] ?? "<!doctype html><title>None</title>");
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const base = `http://127.0.0.1:${server.address().port}`;
    const on = { target_id: target.target_id, tab_id: tab };
    const semantic = (extra = {}) => session.call("get_browser_state", { ...on, snapshot_format: "semantic_v2",
      ...extra });
    // Moves the tab and reads it until the page's refs are there.
    const moveAndRead = async (path, enough) => {
      ok(await session.call("browser_navigate", { ...on, url: base + path }));
      let result;
      const end = Date.now() + 5_000;
      do {
        result = await semantic();
      } while ((ok(result).page.url !== base + path || !enough(ok(result))) && Date.now() < end);
      return result;
    };
    try {
      // Chromium's accessibility tree can lag the page's layout under load:
      // read until every control the page has is there, the read-only one
      // read as such.
      const read = await moveAndRead("/form", (page) => {
        const named = (name) => page.refs.find((entry) => entry.name === name);
        return ["Name", "Find", "Notes", "Note", "Attachment", "Size", "List", "Go"].every(named) &&
          !named("Note").actions.includes("type");
      });
      const form = ok(read);
      assert.equal(form.snapshot.format, "semantic_v2");
      assert.equal(form.snapshot.scope, "viewport");
      assert.equal(form.snapshot.continuation, null);
      assert.equal(form.snapshot.node_budget, 300);
      assert.deepEqual(form.page, { url: `${base}/form`, title: "Semantic form" });
      assert.deepEqual(form.oopif, { status: "attached", frames: 0 });
      assert.equal(read.content[0].text, `semantic snapshot ${form.snapshot.id} of ${base}/form: ` +
        `${form.refs.length} action ref(s), ${form.content_refs.length} content ref(s)`);
      const byName = (name) => {
        const found = form.refs.find((entry) => entry.name === name);
        assert.ok(found, `${name}: ${JSON.stringify(form.refs)}`);
        return found;
      };
      // The declared actions, row by row.
      assert.deepEqual(byName("Name").actions, ["click", "type", "pointer"]);
      assert.deepEqual(byName("Find").actions, ["click", "type", "pointer"]);
      assert.deepEqual(byName("Notes").actions, ["click", "type", "pointer"]);
      assert.deepEqual(byName("Note").actions, ["click", "pointer"], JSON.stringify(byName("Note")));
      assert.deepEqual(byName("Attachment").actions, ["click", "upload", "pointer"]);
      assert.deepEqual(byName("Size").actions, ["click", "pointer"]);
      assert.deepEqual(byName("List").actions, ["click", "pointer", "scroll"]);
      assert.deepEqual(byName("Go").actions, ["click", "pointer"]);
      assert.ok(form.content_refs.some((entry) => entry.role === "heading" && entry.name === "Order form"),
        JSON.stringify(form.content_refs));
      assert.equal(byName("Go").frame, "main");
      assert.equal(byName("Go").visibility, "in_viewport");

      // The acting tools take the refs whose actions they need.
      const typed = await session.call("browser_type", { ...on, ref: byName("Name").ref, text: "hi" });
      assert.notEqual(typed.isError, true, JSON.stringify(typed));
      assert.ok(typed.content.some((item) => item.type === "text" && item.text.includes(`typed 2 char(s) into ${tab}`)),
        JSON.stringify(typed));
      const notTyped = await session.call("browser_type", { ...on, ref: byName("Go").ref, text: "x" });
      assert.equal(ok(notTyped).error.code, "browser_action_unavailable", JSON.stringify(notTyped));
      assert.ok(notTyped.content[0].text.includes(`semantic ref ${byName("Go").ref} does not declare the type action`),
        JSON.stringify(notTyped));
      const uploaded = await session.call("browser_set_input_files",
        { ...on, ref: byName("Attachment").ref, files: ["D:\\upload.txt"] });
      assert.notEqual(uploaded.isError, true, JSON.stringify(uploaded));
      assert.equal(ok(uploaded).file_count, 1, JSON.stringify(uploaded));
      const notUploaded = await session.call("browser_set_input_files",
        { ...on, ref: byName("Go").ref, files: ["D:\\upload.txt"] });
      assert.deepEqual(ok(notUploaded).refusal,
        { code: "browser_action_unavailable", message: "the semantic ref is not a file-upload control" },
        JSON.stringify(notUploaded));
      const hovered = await session.call("browser_pointer", { ...on, action: "hover", ref: byName("Go").ref });
      assert.notEqual(hovered.isError, true, JSON.stringify(hovered));
      assert.equal(ok(hovered).error, undefined, JSON.stringify(hovered));
      const clicked = await session.call("browser_click", { ...on, ref: byName("Go").ref });
      assert.notEqual(clicked.isError, true, JSON.stringify(clicked));
      assert.equal(ok(clicked).refusal, undefined, JSON.stringify(clicked));
      // The click's effect, through the next semantic read: the page's title.
      let title;
      const end = Date.now() + 5_000;
      do {
        title = ok(await semantic()).page.title;
      } while (title !== "clicked" && Date.now() < end);
      assert.equal(title, "clicked");

      // A page of 700 buttons, page by page.
      const one = ok(await moveAndRead("/many?n=700", (page) => page.refs.length >= 200));
      assert.equal(typeof one.snapshot.continuation, "string", JSON.stringify(one.snapshot));
      assert.match(one.snapshot.continuation, /^bc-[0-9a-f-]{36}$/);
      assert.equal(one.snapshot.complete, false);
      const two = ok(await semantic({ continuation: one.snapshot.continuation }));
      assert.equal(two.snapshot.id, one.snapshot.id);
      assert.equal(two.snapshot.scope, "continuation");
      const lastOf = (page) => Math.max(...page.refs.map((entry) => Number(entry.ref.split(":")[1])));
      const firstOf = (page) => Math.min(...page.refs.map((entry) => Number(entry.ref.split(":")[1])));
      assert.ok(firstOf(two) > lastOf(one), `${firstOf(two)} after ${lastOf(one)}`);
      // The spent token is refused.
      const spent = await semantic({ continuation: one.snapshot.continuation });
      assert.deepEqual(ok(spent).refusal, { code: "browser_ref_stale",
        message: "the semantic continuation is stale or does not belong to this session and tab" },
        JSON.stringify(spent));
      // Page one's refs still act: a hover on its first button.
      const early = await session.call("browser_pointer", { ...on, action: "hover", ref: one.refs[0].ref });
      assert.equal(ok(early).error, undefined, JSON.stringify(early));
      const three = ok(await semantic({ continuation: two.snapshot.continuation }));
      assert.equal(three.snapshot.continuation, null, JSON.stringify(three.snapshot));
      assert.equal(one.refs.length + two.refs.length + three.refs.length, 700);
      // A fresh snapshot makes the older refs stale.
      const fresh = ok(await semantic({ query: "699" }));
      assert.equal(fresh.snapshot.scope, "query");
      assert.ok(Number(fresh.snapshot.id.slice(1)) > Number(one.snapshot.id.slice(1)));
      const stale = await session.call("browser_pointer", { ...on, action: "hover", ref: one.refs[0].ref });
      assert.equal(ok(stale).error.code, "browser_ref_stale", JSON.stringify(stale));

      // The page navigates by itself (a click on its link): the continuation
      // is refused by the document's identity, and the tab's refs go with it.
      const away = ok(await moveAndRead("/away", (page) => page.refs.some((entry) => entry.name === "Leave")));
      assert.equal(typeof away.snapshot.continuation, "string", JSON.stringify(away.snapshot));
      const leave = away.refs.find((entry) => entry.name === "Leave");
      ok(await session.call("browser_click", { ...on, ref: leave.ref }));
      // Waited for through the next bind, which lists the tab at its new address.
      let urls = [];
      const until = Date.now() + 5_000;
      do {
        urls = ok(await session.call("get_browser_state", { pid, window_id: windowId })).tabs.map((t) => t.url);
      } while (!urls.includes(`${base}/form`) && Date.now() < until);
      assert.ok(urls.includes(`${base}/form`), JSON.stringify(urls));
      const moved = await semantic({ continuation: away.snapshot.continuation });
      assert.deepEqual(ok(moved).refusal, { code: "browser_ref_stale", message: "the page navigated since this " +
        "semantic continuation was minted; re-run get_browser_state to start a fresh snapshot" }, JSON.stringify(moved));
      const gone = await session.call("browser_pointer", { ...on, action: "hover", ref: away.refs[1].ref });
      assert.equal(ok(gone).error.code, "browser_ref_stale", JSON.stringify(gone));
    } finally {
      server.close();
    }
    ok(await session.call("end_session", {}));
    await eventually(() => !existsSync(`/proc/${pid}`) || !isChromium(pid), `browser ${pid} ended`);
  },
});

// The tab's title in the next bind of the window, waited for (5 s at most).
async function boundTitle(session, pid, windowId, tabTitle) {
  let bound;
  const end = Date.now() + 5_000;
  do {
    bound = ok(await session.call("get_browser_state", { pid, window_id: windowId }));
  } while (!bound.tabs.some((tab) => tab.title === tabTitle) && Date.now() < end);
  assert.ok(bound.tabs.some((tab) => tab.title === tabTitle), `${tabTitle}: ${JSON.stringify(bound.tabs)}`);
  return bound;
}

browserScenarios.push({
  label: "browser_dialog and browser_motion_policy: a confirm a click opens is inspected and accepted, and the " +
    "page's answer is seen by the next bind; reduced motion is what the page's matchMedia sees; a navigation " +
    "held by beforeunload goes on once accepted; a prompt's text reaches the page and no recorded file",
  roads: ["stdio"],
  start: { env: kProfileRootEnv },
  async check(session) {
    const { pid, windowId, bound } = await bindLaunched(session);
    const first = ok(bound);
    const tab = first.tabs.find((each) => each.active === true) ?? first.tabs[0];
    const page = readFileSync(new URL("../pages/dialogs.html", import.meta.url));
    const server = createServer((request, response) => {
      response.writeHead(200, { "content-type": "text/html" });
      response.end(page);
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const on = (args) => ({ target_id: first.target_id, tab_id: tab.tab_id, ...args });
    try {
      // Nothing to resolve yet.
      const none = await session.call("browser_dialog", on({ action: "accept", dialog_id: "dialog-1" }));
      assert.deepEqual(ok(none).refusal, { code: "browser_action_unavailable",
        message: "no current page-owned JavaScript dialog exists on the exact tab" }, JSON.stringify(none));
      // The page's button asks for a confirm: the click names the dialog.
      const url = `http://127.0.0.1:${server.address().port}/dialogs.html`;
      ok(await session.call("browser_navigate", on({ url })));
      let refs = [];
      const end = Date.now() + 5_000;
      do {
        const snapshot = ok(await session.call("get_browser_state", on({})));
        refs = snapshot.url === url ? snapshot.refs : [];
      } while (!refs.some((entry) => entry.label.includes("id=ask-confirm")) && Date.now() < end);
      const button = refs.find((entry) => entry.label.includes("id=ask-confirm"));
      assert.ok(button, JSON.stringify(refs));
      const clicked = await session.call("browser_click", on({ ref: button.ref }));
      assert.equal(ok(clicked).effect, "unverifiable", JSON.stringify(clicked));
      const named = /opened a confirm dialog that is blocking the page\. Inspect and resolve it with browser_dialog \(dialog_id (dialog-\d+)\)/
        .exec(clicked.content[0].text);
      assert.ok(named, clicked.content[0].text);
      const open = ok(await session.call("browser_dialog", on({ action: "inspect" })));
      assert.deepEqual(open, { status: "ok", target_id: first.target_id, tab_id: tab.tab_id, present: true,
        dialog_id: named[1], kind: "confirm", resolvable: true });
      assert.equal((await session.call("browser_dialog", on({ action: "inspect" }))).content[0].text,
        `confirm dialog is open in ${tab.tab_id}`);
      const accepted = await session.call("browser_dialog", on({ action: "accept", dialog_id: open.dialog_id }));
      assert.deepEqual(ok(accepted), { status: "ok", target_id: first.target_id, tab_id: tab.tab_id,
        dialog_id: open.dialog_id, kind: "confirm", action: "accept" });
      assert.equal(accepted.content[0].text, `accepted confirm dialog in ${tab.tab_id}`);
      await boundTitle(session, pid, windowId, "confirm:true");
      // Resolved: the same id again finds no dialog.
      const again = await session.call("browser_dialog", on({ action: "accept", dialog_id: open.dialog_id }));
      assert.deepEqual(ok(again).refusal, { code: "browser_action_unavailable",
        message: "no current page-owned JavaScript dialog exists on the exact tab" }, JSON.stringify(again));
      assert.deepEqual(ok(await session.call("browser_dialog", on({ action: "inspect" }))),
        { status: "ok", target_id: first.target_id, tab_id: tab.tab_id, present: false });

      // Reduced motion: the page writes matchMedia's answer into its title.
      const shouted = await session.call("browser_motion_policy", on({ mode: "Reduce" }));
      assert.equal(shouted.isError, true, JSON.stringify(shouted));
      // The published schema's enum is checked before the tool runs.
      assert.ok(shouted.content[0].text.startsWith(
        'browser_motion_policy: invalid arguments at /mode: must be one of "reduce", "default"'),
        shouted.content[0].text);
      await boundTitle(session, pid, windowId, "confirm:true");
      const reduced = await session.call("browser_motion_policy", on({ mode: "reduce" }));
      assert.deepEqual(ok(reduced), { status: "ok", target_id: first.target_id, tab_id: tab.tab_id, mode: "reduce",
        prefer_reduced_motion: true, browser_generation: 0, scope: "driver_owned_tab", css_injected: false });
      assert.equal(reduced.content[0].text, `browser motion policy for ${tab.tab_id}: reduce`);
      await boundTitle(session, pid, windowId, "motion:reduce");
      const back = ok(await session.call("browser_motion_policy", on({ mode: "default" })));
      assert.equal(back.prefer_reduced_motion, false);
      await boundTitle(session, pid, windowId, "motion:no-preference");

      // A page that asks before it is left: browser_navigate hands over the
      // beforeunload dialog it waits for, and accepting it lets the page go.
      const port = server.address().port;
      ok(await session.call("browser_navigate", on({ url: `http://127.0.0.1:${port}/dialogs.html?guard` })));
      await boundTitle(session, pid, windowId, "Dialogs (guarded)");
      // The browser asks only on a page the person (here: a click) used.
      ok(await session.call("browser_click", on({ x: 5, y: 5 })));
      const held = await session.call("browser_navigate", on({ url: `http://127.0.0.1:${port}/dialogs.html?left` }));
      const waiting = ok(held).refusal;
      assert.equal(waiting.code, "browser_action_unavailable", JSON.stringify(held));
      assert.equal(waiting.detail.dialog.kind, "beforeunload", JSON.stringify(held));
      assert.equal(waiting.message, "the navigation waits for the page's beforeunload dialog; accept it with " +
        `browser_dialog (dialog_id "${waiting.detail.dialog.dialog_id}") to leave the page, or dismiss it to stay`);
      ok(await session.call("browser_dialog", on({ action: "accept", dialog_id: waiting.detail.dialog.dialog_id })));
      let left;
      const leaving = Date.now() + 5_000;
      do {
        left = ok(await session.call("get_browser_state", { pid, window_id: windowId }));
      } while (!left.tabs.some((each) => each.url.endsWith("/dialogs.html?left")) && Date.now() < leaving);
      assert.ok(left.tabs.some((each) => each.url.endsWith("/dialogs.html?left")), JSON.stringify(left.tabs));

      // A prompt answered while a recording runs: the page receives the
      // text; no recorded file and no result carries it.
      const secret = "Zed-4f1c9e";
      const folder = join(tmpdir(), `zor-acceptance-dialog-${process.pid}`);
      rmSync(folder, { recursive: true, force: true });
      ok(await session.call("browser_navigate",
        on({ url: `http://127.0.0.1:${server.address().port}/dialogs.html?open=prompt` })));
      ok(await session.call("start_recording", { output_dir: folder }));
      let prompt;
      const until = Date.now() + 5_000;
      do {
        prompt = ok(await session.call("browser_dialog", on({ action: "inspect" })));
      } while (prompt.present !== true && Date.now() < until);
      assert.equal(prompt.kind, "prompt", JSON.stringify(prompt));
      const answered = await session.call("browser_dialog",
        on({ action: "accept", dialog_id: prompt.dialog_id, prompt_text: secret }));
      assert.equal(ok(answered).action, "accept");
      assert.ok(!JSON.stringify(answered).includes(secret), JSON.stringify(answered));
      ok(await session.call("stop_recording", {}));
      await boundTitle(session, pid, windowId, `prompt:"${secret}"`);
      const files = readdirSync(folder, { recursive: true }).map((name) => join(folder, name))
        .filter((path) => statSync(path).isFile());
      const actions = files.filter((path) => path.endsWith("action.json"))
        .map((path) => JSON.parse(readFileSync(path, "utf8")));
      const accept = actions.find((action) => action.tool === "browser_dialog" &&
        JSON.stringify(action).includes(prompt.dialog_id) && JSON.stringify(action).includes("accept"));
      assert.ok(accept, JSON.stringify(actions));
      assert.ok(JSON.stringify(accept).includes('"prompt_text":"[redacted]"'), JSON.stringify(accept));
      for (const path of files) assert.ok(!readFileSync(path).includes(secret), `${path} carries the prompt text`);
      rmSync(folder, { recursive: true, force: true });
    } finally {
      server.close();
    }
    ok(await session.call("end_session", {}));
    await eventually(() => !existsSync(`/proc/${pid}`) || !isChromium(pid), `browser ${pid} ended`);
  },
});

browserScenarios.push({
  label: "browser_pointer: a trusted hover on a ref of a snapshot reaches the page, whose title the next bind " +
    "lists; a ref of an older snapshot is refused as stale",
  roads: ["stdio"],
  start: { env: kProfileRootEnv },
  async check(session) {
    // The connection's own session, named on every call that takes one.
    const label = ok(await session.call("start_session", {})).session;
    const prepared = launched(await session.call("browser_prepare",
      { profile: { mode: "isolated_new" }, allow_launch: true, session: label }));
    const pid = prepared.prepared_pid;
    const listed = ok(await session.call("list_windows", { pid }));
    const bound = ok(await session.call("get_browser_state",
      { pid, window_id: listed.windows[0].window_id, session: label }));
    const tab = (bound.tabs.find((entry) => entry.active === true) ?? bound.tabs[0]).tab_id;
    const target = bound.target_id;
    const server = createServer((request, response) => {
      response.writeHead(200, { "content-type": "text/html" });
      response.end('<!doctype html><title>Idle</title><button id="b" style="margin:40px;width:120px;height:40px"' +
        ' onmouseover="document.title = \'hovered \' + event.isTrusted">Hover me</button>');
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const url = `http://127.0.0.1:${server.address().port}/hover`;
    try {
      ok(await session.call("browser_navigate", { target_id: target, tab_id: tab, url, session: label }));
      let first;
      const end = Date.now() + 5_000;
      do {
        first = ok(await session.call("get_browser_state", { target_id: target, tab_id: tab, session: label }));
      } while ((first.url !== url || first.refs.length !== 1) && Date.now() < end);
      assert.deepEqual(first.refs.map((entry) => entry.label), ["id=b"], JSON.stringify(first));
      const ref = first.refs[0].ref;

      // A trusted hover (the default route) on the button's ref.
      const hovered = await session.call("browser_pointer", { target_id: target, tab_id: tab, action: "hover", ref,
        session: label });
      const outcome = ok(hovered);
      assert.equal(outcome.route, "trusted_input", JSON.stringify(outcome));
      assert.equal(hovered.content[0].text, `dispatched trusted hover in ${tab}`);
      // The effect, through the next read: the bind lists the tab with the
      // title the page's hover listener wrote.
      let titles = [];
      const until = Date.now() + 5_000;
      do {
        const again = ok(await session.call("get_browser_state",
          { pid, window_id: listed.windows[0].window_id, session: label }));
        titles = again.tabs.map((entry) => entry.title);
      } while (!titles.includes("hovered true") && Date.now() < until);
      assert.ok(titles.includes("hovered true"), JSON.stringify(titles));
      // A new snapshot makes the first one's ref stale.
      ok(await session.call("get_browser_state", { target_id: target, tab_id: tab, session: label }));
      // The first snapshot's ref is stale now.
      const stale = await session.call("browser_pointer",
        { target_id: target, tab_id: tab, action: "hover", ref, session: label, input_route: "dom_event" });
      assert.equal(ok(stale).error.code, "browser_ref_stale", JSON.stringify(stale));
      assert.equal(ok(stale).effect, "refused");
    } finally {
      server.close();
    }
    ok(await session.call("end_session", {}));
    await eventually(() => !existsSync(`/proc/${pid}`) || !isChromium(pid), `browser ${pid} ended`);
  },
});

browserScenarios.push({
  label: "browser_type and browser_select: typing into a test page's field and picking its option, each seen in " +
    "the tab's title by the next bind; a checkbox ref and a label with a value refused",
  roads: ["stdio"],
  start: { env: kProfileRootEnv },
  async check(session) {
    const { pid, windowId, bound } = await bindLaunched(session);
    const target = ok(bound);
    const tab = (target.tabs.find((entry) => entry.active === true) ?? target.tabs[0]).tab_id;
    const page = readFileSync(new URL("../pages/typing.html", import.meta.url), "utf8");
    const server = createServer((request, response) => {
      response.writeHead(200, { "content-type": "text/html" });
      response.end(page);
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const url = `http://127.0.0.1:${server.address().port}/typing`;
    const on = { target_id: target.target_id, tab_id: tab };
    // The next bind's title of the tab (a bind mints new ids; the page is
    // found by its address).
    const titleAfter = async (wanted) => {
      let title;
      const end = Date.now() + 5_000;
      do {
        const listed = ok(await session.call("get_browser_state", { pid, window_id: windowId }));
        title = listed.tabs.find((entry) => entry.url === url)?.title;
      } while (title !== wanted && Date.now() < end);
      return title;
    };
    try {
      ok(await session.call("browser_navigate", { ...on, url }));
      let refs = [];
      const end = Date.now() + 5_000;
      do {
        const read = ok(await session.call("get_browser_state", on));
        refs = read.url === url ? read.refs : [];
      } while (refs.length !== 3 && Date.now() < end);
      assert.deepEqual(refs.map((entry) => entry.node), ["input", "select", "input"], JSON.stringify(refs));
      const [field, size, agree] = refs.map((entry) => entry.ref);

      const typed = await session.call("browser_type", { ...on, ref: field, text: "hello" });
      assert.notEqual(typed.isError, true, JSON.stringify(typed));
      assert.ok(typed.content.some((item) => item.type === "text" && item.text.includes(`typed 5 char(s) into ${tab}`)),
        JSON.stringify(typed));
      assert.equal(typed.structuredContent.effect, "unverifiable", JSON.stringify(typed.structuredContent));
      assert.equal(await titleAfter("typed:hello"), "typed:hello");
      // Keystrokes replacing the field's text.
      const replaced = await session.call("browser_type",
        { ...on, ref: field, text: "hi", mode: "keystrokes", replace: true });
      assert.notEqual(replaced.isError, true, JSON.stringify(replaced));
      assert.ok(replaced.content.some((item) => item.type === "text" &&
        item.text.includes(`typed 2 char(s) into ${tab}, replacing 5 char(s)`)), JSON.stringify(replaced));
      assert.equal(await titleAfter("typed:hi"), "typed:hi");
      // A checkbox is no editable field: refused, nothing typed.
      const box = await session.call("browser_type", { ...on, ref: agree, text: "x" });
      assert.notEqual(box.isError, true, JSON.stringify(box));
      assert.ok(box.content[0].text.includes("the requested ref is not a focused editable element"),
        JSON.stringify(box));

      const picked = await session.call("browser_select", { ...on, ref: size, label: "Large" });
      assert.deepEqual(ok(picked), { status: "ok", ...on, ref: size, frame: "main", changed: true, value: "l",
        label: "Large" });
      assert.equal(picked.content[0].text,
        `selected "Large" in ${tab} and dispatched synthetic input and change events`);
      assert.equal(await titleAfter("picked:Large"), "picked:Large");
      const again = await session.call("browser_select", { ...on, ref: size, value: "l" });
      assert.equal(again.content[0].text, `"Large" was already selected in ${tab}`);
      const both = await session.call("browser_select", { ...on, ref: size, label: "Small", value: "s" });
      assert.equal(both.isError, true, JSON.stringify(both));
      assert.equal(both.content[0].text, "pass exactly one of label or value");
      assert.equal(await titleAfter("picked:Large"), "picked:Large");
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
                                ["browser_navigate", { target_id: "bt-x", tab_id: "tab-x", url: "about:blank" }],
                                ["browser_type", { target_id: "bt-x", tab_id: "tab-x", ref: "p1:0", text: "a" }],
                                ["browser_select", { target_id: "bt-x", tab_id: "tab-x", ref: "p1:0", value: "a" }],
                                ["browser_pointer", { target_id: "bt-x", tab_id: "tab-x", session: "s", action: "hover" }],
                                ["browser_dialog", { target_id: "bt-x", tab_id: "tab-x", action: "inspect" }],
                                ["browser_motion_policy", { target_id: "bt-x", tab_id: "tab-x", mode: "reduce" }],
                                ["browser_click", { target_id: "bt-x", tab_id: "tab-x", x: 1, y: 2 }],
                                ["browser_set_input_files",
                                 { target_id: "bt-x", tab_id: "tab-x", ref: "p1:0", files: ["C:\\Windows\\explorer.exe"] }],
                                ["browser_download", { target_id: "bt-x", tab_id: "tab-x", ref: "p1:0",
                                                       destination_root: "C:\\Users" }]]) {
      assert.ok(!session.byName.has(name), `${name} is listed`);
      const result = await session.call(name, args);
      assert.equal(result.isError, true, JSON.stringify(result));
      assert.equal(result.content[0].text, `${name} isn't served here: ${kWithheldReason}`);
    }
    assert.equal(processesNaming(session.home).length, 0);
    assert.deepEqual(ok(await session.call("list_windows", {})), before);
  },
};


browserScenarios.push({
  label: "browser_set_input_files: a file of drive D: reaches a page's file input, which the next bind shows in " +
    "the tab's title; a file on C: is refused; browser_download without the host's approval is the consent " +
    "refusal and the approved folder stays empty",
  roads: ["stdio"],
  start: { env: kFilesEnv, files: { [`${kBrowserFiles}/upload.txt`]: "row bytes", [`${kBrowserFiles}/dl/.keep`]: "" } },
  async check(session) {
    const { pid, windowId, bound } = await bindLaunched(session);
    const target = ok(bound);
    const tab = (target.tabs.find((entry) => entry.active === true) ?? target.tabs[0]).tab_id;
    const server = createServer((request, response) => {
      response.writeHead(200, { "content-type": "text/html" });
      response.end('<!doctype html><title>Upload</title><input id="up" type="file" multiple>' +
        '<a id="get" href="/file" download>get</a><script>const up = document.getElementById("up");' +
        'up.onchange = () => { document.title = "picked " + up.files[0].name + " " + up.files.length; };</script>');
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const url = `http://127.0.0.1:${server.address().port}/upload`;
    try {
      ok(await session.call("browser_navigate", { target_id: target.target_id, tab_id: tab, url }));
      let shown;
      const end = Date.now() + 5_000;
      do {
        shown = ok(await session.call("get_browser_state", { target_id: target.target_id, tab_id: tab }));
      } while ((shown.url !== url || shown.refs.length !== 2) && Date.now() < end);
      assert.equal(shown.refs.length, 2, JSON.stringify(shown));
      const input = shown.refs.find((entry) => entry.node === "input");
      const link = shown.refs.find((entry) => entry.node === "a");
      assert.ok(input && link, JSON.stringify(shown.refs));

      // Refused: a file of the in-memory C:, with the new text.
      const memory = await session.call("browser_set_input_files", { target_id: target.target_id, tab_id: tab,
        ref: input.ref, files: ["C:\\Users\\Ana\\Documents\\notes.txt"] });
      assert.equal(memory.isError, true, JSON.stringify(memory));
      assert.equal(memory.content[0].text, "an upload path is not on a drive the browser can reach");

      const assigned = await session.call("browser_set_input_files",
        { target_id: target.target_id, tab_id: tab, ref: input.ref, files: ["D:\\upload.txt", "d:\\UPLOAD.TXT"] });
      assert.deepEqual(ok(assigned),
        { status: "ok", target_id: target.target_id, tab_id: tab, ref: input.ref, frame: "main", file_count: 2 });
      assert.equal(assigned.content[0].text, `assigned 2 file(s) in ${tab}`);
      assert.ok(!JSON.stringify(assigned).includes(session.home), JSON.stringify(assigned));
      // The effect: the next bind lists the tab under the page's new title.
      let again;
      const until = Date.now() + 5_000;
      do {
        again = ok(await session.call("get_browser_state", { pid, window_id: windowId }));
      } while (!again.tabs.some((entry) => entry.title === "picked upload.txt 2") && Date.now() < until);
      assert.ok(again.tabs.some((entry) => entry.title === "picked upload.txt 2"), JSON.stringify(again.tabs));

      // browser_download: this road makes no host promise, so the call is
      // the consent refusal, and nothing lands in the folder.
      // A caller's own approval member is stripped at admission.
      const refused = await session.call("browser_download", { target_id: target.target_id,
        tab_id: tab, ref: link.ref, destination_root: "D:\\dl", _zor_browser_download_mcp_host_approved: true });
      assert.notEqual(refused.isError, true, JSON.stringify(refused));
      assert.equal(refused.structuredContent.refusal.code, "browser_consent_required", JSON.stringify(refused));
      assert.equal(refused.structuredContent.refusal.message,
        "browser_download requires approval through the MCP host's destructive-tool confirmation flow");
      assert.deepEqual(readdirSync(join(session.home, kBrowserFiles, "dl")), [".keep"]);
    } finally {
      server.close();
    }
    ok(await session.call("end_session", {}));
    await eventually(() => !existsSync(`/proc/${pid}`) || !isChromium(pid), `browser ${pid} ended`);
  },
});

// The person's own browser on the demo desktop: this host's Chromium, on
// the profile folder of the desktop's "Chromium\User Data" in the program's
// data folder, started only when launched; this host's own profiles
// (seeded by hostProfiles, named by the environment) are never used.
// Settings of the demo's person and machine come from the program's
// settings file.
const kPersonEnv = { ...kProfileRootEnv, ...kHostProfileEnv, XDG_DATA_HOME: "{home}/.local/share" };
const kUnrestrictedEnv = {
  ...kPersonEnv, ZOR_DRIVER_PERMISSION_MODE: "unrestricted", ZOR_DRIVER_DANGEROUSLY_BYPASS_APPROVALS: "1",
};
const kDemoSettingsFile = "demo-settings.json";
const kR13 = "the approved browser still has no uniquely proven DevTools endpoint after bounded setup";
const kR7 = "existing-profile attachment in standard mode requires --grant existing-profile or an embedding " +
  "authorization host; bounded mode requires a matching manifest. The running driver was started without the " +
  "grant, and a grant cannot be added to it: the person who owns this computer can stop it (zor-driver stop) and " +
  "start it again with the grant, for example by adding --grant existing-profile to the zor-driver mcp command in " +
  "the MCP client configuration";
const kPromptOpen = "A Keychain or password prompt is open, so Zor Driver did not launch a browser: another launch " +
  "could add another prompt. Zor Driver never answers these prompts. Ask the user to deal with it (Deny is safe " +
  "for a browser's Safe Storage prompt), then retry.";

function withDemoSettings(settings, env) {
  return {
    env: { ...env, ZOR_DEMO_SETTINGS_FILE: `{home}/${kDemoSettingsFile}` },
    files: { [kDemoSettingsFile]: JSON.stringify(settings) },
  };
}

const personsProfile = (home) =>
  join(home, ".local", "share", "zor-driver", "desktop-local-app-data", "Chromium", "User Data");

// What a running browser keeps in its profile, and a killed one leaves: the
// port file and Chromium's Singleton links.
function lockFiles(profile) {
  return existsSync(profile)
    ? readdirSync(profile).filter((name) => name === "DevToolsActivePort" || name.startsWith("Singleton")).sort()
    : [];
}

// The socket inodes of a process.
function socketInodes(pid) {
  const inodes = new Set();
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      const target = readlinkSync(`/proc/${pid}/fd/${fd}`);
      const socket = /^socket:\[(\d+)\]$/.exec(target);
      if (socket) inodes.add(socket[1]);
    } catch {
      // Closed meanwhile.
    }
  }
  return inodes;
}

// The TCP sockets of `pid` as the kernel's tables list them: each one's
// local and remote port and state ("0A" listening, "01" established).
function tcpSockets(pid) {
  const inodes = socketInodes(pid);
  const found = [];
  for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    for (const line of readFileSync(table, "utf8").split("\n").slice(1)) {
      const fields = line.trim().split(/\s+/);
      if (fields.length < 10 || !inodes.has(fields[9])) continue;
      found.push({ local: parseInt(fields[1].split(":")[1], 16), remote: parseInt(fields[2].split(":")[1], 16),
        state: fields[3] });
    }
  }
  return found;
}

// The process's TMPDIR: the folder of its own the desktop gave it.
function tempFolderOf(pid) {
  const variables = readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
  const found = variables.find((variable) => variable.startsWith("TMPDIR="));
  return found ? found.slice("TMPDIR=".length) : null;
}

// The person starts their Chromium through launch_app; its window as the
// next list_windows shows it.
async function launchPersonsChromium(session, addresses = []) {
  const launched = ok(await session.call("launch_app", { name: "Chromium", additional_arguments: addresses }));
  const pid = launched.pid;
  await until(() => isChromium(pid), `the launched pid ${pid} runs Chromium`);
  const window = await until(async () => {
    const listed = ok(await session.call("list_windows", { pid }));
    return listed.windows.length === 1 && listed.windows[0].title.endsWith(" - Chromium") && listed.windows[0];
  }, `a window of the person's Chromium ${pid}`);
  return { pid, windowId: window.window_id, window };
}

// A page that sets the person's cookie, and one that shows the cookies the
// browser sends, in its title.
async function serveCookiePages() {
  const seen = [];
  const server = createServer((request, response) => {
    seen.push({ url: request.url, cookie: request.headers.cookie ?? null });
    if (request.url === "/set") {
      response.writeHead(200, { "content-type": "text/html", "set-cookie": "person=ana; Max-Age=3600; Path=/" });
      response.end("<!doctype html><title>Cookie set</title><p>set</p>");
      return;
    }
    response.writeHead(200, { "content-type": "text/html" });
    response.end(`<!doctype html><title>cookies ${request.headers.cookie ?? "none"}</title><p>shown</p>`);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, seen, base: `http://127.0.0.1:${server.address().port}` };
}

const attachedHostProfiles = hostProfiles();

browserScenarios.push({
  label: "the person's Chromium: launch_app, list_windows shows its window; browser_prepare existing_profile " +
    "attaches it without a prompt or a setup, get_browser_state binds it (native window, existing profile), " +
    "browser_navigate and a semantic_v2 snapshot work on the person's tab, which sends the cookie the profile " +
    "held before; an attachment again shares the live connection; ending the session releases the grant and " +
    "leaves the person's browser running; this host's own profiles are never touched",
  roads: ["stdio"],
  start: { env: kUnrestrictedEnv, seed: (home) => attachedHostProfiles.seed(home) },
  async check(session) {
    const { server, seen, base } = await serveCookiePages();
    try {
      // The person browses to a page that sets a cookie: it is their profile's.
      const { pid, windowId } = await launchPersonsChromium(session, [`${base}/set`]);
      await until(() => seen.some((request) => request.url === "/set"), "the person's page was asked for");
      // The desktop shows the page's title once the browser reports it.
      await until(async () => ok(await session.call("list_windows", { pid })).windows[0]?.title ===
        "Cookie set - Chromium", "the window titled by the person's page");
      const profile = personsProfile(session.home);
      await until(() => existsSync(join(profile, "DevToolsActivePort")), "the browser's port file");
      const port = Number(readFileSync(join(profile, "DevToolsActivePort"), "utf8").split("\n")[0]);
      // Its own process listens on loopback; the driver is not connected.
      assert.ok(tcpSockets(pid).some((socket) => socket.local === port && socket.state === "0A"),
        JSON.stringify(tcpSockets(pid)));
      const connections = () => tcpSockets(session.pid).filter((s) => s.remote === port && s.state === "01").length;
      assert.equal(connections(), 0);

      // Not attached yet: the bind points at browser_prepare.
      const before = await session.call("get_browser_state", { pid, window_id: windowId });
      assert.equal(ok(before).refusal.code, "browser_consent_required", JSON.stringify(before));
      assert.deepEqual(ok(before).refusal.detail.next_call, { tool: "browser_prepare",
        arguments: { pid, window_id: windowId, session: ok(before).refusal.detail.next_call.arguments.session,
          strategy: { kind: "existing_profile" } } });

      const prepared = ok(await session.call("browser_prepare",
        { pid, window_id: windowId, strategy: { kind: "existing_profile" } }));
      assert.equal(prepared.status, "ok", JSON.stringify(prepared));
      assert.equal(prepared.action, "attached_existing_profile");
      assert.equal(prepared.prepared_pid, pid);
      assert.deepEqual(prepared.endpoint_ownership, { method: "listening_socket_pid", owner_pid: pid, listener_pid: pid,
        detail: null });
      assert.deepEqual(prepared.attachment, { kind: "existing_profile", browser: "chromium",
        capabilities_invalidated: true, next_action: "get_browser_state" });
      // Nothing was set up and no prompt was shown: every side effect false.
      for (const [name, value] of Object.entries(prepared.side_effects)) assert.equal(value, false, name);
      assert.equal(connections(), 1);

      // The grant binds the person's window natively; the tab is the page
      // the person opened, in front.
      const bound = ok(await session.call("get_browser_state", { pid, window_id: windowId }));
      assert.equal(bound.status, "ok", JSON.stringify(bound));
      assert.equal(bound.binding_route, "native_cdp_window");
      assert.equal(bound.endpoint_access_class, "existing_profile_approved");
      assert.equal(bound.binding_quality, "exact");
      assert.equal(bound.native_title, "Cookie set - Chromium");
      assert.deepEqual(bound.tabs.map(({ tab_id: _, ...rest }) => rest),
        [{ title: "Cookie set", url: `${base}/set`, active: true }]);
      const on = { target_id: bound.target_id, tab_id: bound.tabs[0].tab_id };

      ok(await session.call("browser_navigate", { ...on, url: `${base}/show` }));
      const page = await until(async () => {
        const read = ok(await session.call("get_browser_state", { ...on, snapshot_format: "semantic_v2" }));
        return read.page?.url === `${base}/show` && read;
      }, "the person's tab on the page that shows its cookies");
      assert.equal(page.snapshot.format, "semantic_v2");
      assert.deepEqual(page.page, { url: `${base}/show`, title: "cookies person=ana" });
      assert.equal(seen.find((request) => request.url === "/show").cookie, "person=ana");
      // The desktop shows what the browser shows.
      await until(async () => {
        const listed = ok(await session.call("list_windows", { pid }));
        return listed.windows[0]?.title === "cookies person=ana - Chromium";
      }, "the window's new title");

      // Attached again: the live connection serves the new grant (no second
      // connection, no prompt); the earlier ids went with its generation.
      const again = ok(await session.call("browser_prepare",
        { pid, window_id: windowId, strategy: { kind: "existing_profile" } }));
      assert.equal(again.action, "attached_existing_profile", JSON.stringify(again));
      assert.equal(again.side_effects.displayed_consent_prompt, false);
      assert.equal(connections(), 1);
      const stale = await session.call("get_browser_state", { ...on, snapshot_format: "semantic_v2" });
      assert.equal(ok(stale).refusal.code, "browser_binding_stale", JSON.stringify(stale));
      const rebound = ok(await session.call("get_browser_state", { pid, window_id: windowId }));
      assert.equal(rebound.endpoint_access_class, "existing_profile_approved", JSON.stringify(rebound));
      assert.equal(connections(), 1);

      // The session's end releases its grant and the connection; the
      // person's browser is not the driver's and keeps running.
      ok(await session.call("end_session", {}));
      await until(() => connections() === 0, "the connection released");
      const after = await session.call("get_browser_state", { pid, window_id: windowId });
      assert.equal(ok(after).refusal.code, "browser_consent_required", JSON.stringify(after));
      assert.ok(ok(after).refusal.detail.next_call, JSON.stringify(after));
      assert.ok(isChromium(pid));
      assert.equal(ok(await session.call("list_windows", { pid })).windows.length, 1);
      // Nothing marked the person's profile as the driver's.
      assert.ok(!existsSync(join(profile, ".zor-driver-owned-profile.json")));
      assert.deepEqual(profileFolders(session.home), []);
      // The person's browser ran on the demo's folder, never on this host's.
      assert.ok(processesNaming(`--user-data-dir=${profile}`).includes(pid));
      attachedHostProfiles.check();
    } finally {
      server.close();
      attachedHostProfiles.close();
    }
  },
});

browserScenarios.push({
  label: "the person's Chromium with remote debugging off: no port and no port file; browser_prepare " +
    "existing_profile refuses, the setup having changed nothing, with the refusal for a browser without an " +
    "endpoint after the setup",
  roads: ["stdio"],
  start: withDemoSettings({ browser_remote_debugging: false }, kUnrestrictedEnv),
  async check(session) {
    const { pid, windowId, window } = await launchPersonsChromium(session);
    assert.equal(window.title, "about:blank - Chromium");
    assert.ok(!existsSync(join(personsProfile(session.home), "DevToolsActivePort")));
    assert.deepEqual(tcpSockets(pid).filter((socket) => socket.state === "0A"), []);
    const result = await session.call("browser_prepare", { pid, window_id: windowId,
      strategy: { kind: "existing_profile" } });
    assert.notEqual(result.isError, true, JSON.stringify(result));
    assert.equal(result.content[0].text.split("\n")[0], `refused (browser_requires_setup): ${kR13}`);
    assert.deepEqual(result.structuredContent.refusal, { code: "browser_requires_setup", message: kR13 });
    // Nothing attached, nothing changed: the bind still points at
    // browser_prepare, and the browser still has no port.
    const bind = await session.call("get_browser_state", { pid, window_id: windowId });
    assert.equal(ok(bind).refusal.code, "browser_consent_required", JSON.stringify(bind));
    assert.deepEqual(tcpSockets(pid).filter((socket) => socket.state === "0A"), []);
    assert.ok(isChromium(pid));
  },
});

browserScenarios.push({
  label: "the person's Chromium in the standard mode: nothing of it runs until it is launched; browser_prepare " +
    "existing_profile is refused with the launch-grant text and detail and nothing is attached; killed from " +
    "outside, its window leaves the desktop within a second, and its temporary folder is gone after the next launch",
  roads: ["stdio"],
  start: { env: kPersonEnv },
  async check(session) {
    const profile = personsProfile(session.home);
    assert.deepEqual(processesNaming(profile), []);
    assert.ok(!existsSync(profile));
    const { pid, windowId } = await launchPersonsChromium(session);
    assert.ok(processesNaming(profile).includes(pid), JSON.stringify(processesNaming(profile)));
    const result = await session.call("browser_prepare", { pid, window_id: windowId,
      strategy: { kind: "existing_profile" } });
    assert.equal(result.content[0].text.split("\n")[0], `refused (browser_consent_required): ${kR7}`);
    assert.deepEqual(result.structuredContent.refusal, { code: "browser_consent_required", message: kR7, detail: {
      reason: "launch_grant_required", launch_grant: "existing-profile", permission_mode: "standard",
      authorization_required: true, authorization_host: null } });
    const bind = await session.call("get_browser_state", { pid, window_id: windowId });
    assert.equal(ok(bind).refusal.code, "browser_consent_required", JSON.stringify(bind));

    const temp = tempFolderOf(pid);
    assert.ok(temp && temp.includes("zor-browser-"), temp);
    await until(() => lockFiles(profile).length === 4, "the running browser's lock and port file");
    process.kill(pid, "SIGKILL");
    const killed = Date.now();
    await until(async () => ok(await session.call("list_windows", { pid })).windows.length === 0,
      "the killed browser's window gone");
    assert.ok(Date.now() - killed < 1000, `${Date.now() - killed} ms`);
    // What the killed browser left in its profile goes with it.
    await until(() => lockFiles(profile).length === 0, "the killed browser's lock and port file gone");
    const next = await launchPersonsChromium(session);
    assert.notEqual(next.pid, pid);
    assert.ok(!existsSync(temp), temp);
  },
});

browserScenarios.push({
  label: "a password prompt open on the demo desktop: browser_prepare's isolated launch is refused with the " +
    "prompt-open text and reason, and nothing is launched",
  roads: ["stdio"],
  start: withDemoSettings({ password_prompt_open: true }, kProfileRootEnv),
  async check(session) {
    const result = await session.call("browser_prepare", { profile: { mode: "isolated_new" }, allow_launch: true });
    assert.notEqual(result.isError, true, JSON.stringify(result));
    assert.equal(result.content[0].text.split("\n")[0], `refused (browser_route_unavailable): ${kPromptOpen}`);
    assert.deepEqual(result.structuredContent.refusal,
      { code: "browser_route_unavailable", message: kPromptOpen, detail: { reason: "security_prompt_open" } });
    assert.deepEqual(processesNaming(session.home), []);
    assert.deepEqual(profileFolders(session.home), []);
  },
});

browserScenarios.push({
  label: "a managed policy that installs extensions on the demo machine: browser_prepare's isolated browser runs " +
    "without the three switches that would keep extensions out; killed from outside, its window leaves the " +
    "desktop within a second",
  roads: ["stdio"],
  start: withDemoSettings({ browser_extension_policy: "ExtensionInstallForcelist: 1 = abcdefghijklmnop" },
    kProfileRootEnv),
  async check(session) {
    const prepared = ok(await session.call("browser_prepare", { profile: { mode: "isolated_new" }, allow_launch: true }));
    assert.equal(prepared.action, "launched_isolated_browser", JSON.stringify(prepared));
    const pid = prepared.prepared_pid;
    const switches = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
    for (const kept of ["--disable-background-networking", "--disable-component-update", "--disable-extensions"]) {
      assert.ok(!switches.includes(kept), `${kept} in ${JSON.stringify(switches)}`);
    }
    assert.ok(switches.includes("--disable-default-apps"), JSON.stringify(switches));
    assert.equal(ok(await session.call("list_windows", { pid })).windows.length, 1);
    process.kill(pid, "SIGKILL");
    const killed = Date.now();
    await until(async () => ok(await session.call("list_windows", { pid })).windows.length === 0,
      "the killed browser's window gone");
    assert.ok(Date.now() - killed < 1000, `${Date.now() - killed} ms`);
  },
});

// Three programs, one after another, on one home folder: each launches the
// person's Chromium on the demo's profile, and each end (SIGINT, then
// SIGTERM) closes it as a person's close does, so the profile keeps its
// cookie and no lock or port file, and the next start launches it again.
browserScenarios.push({
  label: "the person's Chromium ends with the program (SIGINT, then SIGTERM): its profile keeps no port file and no " +
    "lock, and the next start launches it again on that profile, which sends the cookie set before",
  start: { env: kPersonEnv },
  async check(first) {
    const { server, seen, base } = await serveCookiePages();
    const programs = [first];
    try {
      const profile = personsProfile(first.home);
      // The person's browser of `session` on `path`: its pid, and the
      // cookie it sent there.
      const launchOn = async (session, path) => {
        const before = seen.length;
        const { pid } = await launchPersonsChromium(session, [`${base}${path}`]);
        const asked = () => seen.slice(before).find((request) => request.url === path);
        await until(asked, `${path} asked for by ${pid}`);
        await until(() => lockFiles(profile).length === 4, "the running browser's lock and port file");
        return { pid, cookie: asked().cookie };
      };
      const endProgram = async (session, signal, pid) => {
        const how = await session.end(signal);
        if (how) assert.deepEqual(how, { code: 0, signal: null }, session.stderr());
        else assert.ok(session.stderr().includes(`zor mcp: ${signal}; stopped.`), session.stderr());
        assert.ok(!isChromium(pid), `the browser ${pid} outlived the program`);
        assert.deepEqual(lockFiles(profile), []);
        assert.ok(existsSync(join(profile, "Default")), JSON.stringify(readdirSync(profile)));
      };
      // The person sets a cookie; the program ends on SIGINT.
      const one = await launchOn(first, "/set");
      assert.equal(one.cookie, null);
      await endProgram(first, "SIGINT", one.pid);
      // The next start: the same profile, with the cookie; ended on SIGTERM.
      const second = await first.open({ env: kPersonEnv, home: first.home });
      programs.push(second);
      const two = await launchOn(second, "/show");
      assert.equal(two.cookie, "person=ana");
      await endProgram(second, "SIGTERM", two.pid);
      // And again after SIGTERM.
      const third = await first.open({ env: kPersonEnv, home: first.home });
      programs.push(third);
      const three = await launchOn(third, "/show");
      assert.equal(three.cookie, "person=ana");
      assert.ok(processesNaming(`--user-data-dir=${profile}`).includes(three.pid));
    } finally {
      server.close();
      for (const session of programs.slice(1).reverse()) await session.stop().catch(() => {});
    }
  },
});

// Two programs on one home folder share the demo person's profile, as two
// starts of the person's browser share it: the second start finds the
// profile held by the first's browser, and its own browser ends before it
// shows a window.
browserScenarios.push({
  label: "the person's Chromium of a second program on the same profile ends before it shows a window: launch_app " +
    "answers the launch with no window, and the first program's browser keeps its profile",
  roads: ["stdio"],
  start: { env: kPersonEnv },
  async check(session) {
    const profile = personsProfile(session.home);
    const { pid } = await launchPersonsChromium(session);
    await until(() => lockFiles(profile).length === 4, "the running browser's lock and port file");
    const portFile = readFileSync(join(profile, "DevToolsActivePort"), "utf8");
    const lock = readlinkSync(join(profile, "SingletonLock"));
    assert.ok(lock.endsWith(`-${pid}`), lock);
    const other = await session.open({ env: kPersonEnv, home: session.home });
    try {
      const result = await other.call("launch_app", { name: "Chromium" });
      assert.notEqual(result.isError, true, JSON.stringify(result));
      const { pid: otherPid, windows } = result.structuredContent;
      assert.deepEqual(windows, [], JSON.stringify(result));
      assert.deepEqual(result.content.map((item) => item.text),
        [`\u2705 Launched ${result.structuredContent.name} (pid ${otherPid}) in background.`]);
      await until(() => !isChromium(otherPid), `the second browser ${otherPid} ended`);
      assert.deepEqual(ok(await other.call("list_windows", { pid: otherPid })).windows, []);
      assert.equal(readFileSync(join(profile, "DevToolsActivePort"), "utf8"), portFile);
      assert.equal(readlinkSync(join(profile, "SingletonLock")), lock);
      assert.ok(isChromium(pid));
      assert.equal(ok(await session.call("list_windows", { pid })).windows.length, 1);
    } finally {
      await other.stop();
    }
  },
});

// Isolated launches of three programs on one profile root: a killed
// program's throw-away folder is gone after the next launch; the live
// folder of another running program is kept.
browserScenarios.push({
  label: "browser_prepare: a killed program's isolated_new folder is gone after the next launch, and a second " +
    "running program's is kept",
  roads: ["stdio"],
  start: { env: kProfileRootEnv },
  async check(session) {
    const launchIn = async (program) =>
      launched(await program.call("browser_prepare", { profile: { mode: "isolated_new" }, allow_launch: true }));
    const killed = await session.open({ env: kProfileRootEnv, home: session.home });
    let second;
    try {
      const gone = await launchIn(killed);
      const [left] = profileFolders(session.home);
      assert.match(left, /^isolated-[0-9a-f-]{36}$/);
      await killed.end("SIGKILL");
      // Its browser dies with it (a zombie nobody reaps counts as gone).
      await eventually(() => {
        try {
          const stat = readFileSync(`/proc/${gone.prepared_pid}/stat`, "utf8");
          return /^[ZX]$/.test(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[0]);
        } catch {
          return true;
        }
      }, `the killed program's browser ${gone.prepared_pid} gone`);
      assert.deepEqual(profileFolders(session.home), [left]);

      const kept = await launchIn(session);
      const [mine] = profileFolders(session.home);
      assert.notEqual(mine, left);
      assert.deepEqual(profileFolders(session.home), [mine]);

      second = await session.open({ env: kProfileRootEnv, home: session.home });
      const other = await launchIn(second);
      assert.equal(profileFolders(session.home).length, 2);
      assert.ok(profileFolders(session.home).includes(mine));
      assert.ok(isChromium(kept.prepared_pid) && isChromium(other.prepared_pid));
    } finally {
      await killed.stop();
      await second?.stop();
    }
  },
});
