// Drives the device agent's "/mcp" surface with the MCP SDK's own client,
// unmodified: the harness serves the agent on a simulated desktop of
// 1920x1080, the stdio adapter turns the route into a stdio server for the
// SDK, and the client runs the handshake, the tool list, tool calls, the
// skill documents and ping. Arguments: the harness and the fixture file.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { once } from "node:events";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { dirname, join } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [harness, fixture] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
const withheld = [
  "start_recording", "stop_recording", "get_recording_state", "replay_trajectory", "start_session", "end_session",
  "get_session", "list_sessions", "get_browser_state", "browser_prepare", "browser_navigate", "browser_click",
  "browser_type", "browser_select", "browser_pointer", "browser_motion_policy", "browser_dialog",
  "browser_download", "browser_set_input_files",
];

const server = spawn(harness, [fixture], { stdio: ["pipe", "pipe", "inherit"] });
const lines = createInterface({ input: server.stdout });
const [first] = await once(lines, "line");
// Once its standard input closes, the harness prints what the fixture's
// canvases read.
const last = [];
lines.on("line", (line) => last.push(line));
const [port, token] = first.trim().split(" ");
const url = `http://127.0.0.1:${port}/mcp`;
let failed = false;

try {
  // The listener answers nobody without its token, before reading anything.
  for (const authorization of [undefined, `Bearer ${"0".repeat(64)}`, token]) {
    const response = await fetch(url, {
      method: "POST",
      headers: authorization === undefined ? {} : { authorization },
      body: '{"message": {"jsonrpc": "2.0", "id": 1, "method": "ping"}}',
    });
    assert.equal(response.status, 401, `authorization ${authorization}`);
    await response.text();
  }
  const ok = await fetch(url, {
    method: "POST",
    headers: { authorization: `Bearer ${token}` },
    body: '{"message": {"jsonrpc": "2.0", "id": 1, "method": "ping"}}',
  });
  assert.equal(ok.status, 200);
  assert.deepEqual(await ok.json(), { jsonrpc: "2.0", id: 1, result: {} });

  const transport = new StdioClientTransport({
    command: process.execPath,
    args: [join(here, "mcp_stdio_post_adapter.mjs"), url, token],
    stderr: "inherit",
  });
  const client = new Client({ name: "zor-peer", version: "1.0.0" });
  await client.connect(transport);
  assert.equal(client.getServerVersion().name, "zor-driver");

  const { tools } = await client.listTools();
  const names = tools.map((tool) => tool.name);
  for (const name of withheld) assert.ok(!names.includes(name), `${name} is listed`);
  // The page tool is offered, last.
  assert.equal(names.at(-1), "web_page", "web_page is listed last");
  assert.ok(names.includes("get_screen_size"));

  const size = await client.callTool({ name: "get_screen_size", arguments: {} });
  assert.deepEqual(size.structuredContent, { width: 1920, height: 1080, scale_factor: 1.0 });
  assert.ok(!size.isError);

  // The drag is listed; modifiers outside the foreground are refused before
  // anything is sent, in a result the SDK's own schema accepts.
  assert.ok(names.includes("drag"), "drag is not listed");
  const dragged = await client.callTool({
    name: "drag", arguments: { pid: 5208, from_x: 1, from_y: 1, to_x: 5, to_y: 5, modifier: ["shift"] },
  });
  assert.equal(dragged.isError, true, JSON.stringify(dragged));
  assert.equal(dragged.structuredContent.code, "background_unavailable", JSON.stringify(dragged));
  // A posted stroke across the whiteboard program's canvas (checked below, from
  // what the canvas read).
  const boards = await client.callTool({ name: "list_windows", arguments: { app: "whiteboard" } });
  assert.ok(!boards.isError, JSON.stringify(boards));
  const [board] = boards.structuredContent.windows;
  assert.equal(board.title, "Untitled - Whiteboard");
  // Window pixels are read off the window's own screenshot.
  const seen = await client.callTool({
    name: "get_window_state", arguments: { pid: board.pid, window_id: board.window_id, include_screenshot: true },
  });
  assert.ok(!seen.isError, JSON.stringify(seen));
  const stroke = await client.callTool({
    name: "drag",
    arguments: {
      pid: board.pid, window_id: board.window_id, from_x: 100, from_y: 100, to_x: 300, to_y: 200, steps: 4,
      duration_ms: 0,
    },
  });
  assert.ok(!stroke.isError, JSON.stringify(stroke));
  assert.equal(stroke.content[0].text,
    "Sent, effect not verified: Posted drag to pid 6644 from window-pixel (100, 100) \u2192 (300, 200), screen " +
    "(1221, 781) \u2192 (1421, 881) in 0ms / 4 steps.");

  // A key posted to Notepad's focused edit box.
  assert.ok(names.includes("press_key"), "press_key is not listed");
  const pressed = await client.callTool({ name: "press_key", arguments: { pid: 5208, key: "x" } });
  assert.ok(!pressed.isError, JSON.stringify(pressed));
  assert.equal(pressed.content[0].text,
    "\u{1F4E8} Sent x to pid 5208 via PostMessage (not verified). If it didn't land, retry with " +
    "delivery_mode:\"foreground\".");
  assert.equal(pressed.structuredContent.effect, "unverifiable");

  // Text posted to the same edit box in the background, read back before
  // and after: the field now holds it (the "changed_contains" answer; the
  // public action result carries its effect and route).
  assert.ok(names.includes("type_text"), "type_text is not listed");
  const typed = await client.callTool({ name: "type_text", arguments: { pid: 5208, text: "hello" } });
  assert.ok(!typed.isError, JSON.stringify(typed));
  assert.equal(typed.content[0].text,
    "\u{1F4E8} Sent 5 char(s) to pid 5208 via PostMessage (0ms delay; the field now contains the requested text, " +
    "but the insertion point is not known). Take a fresh snapshot to verify the intended final value before " +
    "retrying.");
  assert.equal(typed.structuredContent.effect, "unverifiable", JSON.stringify(typed));
  assert.equal(typed.structuredContent.route, "synthetic_events", JSON.stringify(typed));

  // A window read through the registered tool, and a token it printed
  // reaching the application: Notepad's window from the listing, its tree,
  // and a click with the token of its "File" menu item, which expands the
  // item through its own pattern (the summary names its row).
  const windows = await client.callTool({ name: "list_windows", arguments: { app: "notepad" } });
  assert.ok(!windows.isError, JSON.stringify(windows));
  const [notepad] = windows.structuredContent.windows;
  assert.equal(notepad.title, "notes.txt - Notepad");
  const read = await client.callTool({
    name: "get_window_state",
    arguments: { pid: notepad.pid, window_id: notepad.window_id, tree_format: "both", include_screenshot: true },
  });
  assert.ok(!read.isError, JSON.stringify(read));
  assert.match(read.content[0].text, new RegExp(`^window_id=${notepad.window_id} pid=5208 elements=8 `));
  assert.ok(read.content.some((item) => item.type === "image" && item.mimeType === "image/png"));
  const file = read.structuredContent.elements.find((row) => row.label === "File");
  assert.equal(file.element_token, `${read.structuredContent.snapshot_id}:3`);
  assert.deepEqual(file.frame, { x: 308, y: 231, w: 37, h: 28 });
  const clicked = await client.callTool({ name: "click", arguments: { element_token: file.element_token } });
  assert.ok(!clicked.isError, JSON.stringify(clicked));
  assert.equal(clicked.structuredContent.summary,
    "Sent, effect not verified: Performed UIA ExpandCollapse.Expand on [3] (screen (326,245)).",
    JSON.stringify(clicked));
  // A right-click and a double-click at a pixel of the same read.
  for (const [name, gesture] of [["right_click", "right-click"], ["double_click", "double-click"]]) {
    const done = await client.callTool({
      name, arguments: { pid: notepad.pid, window_id: notepad.window_id, x: 60, y: 120 },
    });
    assert.ok(!done.isError, JSON.stringify(done));
    assert.match(done.content[0].text, new RegExp(`Posted ${gesture} to pid 5208 at window-pixel \\(60, 120\\)`),
      JSON.stringify(done));
  }
  // The next read replaces the snapshot; a token of the old one reaches
  // nothing.
  const reread = await client.callTool({
    name: "get_window_state", arguments: { pid: notepad.pid, window_id: notepad.window_id },
  });
  assert.ok(!reread.isError, JSON.stringify(reread));
  assert.deepEqual(reread.structuredContent.invalidated_snapshot_ids, [read.structuredContent.snapshot_id]);
  const stale = await client.callTool({ name: "click", arguments: { element_token: file.element_token } });
  assert.equal(stale.isError, true, JSON.stringify(stale));
  // The verification observes through the same registered read: the
  // expanded item is still there and enabled.
  const verified = await client.callTool({
    name: "verify_state",
    arguments: {
      pid: notepad.pid, window_id: notepad.window_id,
      expect: [{ element: { selector: { role: "MenuItem", label_contains: "File" }, exists: true, enabled: true } }],
    },
  });
  assert.ok(!verified.isError, JSON.stringify(verified));
  assert.equal(verified.structuredContent.status, "satisfied", JSON.stringify(verified));
  assert.equal(verified.structuredContent.samples, 2, JSON.stringify(verified));

  // The File menu walked to its Save As... item through the registered
  // tool: its dialog is in the next listing; a label that names no item is
  // the tool's refusal.
  const menu = await client.callTool({
    name: "invoke_menu", arguments: { pid: notepad.pid, window_id: notepad.window_id, path: ["File", "Save As..."] },
  });
  assert.ok(!menu.isError, JSON.stringify(menu));
  assert.equal(menu.content[0].text, "Resolved the live native menu path and dispatched its final accessibility " +
    "action; verify the command's semantic effect from fresh state.");
  assert.equal(menu.structuredContent.effect, "unverifiable");
  assert.equal(menu.structuredContent.route, "accessibility");
  const owned = await client.callTool({ name: "list_windows", arguments: { pid: notepad.pid } });
  assert.ok(owned.structuredContent.windows.some((window) => window.title === "Save As"), JSON.stringify(owned));
  const missing = await client.callTool({
    name: "invoke_menu", arguments: { pid: notepad.pid, window_id: notepad.window_id, path: ["Favorites"] },
  });
  assert.equal(missing.isError, true, JSON.stringify(missing));
  assert.equal(missing.structuredContent.status, "refused");
  assert.deepEqual(missing.structuredContent.refusal,
    { code: "menu_path_unavailable", message: "menu path segment 0 was not found" });

  // launch_app of the demo's sketch program: the person's foreground window
  // (Notepad, brought forward first) is still the frontmost app after the
  // launch, the launched program is not, and its window is in the next
  // listing. Every answer passes the SDK's result schema (callTool parses
  // with it).
  assert.ok(names.includes("launch_app"), "launch_app is not listed");
  const launchApp = tools.find((tool) => tool.name === "launch_app");
  assert.deepEqual(launchApp.annotations,
    { readOnlyHint: false, destructiveHint: false, idempotentHint: true, openWorldHint: true });
  const forward = await client.callTool({
    name: "bring_to_front", arguments: { pid: notepad.pid, window_id: notepad.window_id },
  });
  assert.ok(!forward.isError, JSON.stringify(forward));
  const frontmost = async () => {
    const apps = await client.callTool({ name: "list_apps", arguments: {} });
    assert.ok(!apps.isError, JSON.stringify(apps));
    return apps.structuredContent.apps.filter((app) => app.active).map((app) => app.pid);
  };
  assert.deepEqual(await frontmost(), [notepad.pid]);
  const sketchPath = "C:\\Program Files\\Sketch\\sketch.exe";
  const launched = await client.callTool({ name: "launch_app", arguments: { path: sketchPath } });
  assert.ok(!launched.isError, JSON.stringify(launched));
  const { pid: sketchPid, name: sketchName, active, windows: sketchWindows } = launched.structuredContent;
  assert.deepEqual([sketchName, active, sketchWindows.length], [sketchPath, false, 1], JSON.stringify(launched));
  assert.equal(sketchWindows[0].title, "Untitled - Sketch");
  assert.deepEqual(await frontmost(), [notepad.pid]);
  // By the program's name: the agent's own check of a named pid looks at the
  // harness's copy of the desktop, which never saw the launch.
  const sketches = await client.callTool({ name: "list_windows", arguments: { app: "sketch" } });
  assert.ok(!sketches.isError, JSON.stringify(sketches));
  assert.deepEqual(
    sketches.structuredContent.windows.map((window) => [window.pid, window.window_id, window.title]),
    [[sketchPid, sketchWindows[0].window_id, "Untitled - Sketch"]]);
  // A refusal: nothing named, nothing started.
  const nothing = await client.callTool({ name: "launch_app", arguments: {} });
  assert.equal(nothing.isError, true, JSON.stringify(nothing));
  assert.equal(nothing.content[0].text,
    "Provide one of: bundle_id, name, aumid, path, launch_path, or urls to identify the app to launch.");

  const refused = await client.callTool({ name: "browser_click", arguments: {} });
  assert.equal(refused.isError, true);
  assert.equal(
    refused.content[0].text,
    "browser_click isn't served here: a tab in Chrome, Edge or Brave is worked with web_page " +
      "(vn.browser.on_computer in a script)",
  );

  // The driver's health report: its own definition without an output
  // schema, the eight checks of the simulated desktop in the provider's
  // order with the harness's own fingerprint, and the call sequence's
  // argument check before the body runs.
  const health = tools.find((tool) => tool.name === "health_report");
  assert.ok(health, "health_report is not listed");
  assert.deepEqual(health.annotations,
    { readOnlyHint: true, destructiveHint: false, idempotentHint: true, openWorldHint: false });
  assert.equal(health.outputSchema, undefined);
  const report = await client.callTool({ name: "health_report", arguments: {} });
  assert.ok(!report.isError);
  assert.deepEqual(report.structuredContent.checks.map((check) => [check.name, check.status]), [
    ["binary_version", "pass"], ["platform_supported", "pass"], ["session_active", "pass"],
    ["bundle_identity", "skip"], ["tcc_accessibility", "skip"], ["tcc_screen_recording", "skip"],
    ["ax_capability", "pass"], ["screen_capture_capability", "pass"],
  ]);
  assert.equal(report.structuredContent.overall, "ok");
  assert.deepEqual(report.structuredContent.build, {
    version: "0.73.1", git_sha: "", exe_sha256: execFileSync("sha256sum", [harness]).toString().split(" ")[0],
  });
  assert.equal(report.content[0].text.split("\n")[0], "\u2705 zor-driver 0.73.1 on win32 \u2014 ok");
  const unlisted = await client.callTool({ name: "health_report", arguments: { include: ["bogus"], extra: 1 } });
  assert.equal(unlisted.isError, true);
  assert.equal(unlisted.structuredContent.refusal.code, "invalid_arguments");
  assert.equal(unlisted.structuredContent.refusal.message,
    "health_report: unknown argument extra; accepted: include, skip");

  const { resources } = await client.listResources();
  assert.equal(resources.length, 11);
  const skill = await client.readResource({ uri: "skill://zor-driver/SKILL.md" });
  assert.equal(skill.contents[0].mimeType, "text/markdown");
  assert.ok(skill.contents[0].text.startsWith("---\n"));
  assert.deepEqual(await client.ping(), {});

  // The skill descriptor's digests and sizes against coreutils' sha256sum
  // of each document as resources/read hands it out.
  const post = async (message) => {
    const response = await fetch(url, {
      method: "POST",
      headers: { authorization: `Bearer ${token}` },
      body: JSON.stringify({ message }),
    });
    assert.equal(response.status, 200);
    return response.json();
  };
  const listed = await post({ jsonrpc: "2.0", id: 2, method: "skills/list" });
  const [descriptor] = listed.result.skills;
  assert.equal(descriptor.uri, "skill://zor-driver/SKILL.md");
  assert.equal(descriptor.frontmatter.name, "zor-driver");
  assert.equal(descriptor.resources.length, 11);
  for (const entry of descriptor.resources) {
    const read = await post({ jsonrpc: "2.0", id: 3, method: "resources/read", params: { uri: entry.uri } });
    const text = read.result.contents[0].text;
    const hex = execFileSync("sha256sum", { input: text }).toString().split(" ")[0];
    assert.equal(entry.digest, `sha256:${hex}`, entry.uri);
    assert.equal(entry.size, Buffer.byteLength(text, "utf8"), entry.uri);
  }
  await client.close();
  console.log("mcp_agent: the SDK client's session passed");
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  server.stdin.end();
  await once(server, "exit");
}
if (!failed) {
  try {
    const { strokes } = JSON.parse(last.at(-1) ?? "{}");
    assert.deepEqual(strokes, {
      whiteboard: [{
        input: "posted", button: "left", done: true,
        points: [[101, 101], [151, 126], [201, 151], [251, 176], [301, 201], [301, 201]],
      }],
    });
  } catch (error) {
    failed = true;
    console.error(error);
  }
}
process.exit(failed ? 1 : 0);
