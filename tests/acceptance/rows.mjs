// The acceptance rows: per listed tool its main route, its refusals and the
// effect the next read shows; the hostile arguments; the permission
// policies and the initialize answer, each on a program of its own.
// Expected values are literals (the initialize answer: a fixture file).
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { Ajv2020 } from "../peers/mcp_client_kit.mjs";
import { webPageRows, webPageScenario, webPageHostProfileScenario } from "./web_page_rows.mjs";
import { OtherRoadOnly } from "./program.mjs";
import { consoleRefusedBeforeTheClick } from "./truthful_rows.mjs";

const kNotepadPid = 5208;
const kCalculatorFramePid = 3320;
const kSketchPath = "C:\\Program Files\\Sketch\\sketch.exe";
const kUnknownArgumentHint =
  "An argument is missing, misspelled or the wrong type. Check the tool's input schema (tools/list, or " +
  "`zor-driver describe <tool>`) and resend valid arguments.";
const kDesktop = { kind: "desktop", display_id: "primary" };

// The agent cursor's built-in motion, and the refusal of a setter while the
// program's overlay does not run.
const kDefaultMotion = {
  start_handle: 0.3, end_handle: 0.3, arc_size: 0.25, arc_flow: 0, spring: 0.72, glide_duration_ms: 0,
  dwell_after_click_ms: 80, idle_hide_ms: 15000, turn_radius: 80, style: "signature_arc", timing: "steady",
  effects: { trail: false, glow: false, magnet: false, ripple: false, squish: false },
};
// The program names every call's session itself.
const kNoOverlay = /^The agent cursor overlay is not running in this process; nothing was changed for session '.+'\.$/;

// The agent's own window list names the demo windows; ids are whatever the
// desktop handed out.
async function windowOf(session, pid) {
  const titles = { [kNotepadPid]: "notes.txt - Notepad", [kCalculatorFramePid]: "Calculator" };
  if (session.road === "stdio") {
    // `zor mcp` has no agent routes: the driver's own list names them.
    const listed = await session.call("list_windows", { pid });
    assert.notEqual(listed.isError, true, JSON.stringify(listed));
    const found = listed.structuredContent.windows.find((window) => window.title.endsWith(titles[pid]));
    assert.ok(found, `no window for pid ${pid} in ${JSON.stringify(listed.structuredContent)}`);
    return { kind: "window", pid, window_id: Number(found.window_id) };
  }
  const { status, body } = await session.get("/windows");
  assert.equal(status, 200);
  const found = body.windows.find((window) => window.title.endsWith(titles[pid]));
  assert.ok(found, `no window for pid ${pid} in ${JSON.stringify(body)}`);
  return { kind: "window", pid, window_id: Number(found.id) };
}

export function assertRefusal(result, code, message) {
  assert.equal(result.isError, true, JSON.stringify(result));
  const structured = result.structuredContent;
  const actual = structured?.refusal?.code ?? structured?.code;
  assert.equal(actual, code, JSON.stringify(result));
  if (message !== undefined) {
    assert.equal(structured?.refusal?.message ?? result.content[0].text, message, JSON.stringify(result));
  }
  assert.notEqual(structured?.code, "refused_by_host", JSON.stringify(result));
}

function assertActed(result, { effect, route, mode }) {
  assert.notEqual(result.isError, true, JSON.stringify(result));
  const structured = result.structuredContent;
  assert.equal(structured.effect, effect, JSON.stringify(result));
  assert.equal(structured.route, route, JSON.stringify(result));
  assert.equal(structured.delivery.mode, mode, JSON.stringify(result));
  assert.equal(structured.summary, result.content[0].text);
}

async function clipboardText(session) {
  const read = await session.call("clipboard_read", { include_text: true });
  assert.notEqual(read.isError, true, JSON.stringify(read));
  return read.structuredContent.text;
}

// Keys to a window in the foreground.
async function keys(session, target, ...pressed) {
  if (pressed.length === 1) {
    // A single key is press_key's: hotkey's published schema takes two keys
    // or more.
    const result = await session.call("press_key", { target, delivery_mode: "foreground", key: pressed[0] });
    assert.notEqual(result.isError, true, JSON.stringify(result));
    return result;
  }
  const result = await session.call("hotkey", { target, delivery_mode: "foreground", keys: pressed });
  assertActed(result, { effect: "unverifiable", route: "global_input", mode: "foreground" });
  return result;
}

// The centre of a calculator button, on the screen.
const kCalculatorButtons = {
  Seven: [1296, 447],
  Eight: [1376, 447],
  Plus: [1530, 557],
  Equals: [1530, 612],
};

async function clickOnScreen(session, [x, y]) {
  const result = await session.call("click", { target: kDesktop, delivery_mode: "foreground", x, y });
  assertActed(result, { effect: "unverifiable", route: "global_input", mode: "not_applicable" });
  return result;
}

// The calculator cleared (Escape on its own window), then showing 7.
async function calculatorShowingSeven(session, calculator) {
  await keys(session, calculator, "escape");
  await clickOnScreen(session, kCalculatorButtons.Seven);
  await keys(session, calculator, "ctrl", "c");
  assert.equal(await clipboardText(session), "7");
}

// The calculator showing "7", read with its screenshot so that window
// pixels address it; answers its window.
async function calculatorCapturedShowingSeven(session) {
  const calculator = await windowOf(session, kCalculatorFramePid);
  await calculatorShowingSeven(session, calculator);
  const read = await session.call("get_window_state", {
    pid: kCalculatorFramePid, window_id: calculator.window_id, include_screenshot: true,
  });
  assert.notEqual(read.isError, true, JSON.stringify(read));
  return calculator;
}

// A window target whose pid is Notepad's and whose window is the
// calculator's: refused before anything is sent, with the window's owner
// and the advice the call sequence adds.
const kMismatchAdvice =
  "That window could not be matched to the app. List the app's windows and use a current pid and window_id.";
function assertWindowOfAnotherProcess(result, calculator) {
  assertRefusal(result, "window_target_mismatch",
    `window_id ${calculator.window_id} belongs to pid 3320, not pid 5208.\nNext: ${kMismatchAdvice}`);
  assert.deepEqual(result.structuredContent, {
    code: "window_target_mismatch", effect: "refused", pid: 5208, window_id: calculator.window_id,
    owner_pid: 3320, hint: kMismatchAdvice, next_call: { tool: "list_windows", arguments: { pid: 5208 } },
  });
}

// A tool as the program lists it: its own description, its hand-built
// schema as published (the session label first, the contract's target for
// the tools that take one) and its four flags.
// The ffmpeg installer's own description and its deprecation.
const kFfmpegReplacement = "install ffmpeg with your package manager (brew install ffmpeg, winget install " +
  "Gyan.FFmpeg, or apt/dnf/pacman install ffmpeg)";
const kInstallFfmpegDescription = "Install the ffmpeg executable that start_recording uses for video capture. " +
  "Two-step and confirmed: called without `confirm` it only reports the exact install command for the platform's " +
  "package manager; pass `confirm: true` to actually run it. Does nothing when ffmpeg is already on PATH. ffmpeg " +
  "always runs as a separate process and is never linked into the driver or loaded into its address space.";
const kFfmpegDeprecation = "Deprecated: `install_ffmpeg` still works but will be removed in the first Zor Driver " +
  "release after 26 Nov 2026. Instead: " + kFfmpegReplacement + ".";
const kNoPackageManager = "ffmpeg is not installed and no supported package manager was found to install it " +
  "automatically. Install ffmpeg manually and put it on PATH (Linux: apt/dnf/pacman/zypper/apk/snap; macOS: " +
  "`brew install ffmpeg`; Windows: `winget install Gyan.FFmpeg`).";

// A shell program in the folder `dir`.
function writeShim(dir, name, body) {
  mkdirSync(dir, { recursive: true });
  writeFileSync(`${dir}/${name}`, "#!/bin/sh\n" + body);
  chmodSync(`${dir}/${name}`, 0o755);
}

function assertListed(session, name, { description, properties, required, annotations }) {
  const tool = session.byName.get(name);
  assert.ok(tool, `${name} is not listed`);
  assert.equal(tool.description, description);
  assert.equal(tool.inputSchema.type, "object");
  assert.deepEqual(Object.keys(tool.inputSchema.properties), properties);
  assert.deepEqual(tool.inputSchema.required, required);
  assert.equal(tool.inputSchema.additionalProperties, false);
  assert.deepEqual(tool.annotations, annotations);
}

async function pointerAt(session) {
  const read = await session.call("get_cursor_position", {});
  assert.notEqual(read.isError, true, JSON.stringify(read));
  const { x, y } = read.structuredContent;
  assert.equal(read.content[0].text, `\u2705 Cursor at (${x}, ${y})`);
  return [x, y];
}

// What get_config reports while nothing is saved, on the demo desktop. The
// program never starts the agent cursor's overlay, so no session's cursor
// is on.
const kBuiltInConfig = {
  schema_version: 1, version: "0.73.1", source_sha: null, platform: "windows", capture_mode: "ax",
  max_image_dimension: 1568, agent_cursor: { enabled: false },
  cursor: { float: true, rotate: "heading", halo: true, motion: { style: "signature_arc", timing: "steady", effects: {} },
    badges: "minimal" },
  get_window_state: { max_elements: 250, max_depth: 25, saved: { max_elements: null, max_depth: null } },
  fast_path: "off",
};
const kConfigSettings = ["capture_mode", "max_image_dimension", "fast_path", "cursor.motion.style",
  "cursor.motion.timing", "cursor.motion.effects.trail", "cursor.motion.effects.glow", "cursor.motion.effects.magnet",
  "cursor.motion.effects.ripple", "cursor.motion.effects.squish", "cursor.motion", "cursor.badges", "cursor.marks",
  "cursor.float", "cursor.halo", "cursor.rotate", "get_window_state.max_elements", "get_window_state.max_depth"];

const kWindowsPermissions =
  "Process integrity level: Medium (RID 0x2000, non-elevated)\n" +
  "UIA accessibility: available (no special permission needed)\nPostMessage injection: available";

const kListSummaryTail = " on-screen. (SkyLight Space SPIs unavailable \u2014 on_current_space / space_ids omitted.)";

// The listing's record of Notepad's one window on the demo desktop.
// A window's z_index in the unfiltered list: the desktop's one order,
// which every filtered list keeps.
async function unfilteredZ(session, windowId) {
  const all = await session.call("list_windows", {});
  const found = all.structuredContent.windows.find((window) => window.window_id === windowId);
  assert.ok(found, `window ${windowId} is not listed: ${JSON.stringify(all.structuredContent.windows)}`);
  return found.z_index;
}

function notepadListed(windowId, zIndex) {
  return {
    window_id: windowId, pid: kNotepadPid, app_name: "notepad.exe", title: "notes.txt - Notepad",
    bounds: { x: 307, y: 200, width: 786, height: 593 }, layer: 0, z_index: zIndex, is_on_screen: true, minimized: false,
  };
}

// The guide's files as the repository holds them, SKILL.md with the build's
// default documentation address.
const kGuideFiles = ["BROWSER.md", "EMBEDDING.md", "LINUX.md", "MACOS.md", "README.md", "RECORDING.md",
  "RUNTIME.md", "SKILL.md", "VISUAL.md", "WORKFLOW.md", "WINDOWS.md"];
const kGuideTopics = ["overview", "drag", "browser", "permissions", "batching", "menus"];
const kGuideTopicList = "Zor Driver guide topics. Call get_guide({topic}) with one:\n" +
  "- overview: the whole SKILL.md: loop, rules, failure map\n" +
  "- drag: drag and drop: background limits, fallbacks, browser drags\n" +
  "- browser: page-aware browser tools: bind, snapshot, act, recover\n" +
  "- permissions: OS permissions and how to get them granted\n" +
  "- batching: run_steps and run_script: several actions in one call\n" +
  "- menus: native menu bars with invoke_menu\n";
const kGuideListedProperties = ["topic", "session"];
function guideFile(name) {
  const text = readFileSync(new URL(`../../driver/core/guide/docs/${name}`, import.meta.url), "utf8");
  return name === "SKILL.md" ? text.replace("@ZOR_GUIDE_HOMEPAGE@", "skill://zor-driver/README.md") : text;
}


// The size a PNG's header gives (bytes 16 to 23), from its base64 text.
function pngSize(base64) {
  const bytes = Buffer.from(base64, "base64");
  assert.equal(bytes.subarray(0, 8).toString("hex"), "89504e470d0a1a0a");
  assert.equal(bytes.subarray(12, 16).toString("latin1"), "IHDR");
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

const kDesktopStateDescription =
  "Capture the full display in true screen pixels, full size unless `max_image_dimension` caps it. Use its PNG as " +
  "the coordinate source for actions whose target is {kind:\"desktop\",display_id:\"primary\"}. Returns the true " +
  "screen size. Vision-only: no UIA tree walk.";

// Tools only the device agent's "/mcp" offers (its own page tool).
export const agentOnlyTools = ["web_page"];

// The session label a row names: on "/mcp" any (the agent binds every call
// to its own session and drops the member); on `zor mcp` the connection's
// session, the only label its driver takes (any other is refused, rows in
// stdio_rows.mjs).

// A row about what one road alone does.
function onlyOnRoad(session, road, why) {
  if (session.road !== road) throw new OtherRoadOnly(why);
}

export const toolRows = {
  web_page: webPageRows,
  get_screen_size: {
    async "listed with its own definition"(session) {
      assertListed(session, "get_screen_size", {
        description: "Return the size of the main display in physical pixels plus its display scale factor. On " +
          "Windows, screenshots and pixel clicks use this same physical-pixel coordinate space. Requires no special " +
          "permissions.",
        properties: ["session"], required: undefined,
        annotations: { readOnlyHint: true, destructiveHint: false, idempotentHint: true, openWorldHint: false },
      });
    },
    async main(session) {
      const result = await session.call("get_screen_size", {});
      assert.notEqual(result.isError, true);
      assert.deepEqual(result.structuredContent, { width: 1920, height: 1080, scale_factor: 1 });
      assert.equal(result.content[0].text, "\u2705 Main display: 1920x1080 pixels @ 1x");
    },
    async "refuses an argument it does not take"(session) {
      const result = await session.call("get_screen_size", { display: 1 });
      assertRefusal(result, "invalid_arguments", "get_screen_size: unknown argument display; accepted: ");
      assert.equal(result.structuredContent.hint, kUnknownArgumentHint);
    },
  },

  get_desktop_state: {
    async "listed with its own definition"(session) {
      assertListed(session, "get_desktop_state", {
        description: kDesktopStateDescription,
        properties: ["session", "screenshot_out_file", "max_image_dimension"], required: undefined,
        annotations: { readOnlyHint: true, destructiveHint: false, idempotentHint: false, openWorldHint: false },
      });
      const { max_image_dimension } = session.byName.get("get_desktop_state").inputSchema.properties;
      assert.equal(max_image_dimension.type, "integer");
      assert.equal(max_image_dimension.minimum, 0);
    },
    async "main: the whole screen inline, registered for later calls"(session) {
      const result = await session.call("get_desktop_state", {});
      assert.notEqual(result.isError, true, JSON.stringify(result));
      assert.equal(result.content.length, 2);
      assert.equal(result.content[0].type, "image");
      assert.equal(result.content[0].mimeType, "image/png");
      assert.deepEqual(pngSize(result.content[0].data), [1920, 1080]);
      assert.equal(result.content[1].text, "desktop screenshot 1920x1080 px (screen 1920x1080 px)");
      const { capture_id, ...rest } = result.structuredContent;
      assert.match(capture_id, /^capture_[0-9a-f]{32}_[0-9a-f]{16}$/);
      assert.deepEqual(rest, {
        platform: "windows", display: "primary", screenshot_width: 1920, screenshot_height: 1080,
        screen_width: 1920, screen_height: 1080, scale_factor: 1, screenshot_mime_type: "image/png",
        agent_overlay_capture: { status: "not_present" },
      });
    },
    async "a capped capture: later desktop-scope points are mapped back to the full frame"(session) {
      const result = await session.call("get_desktop_state", { max_image_dimension: 1000 });
      assert.notEqual(result.isError, true, JSON.stringify(result));
      assert.deepEqual(pngSize(result.content[0].data), [1000, 563]);
      assert.equal(result.content[1].text, "desktop screenshot 1000x563 px (screen 1920x1080 px)");
      const structured = result.structuredContent;
      assert.equal(structured.screenshot_width, 1000);
      assert.equal(structured.screenshot_height, 563);
      assert.equal(structured.screenshot_original_width, 1920);
      assert.equal(structured.screenshot_original_height, 1080);
      const moved = await session.call("move_cursor", { target: kDesktop, x: 500, y: 281.5 });
      assertActed(moved, { effect: "unverifiable", route: "global_input", mode: "not_applicable" });
      assert.deepEqual(await pointerAt(session), [960, 540]);
      // A full-size capture ends the mapping: later rows use screen pixels.
      await session.call("get_desktop_state", {});
      const unmapped = await session.call("move_cursor", { target: kDesktop, x: 500, y: 281.5 });
      assertActed(unmapped, { effect: "unverifiable", route: "global_input", mode: "not_applicable" });
      assert.deepEqual(await pointerAt(session), [500, 281]);
    },
    async "refuses a negative cap and an unknown argument"(session) {
      const negative = await session.call("get_desktop_state", { max_image_dimension: -1 });
      assertRefusal(negative, "invalid_arguments");
      // The published schema's bound refuses it before the tool.
      assert.equal(negative.structuredContent.detail, "at /max_image_dimension: must be at least 0, found -1");
      const unknown = await session.call("get_desktop_state", { display: 1 });
      assertRefusal(unknown, "invalid_arguments");
      assert.match(unknown.structuredContent.refusal.message, /^get_desktop_state: unknown argument display; accepted: /);
    },
    async "writes the picture at the confirmed output path, which the clipboard then reads"(session) {
      const result = await session.call("get_desktop_state", {
        screenshot_out_file: "c:\\users\\ana\\PICTURES\\desk.png", max_image_dimension: 640 });
      assert.notEqual(result.isError, true, JSON.stringify(result));
      assert.equal(result.content.length, 1);
      assert.equal(result.content[0].text, "desktop screenshot 640x360 px (screen 1920x1080 px)");
      const keys = Object.keys(result.structuredContent);
      assert.equal(keys[keys.length - 1], "screenshot_file_path");
      assert.equal(result.structuredContent.screenshot_file_path, "\\\\?\\C:\\Users\\Ana\\Pictures\\desk.png");
      const copied = await session.call("clipboard_write", { image_path: "C:\\Users\\Ana\\Pictures\\desk.png" });
      assert.notEqual(copied.isError, true, JSON.stringify(copied));
      const read = await session.call("clipboard_read", {});
      assert.notEqual(read.isError, true, JSON.stringify(read));
      assert.ok(read.structuredContent.types.includes("PNG"), JSON.stringify(read));
      // A full-size capture ends the session's mapping of desktop points.
      await session.call("get_desktop_state", {});
    },
    async "refuses an output file in a folder that does not exist"(session) {
      const result = await session.call("get_desktop_state", { screenshot_out_file: "C:\\Users\\Nobody\\x\\desk.png" });
      assert.equal(result.isError, true, JSON.stringify(result));
      assert.deepEqual(result.content, [{ type: "text",
        text: "Desktop screenshot failed: The system cannot find the path specified. (os error 3)" }]);
      assert.deepEqual(result.structuredContent, { code: "tool_invocation_failed" });
    },
  },

  clipboard_write: {
    async "main, and the text read back"(session) {
      const result = await session.call("clipboard_write", { text: "Written by the agent \u2713" });
      assert.notEqual(result.isError, true, JSON.stringify(result));
      assert.equal(result.structuredContent.written_type, "text");
      assert.equal(await clipboardText(session), "Written by the agent \u2713");
    },
    async "refuses a text that is not text, and leaves the clipboard"(session) {
      await session.call("clipboard_write", { text: "kept" });
      const result = await session.call("clipboard_write", { text: 5 });
      assertRefusal(result, "invalid_arguments");
      assert.equal(result.structuredContent.detail, "invalid type: integer `5`, expected a string");
      assert.equal(await clipboardText(session), "kept");
    },
    async "refuses a picture file that does not exist"(session) {
      const result = await session.call("clipboard_write", { image_path: "C:\\Users\\ana\\Pictures\\none.png" });
      assertRefusal(result, "protected_resource_scope_invalid", "the exact clipboard path does not exist");
    },
  },

  clipboard_read: {
    async main(session) {
      await session.call("clipboard_write", { text: "read me" });
      const result = await session.call("clipboard_read", {});
      assert.notEqual(result.isError, true);
      assert.equal(result.structuredContent.text, null);
      assert.deepEqual(result.structuredContent.types, ["CF_LOCALE", "CF_OEMTEXT", "CF_TEXT", "CF_UNICODETEXT"]);
      assert.equal(await clipboardText(session), "read me");
    },
    async "refuses a flag that is not a boolean"(session) {
      const result = await session.call("clipboard_read", { include_text: "maybe" });
      assertRefusal(result, "invalid_arguments");
      assert.equal(result.structuredContent.detail, 'invalid type: string "maybe", expected a boolean');
    },
  },

  click: {
    async "main: the desktop target presses the calculator's buttons"(session) {
      const calculator = await windowOf(session, kCalculatorFramePid);
      for (const button of ["Seven", "Plus", "Eight", "Equals"]) {
        await clickOnScreen(session, kCalculatorButtons[button]);
      }
      await keys(session, calculator, "ctrl", "c");
      assert.equal(await clipboardText(session), "15");
    },
    async "the window target needs the window's own screenshot"(session) {
      const calculator = await windowOf(session, kCalculatorFramePid);
      const result = await session.call("click", { target: calculator, delivery_mode: "background", x: 50, y: 320 });
      assertRefusal(result, "screenshot_context_missing");
      assert.match(result.content[0].text, /^No screenshot of window \d+ in this session: it has not been read yet\./);
    },
    async "refuses background delivery to the desktop"(session) {
      const result = await session.call("click", { target: kDesktop, delivery_mode: "background", x: 1, y: 1 });
      assertRefusal(result, "background_unavailable");
      assert.equal(result.structuredContent.effect, "refused");
    },
    async "refuses malformed and mixed targets"(session) {
      const notepad = await windowOf(session, kNotepadPid);
      const rows = [
        [{ target: { kind: "window", pid: 0, window_id: 1 } }, "window target requires a positive 32-bit pid"],
        [{ target: { kind: "window", pid: 1, window_id: 0 } }, "window target requires a positive window_id"],
        [{ target: { kind: "desktop", display_id: "secondary" } }, "this release supports only display_id='primary'"],
        [{ target: { kind: "screen" } }, "target.kind must be window or desktop"],
        [{ target: kDesktop, window_id: notepad.window_id }, "target cannot be combined with legacy scope, pid, or window_id fields"],
        [{ target: notepad, pid: kNotepadPid }, "target cannot be combined with legacy scope, pid, or window_id fields"],
      ];
      for (const [args, message] of rows) {
        const result = await session.call("click", { delivery_mode: "foreground", x: 1, y: 1, ...args });
        assertRefusal(result, "invalid_action_target", message);
      }
    },
    async "refuses a pid and a window of another process, and clicks nothing"(session) {
      const calculator = await windowOf(session, kCalculatorFramePid);
      await calculatorShowingSeven(session, calculator);
      // The calculator's Plus button, in the window's own pixels (screen 1530,557).
      const target = { ...calculator, pid: kNotepadPid };
      for (const delivery_mode of ["foreground", "background"]) {
        const result = await session.call("click", { target, delivery_mode, x: 290, y: 437 });
        assertWindowOfAnotherProcess(result, calculator);
      }
      // Had Plus been pressed, Eight and Equals would give 15.
      await clickOnScreen(session, kCalculatorButtons.Eight);
      await clickOnScreen(session, kCalculatorButtons.Equals);
      await keys(session, calculator, "ctrl", "c");
      assert.equal(await clipboardText(session), "78");
    },
    async "main: a background click on an element invokes it, and the next read sees what it did"(session) {
      // Notepad's Close button asks whether to save.
      const { structured } = await readNotepad(session, { tree_format: "both" });
      const close = structured.elements.find((element) => element.label === "Close");
      const row = close.element_token.split(":")[1];
      const clicked = await session.call("click", { element_token: close.element_token });
      assert.notEqual(clicked.isError, true, JSON.stringify(clicked));
      assert.equal(clicked.structuredContent.route, "accessibility", JSON.stringify(clicked));
      assert.match(clicked.structuredContent.summary,
        new RegExp(`^Sent, effect not verified: Performed UIA Invoke on \\[${row}\\] \\(screen \\(\\d+,\\d+\\)\\)\\.$`));
      const titles = async () => {
        const listed = await session.call("list_windows", { pid: kNotepadPid });
        return listed.structuredContent.windows.map((window) => window.title).sort();
      };
      assert.deepEqual(await titles(), ["Notepad", "notes.txt - Notepad"]);
      // The prompt's Cancel button, clicked the same way, closes it again.
      const listed = await session.call("list_windows", { pid: kNotepadPid });
      const prompt = listed.structuredContent.windows.find((window) => window.title === "Notepad");
      const read = await session.call("get_window_state", {
        pid: kNotepadPid, window_id: prompt.window_id, tree_format: "both",
      });
      assert.notEqual(read.isError, true, JSON.stringify(read));
      const cancel = read.structuredContent.elements.find((element) => element.label === "Cancel");
      const cancelled = await session.call("click", { element_token: cancel.element_token });
      assert.notEqual(cancelled.isError, true, JSON.stringify(cancelled));
      assert.equal(cancelled.structuredContent.route, "accessibility", JSON.stringify(cancelled));
      assert.deepEqual(await titles(), ["notes.txt - Notepad"]);
    },
    async "refuses the fields its schema does not declare"(session) {
      const result = await session.call("click", { pid: kNotepadPid, x: 50, y: 50, clicks: 2 });
      assertRefusal(result, "invalid_arguments");
      assert.match(result.structuredContent.refusal.message, /^click: unknown argument clicks; accepted: /);
    },
  },

  right_click: {
    async "main: a right-click at a pixel of Notepad's read is posted"(session) {
      const { window } = await readNotepad(session, { include_screenshot: true });
      const result = await session.call("right_click", { pid: window.pid, window_id: window.window_id, x: 50, y: 50 });
      assert.notEqual(result.isError, true, JSON.stringify(result));
      assert.match(result.content[0].text,
        /^Sent, effect not verified: Posted right-click to pid 5208 at window-pixel \(50, 50\) \u2192 screen-point \(-?\d+, -?\d+\)\.$/);
    },
    async "refuses modifier keys in the background, and the next read shows nothing sent"(session) {
      const { window } = await readNotepad(session);
      const result = await session.call("right_click", {
        pid: window.pid, window_id: window.window_id, x: 50, y: 50, modifier: ["ctrl"],
      });
      assertRefusal(result, "background_unavailable");
      assert.equal(result.structuredContent.escalation.recommended, "foreground");
      const listed = await session.call("list_windows", { pid: kNotepadPid });
      assert.deepEqual(listed.structuredContent.windows.map((w) => w.title), ["notes.txt - Notepad"]);
    },
    async "refuses a count, which only click declares"(session) {
      const result = await session.call("right_click", { pid: kNotepadPid, x: 1, y: 1, count: 2 });
      assertRefusal(result, "invalid_arguments");
    },
    async "the three clicks' listed schemas, compiled by ajv, take {} and refuse what they do not declare"(session) {
      const ajv = new Ajv2020({ strict: false, allErrors: true });
      const check = (name) => ajv.compile(session.byName.get(name).inputSchema);
      const click = check("click");
      assert.equal(click({}), true);
      for (const bad of [{ count: 0 }, { count: 4 }, { button: "Right" }, { capture_id: "" }]) {
        assert.equal(click(bad), false, JSON.stringify(bad));
      }
      for (const name of ["right_click", "double_click"]) {
        const pointer = check(name);
        assert.equal(pointer({}), true, name);
        for (const bad of [{ button: "right" }, { scope: "window" }, { count: 1 }, { capture_id: "c" }]) {
          assert.equal(pointer(bad), false, `${name} ${JSON.stringify(bad)}`);
        }
      }
      const listed = session.byName.get("right_click");
      assert.equal(Buffer.byteLength(listed.description), 908);
      assert.equal(Buffer.byteLength(session.byName.get("double_click").description), 890);
      assert.deepEqual(Object.keys(listed.inputSchema.properties), ["session", "pid", "window_id", "element_token",
        "x", "y", "modifier", "from_zoom", "delivery_mode", "ui_tree_revision"]);
    },
  },

  double_click: {
    async "main: a foreground double-click on the calculator's Seven shows in the next read"(session) {
      const calculator = await calculatorCapturedShowingSeven(session);
      // Inside the Seven button, in the window's screenshot pixels.
      const result = await session.call("double_click", {
        pid: kCalculatorFramePid, window_id: calculator.window_id, x: 56, y: 327, delivery_mode: "foreground",
      });
      assert.notEqual(result.isError, true, JSON.stringify(result));
      assert.match(result.content[0].text,
        /^Sent, effect not verified: Sent double-click via SendInput to pid 3320 at screen \(\d+,\d+\) \(delivery_mode:foreground\)\.$/);
      await keys(session, calculator, "ctrl", "c");
      assert.equal(await clipboardText(session), "777");
    },
    async "two foreground double-clicks in a row both land: the earlier one's give-back leaves the later one the foreground"(session) {
      const calculator = await calculatorCapturedShowingSeven(session);
      // The second starts while the first one's 3 s watch of the foreground runs.
      for (let i = 0; i < 2; i++) {
        const result = await session.call("double_click", {
          pid: kCalculatorFramePid, window_id: calculator.window_id, x: 56, y: 327, delivery_mode: "foreground",
        });
        assert.notEqual(result.isError, true, `double-click ${i + 1}: ${JSON.stringify(result)}`);
      }
      await keys(session, calculator, "ctrl", "c");
      assert.equal(await clipboardText(session), "77777");
    },
    async "refuses a call that names no target"(session) {
      const result = await session.call("double_click", { pid: kNotepadPid });
      assert.equal(result.isError, true, JSON.stringify(result));
      assert.equal(result.content[0].text, "Provide element_token or (x, y) to address the double-click target.");
    },
  },

  get_cursor_position: {
    async "listed with its own definition"(session) {
      assertListed(session, "get_cursor_position", {
        description: "Return the current mouse cursor position in screen points (origin top-left).",
        properties: ["session"], required: undefined,
        annotations: { readOnlyHint: true, destructiveHint: false, idempotentHint: true, openWorldHint: false },
      });
    },
    async "main: the pointer where the desktop put it"(session) {
      const moved = await session.call("move_cursor", { target: kDesktop, x: 1200.7, y: 33.2 });
      assertActed(moved, { effect: "unverifiable", route: "global_input", mode: "not_applicable" });
      assert.deepEqual(await pointerAt(session), [1200, 33]);
      const read = await session.call("get_cursor_position", {});
      assert.deepEqual(read.structuredContent, { x: 1200, y: 33 });
    },
    async "refuses an argument it does not take"(session) {
      const result = await session.call("get_cursor_position", { cursor_id: "c" });
      assertRefusal(result, "invalid_arguments");
      assert.match(result.structuredContent.refusal.message, /^get_cursor_position: unknown argument cursor_id; accepted: /);
    },
  },

  move_cursor: {
    async "listed with its own definition"(session) {
      assertListed(session, "move_cursor", {
        description: "Move the agent cursor overlay to (x, y). Does NOT move the real mouse cursor.",
        properties: ["session", "scope", "x", "y", "cursor_id", "target"], required: ["x", "y"],
        annotations: { readOnlyHint: false, destructiveHint: false, idempotentHint: true, openWorldHint: false },
      });
      const { scope } = session.byName.get("move_cursor").inputSchema.properties;
      assert.deepEqual(scope.enum, ["window", "desktop"]);
    },
    async "main: the desktop target moves the real pointer, and the next read sees it"(session) {
      const result = await session.call("move_cursor", { target: kDesktop, x: 640.66, y: 400.2 });
      assertActed(result, { effect: "unverifiable", route: "global_input", mode: "not_applicable" });
      assert.equal(result.content[0].text, "Moved the OS pointer to (640.7, 400.2) (scope:desktop).");
      assert.deepEqual(await pointerAt(session), [640, 400]);
    },
    async "the agent cursor moves without the real pointer"(session) {
      await session.call("move_cursor", { target: kDesktop, x: 5, y: 6 });
      const result = await session.call("move_cursor", { x: 10, y: 20 });
      assertActed(result, { effect: "unverifiable", route: "synthetic_events", mode: "not_applicable" });
      assert.match(result.content[0].text, /^Agent cursor '.+' moved to \(10\.0, 20\.0\)\.$/);
      assert.deepEqual(await pointerAt(session), [5, 6]);
    },
    async "refuses an x that is not a number, and moves nothing"(session) {
      await session.call("move_cursor", { target: kDesktop, x: 7, y: 8 });
      const result = await session.call("move_cursor", { target: kDesktop, x: "far", y: 1 });
      assertRefusal(result, "invalid_arguments");
      assert.equal(result.structuredContent.detail, 'invalid type: string "far", expected f64');
      assert.deepEqual(await pointerAt(session), [7, 8]);
    },
    async "refuses a target mixed with the flat scope"(session) {
      const result = await session.call("move_cursor", { target: kDesktop, scope: "desktop", x: 1, y: 1 });
      assertRefusal(result, "invalid_action_target", "target cannot be combined with legacy scope, pid, or window_id fields");
    },
  },

  // The agent cursor tools. The program never starts the overlay, so the
  // setters refuse (nothing would apply their command) and the read gives
  // the overlay's defaults.
  set_agent_cursor_enabled: {
    async "listed with the contract's definition"(session) {
      assertListed(session, "set_agent_cursor_enabled", {
        description: "Show or hide the agent cursor owned by a session.",
        properties: ["session", "enabled"], required: ["session", "enabled"],
        annotations: { readOnlyHint: false, destructiveHint: false, idempotentHint: true, openWorldHint: false },
      });
    },
    async "main: refused while no overlay runs, and the next read still reports it off"(session) {
      const result = await session.call("set_agent_cursor_enabled", { enabled: true });
      assert.equal(result.isError, true, JSON.stringify(result));
      assert.match(result.content[0].text, kNoOverlay);
      const read = await session.call("get_agent_cursor_state", {});
      assert.equal(read.structuredContent.enabled, false);
    },
    async "refuses a call without enabled"(session) {
      const result = await session.call("set_agent_cursor_enabled", {});
      assert.equal(result.isError, true, JSON.stringify(result));
      assert.match(JSON.stringify(result), /enabled/);
    },
  },

  set_agent_cursor_motion: {
    async "listed with the contract's definition"(session) {
      const tool = session.byName.get("set_agent_cursor_motion");
      assert.equal(tool.description,
        "Configure the movement style, timing, effects and visibility timing for a session cursor.");
      assert.deepEqual(tool.inputSchema.required, ["session"]);
      assert.equal(tool.inputSchema.properties.style.enum.at(-1), "classic");
    },
    async "main: refused while no overlay runs, and the next read keeps the default motion"(session) {
      const result = await session.call("set_agent_cursor_motion", { spring: 0 });
      assert.equal(result.isError, true, JSON.stringify(result));
      assert.match(result.content[0].text, kNoOverlay);
      const read = await session.call("get_agent_cursor_state", {});
      assert.deepEqual(read.structuredContent.motion, kDefaultMotion);
    },
    async "refuses an unknown style before anything else"(session) {
      // A style outside the published enum never reaches the tool.
      const result = await session.call("set_agent_cursor_motion", { style: "Classic" });
      assertRefusal(result, "invalid_arguments");
      assert.match(result.content[0].text, /^set_agent_cursor_motion: invalid arguments at \/style: must be one of /);
    },
  },

  get_agent_cursor_state: {
    async "listed with the contract's definition"(session) {
      assertListed(session, "get_agent_cursor_state", {
        description: "Return the session cursor's theme, semantic playback, position, visibility, motion, and badge settings.",
        properties: ["session"], required: ["session"],
        annotations: { readOnlyHint: true, destructiveHint: false, idempotentHint: true, openWorldHint: false },
      });
    },
    async "main: the overlay's defaults while it does not run, and the cursor's last point"(session) {
      const moved = await session.call("move_cursor", { x: 31.5, y: 47 });
      assertActed(moved, { effect: "unverifiable", route: "synthetic_events", mode: "not_applicable" });
      const result = await session.call("get_agent_cursor_state", {});
      assert.notEqual(result.isError, true, JSON.stringify(result));
      assert.match(result.content[0].text, /^Agent cursor state for session '.+'\.$/);
      assert.deepEqual(result.structuredContent, {
        session: result.structuredContent.session, enabled: false, position: { x: 31.5, y: 47 },
        theme: { id: "zor.default", version: "2.0.0", profile: "zor-driver-actions-v2", reduced_motion: "auto", fallback: null },
        visual_state: { requested_action: "idle", resolved_action: "idle", modifiers: [], phase: "loop", frame: 0, preempted_count: 0 },
        motion: kDefaultMotion,
        badge: { show_session_label: true },
      });
    },
    async "refuses an argument it does not take"(session) {
      const result = await session.call("get_agent_cursor_state", { cursor: "c" });
      assertRefusal(result, "invalid_arguments");
    },
  },

  set_agent_cursor_theme: {
    async "listed with the contract's definition"(session) {
      assertListed(session, "set_agent_cursor_theme", {
        description: "Select an already-installed cursor theme for a session.",
        properties: ["session", "theme_id", "reduced_motion"], required: ["session", "theme_id"],
        annotations: { readOnlyHint: false, destructiveHint: false, idempotentHint: true, openWorldHint: false },
      });
    },
    async "main: refused while no overlay runs, and the next read keeps the built-in theme"(session) {
      const result = await session.call("set_agent_cursor_theme", { theme_id: "zor.default", reduced_motion: "on" });
      assert.equal(result.isError, true, JSON.stringify(result));
      assert.match(result.content[0].text, kNoOverlay);
      const read = await session.call("get_agent_cursor_state", {});
      assert.equal(read.structuredContent.theme.reduced_motion, "auto");
    },
    async "refuses a theme that is not installed"(session) {
      const result = await session.call("set_agent_cursor_theme", { theme_id: "acme.pointer" });
      assert.equal(result.isError, true, JSON.stringify(result));
      assert.match(JSON.stringify(result), /acme\.pointer/);
    },
  },

  set_agent_cursor_badge: {
    async "listed with the contract's definition"(session) {
      assertListed(session, "set_agent_cursor_badge", {
        description: "Show or hide the session label text beneath a session's cursor.",
        properties: ["session", "show_session_label"], required: ["session", "show_session_label"],
        annotations: { readOnlyHint: false, destructiveHint: false, idempotentHint: true, openWorldHint: false },
      });
    },
    async "main: refused while no overlay runs, and the next read still shows the badge"(session) {
      const result = await session.call("set_agent_cursor_badge", { show_session_label: false });
      assert.equal(result.isError, true, JSON.stringify(result));
      assert.match(result.content[0].text, kNoOverlay);
      const read = await session.call("get_agent_cursor_state", {});
      assert.deepEqual(read.structuredContent.badge, { show_session_label: true });
    },
    async "refuses a show_session_label that is not a boolean"(session) {
      const result = await session.call("set_agent_cursor_badge", { show_session_label: 1 });
      assert.equal(result.isError, true, JSON.stringify(result));
    },
  },

  check_permissions: {
    async "listed with its own definition"(session) {
      // The list adds its pointer to the guide after the tool's own text.
      assertListed(session, "check_permissions", {
        description: "Check required permissions for zor-driver-rs on Windows. " +
          "How to get them granted: `get_guide({topic:\"permissions\"})`.",
        properties: ["prompt", "session"], required: undefined,
        annotations: { readOnlyHint: true, destructiveHint: false, idempotentHint: true, openWorldHint: false },
      });
    },
    async "main: the integrity level the probe read"(session) {
      for (const args of [{}, { prompt: false }, { prompt: true }]) {
        const result = await session.call("check_permissions", args);
        assert.notEqual(result.isError, true, JSON.stringify(result));
        assert.equal(result.content[0].text, kWindowsPermissions);
        assert.deepEqual(result.structuredContent, {
          elevated: false, integrity_level: "Medium", integrity_level_rid: 8192, uia: true, post_message: true,
        });
      }
    },
    async "refuses an argument it does not take"(session) {
      const result = await session.call("check_permissions", { verbose: true });
      assertRefusal(result, "invalid_arguments");
      assert.match(result.structuredContent.refusal.message, /^check_permissions: unknown argument verbose; accepted: /);
    },
  },

  health_report: {
    async "listed with its own definition, its four hints and no output schema"(session) {
      const tool = session.byName.get("health_report");
      assert.ok(tool, "health_report is not listed");
      assert.equal(Buffer.byteLength(tool.description), 2303);
      assert.equal(createHash("sha256").update(tool.description).digest("hex"), kHealthDescriptionSha256);
      assert.deepEqual(Object.keys(tool.inputSchema.properties), ["include", "skip", "session"]);
      assert.deepEqual(tool.inputSchema.properties.include,
        { type: "array", items: { type: "string" }, description: "Only run these checks (canonical names). Wins over `skip`." });
      assert.equal(tool.inputSchema.required, undefined);
      assert.equal(tool.inputSchema.additionalProperties, false);
      assert.deepEqual(tool.annotations,
        { readOnlyHint: true, destructiveHint: false, idempotentHint: true, openWorldHint: false });
      assert.equal(tool.outputSchema, undefined);
    },
    async "main: the eight checks of the demo desktop and this program's fingerprint"(session) {
      const result = await session.call("health_report", {});
      assert.notEqual(result.isError, true, JSON.stringify(result));
      assert.equal(result.content.length, 1);
      assert.equal(result.content[0].text, healthSummary("ok", kHealthDemoChecks));
      assert.deepEqual(result.structuredContent, healthReport("ok", kHealthDemoChecks));
      // The next report shows the same build, read once by the program.
      const again = await session.call("health_report", { skip: ["bogus"] });
      assert.deepEqual(again.structuredContent, result.structuredContent);
    },
    async "filters: include wins, names are exact, skipped checks are still listed"(session) {
      const cases = [
        [{ include: ["ax_capability"], skip: ["ax_capability"] }, ["ax_capability"]],
        [{ include: [], skip: ["ax_capability", "platform_supported"] },
          kHealthDemoChecks.map((check) => check.name).filter((name) => !["ax_capability", "platform_supported"].includes(name))],
        [{ include: ["AX_CAPABILITY", "bogus"] }, []],
        [{ include: ["session_active", "session_active"] }, ["session_active"]],
        // Filters of another shape reach the report and are read as unset.
        [{ include: "ax_capability" }, kHealthDemoChecks.map((check) => check.name)],
        [{ include: [1, true] }, kHealthDemoChecks.map((check) => check.name)],
      ];
      for (const [args, probed] of cases) {
        const checks = kHealthDemoChecks.map((check) => probed.includes(check.name) ? check
          : { name: check.name, status: "skip", message: "Skipped by include/skip filter." });
        const result = await session.call("health_report", args);
        assert.notEqual(result.isError, true, JSON.stringify(result));
        assert.deepEqual(result.structuredContent, healthReport("ok", checks), JSON.stringify(args));
        assert.equal(result.content[0].text, healthSummary("ok", checks));
      }
    },
    async "refuses an argument it does not take, before running anything"(session) {
      const result = await session.call("health_report", { include: ["bogus"], extra: 1 });
      assertRefusal(result, "invalid_arguments", "health_report: unknown argument extra; accepted: include, skip");
      assert.equal(result.structuredContent.hint, kUnknownArgumentHint);
    },
  },

  get_config: {
    async "listed with its own definition, its two hints and no output schema"(session) {
      const tool = session.byName.get("get_config");
      assert.ok(tool, "get_config is not listed");
      assert.ok(tool.description.startsWith("Report the current persistent driver config.\n\nPure read-only. "),
        tool.description);
      assert.ok(tool.description.includes('\n\n  {\n    "schema_version": 1,\n'), tool.description);
      assert.deepEqual(Object.keys(tool.inputSchema.properties), ["session"]);
      assert.equal(tool.inputSchema.additionalProperties, false);
      assert.deepEqual(tool.annotations,
        { readOnlyHint: true, destructiveHint: false, idempotentHint: true, openWorldHint: false });
      assert.equal(tool.outputSchema, undefined);
    },
    async "main: the built-in configuration of a fresh home"(session) {
      const result = await session.call("get_config", {});
      assert.notEqual(result.isError, true, JSON.stringify(result));
      assert.deepEqual(result.structuredContent, kBuiltInConfig);
      assert.deepEqual(Object.keys(result.structuredContent), Object.keys(kBuiltInConfig));
      assert.equal(result.content[0].text, `\u2705 ${JSON.stringify(kBuiltInConfig, null, 2)}`);
    },
    async "refuses an argument it does not take"(session) {
      const result = await session.call("get_config", { verbose: true });
      assertRefusal(result, "invalid_arguments");
    },
  },

  set_config: {
    async "listed with its own definition and its eighteen settings"(session) {
      const tool = session.byName.get("set_config");
      assert.ok(tool, "set_config is not listed");
      assert.ok(tool.description.startsWith("Write a setting into the persistent driver config. Values take effect " +
        "immediately."), tool.description);
      assert.deepEqual(Object.keys(tool.inputSchema.properties), [...kConfigSettings, "session"]);
      assert.deepEqual(tool.inputSchema.properties["cursor.badges"].enum, ["minimal", "verbose", "off", "default"]);
      assert.deepEqual(tool.inputSchema.properties["get_window_state.max_depth"],
        { type: "integer", minimum: 0, maximum: 25, description: "Saved get_window_state depth cap for reads that " +
          "omit max_depth and pass no query or full_output: 1 to 25, or 0 to clear it and use 25. A max_depth passed " +
          "on the call always wins. Saved to ~/.zor-driver/config.json and applied at once." });
      assert.equal(tool.inputSchema.required, undefined);
      assert.equal(tool.inputSchema.additionalProperties, false);
      assert.deepEqual(tool.annotations,
        { readOnlyHint: false, destructiveHint: false, idempotentHint: true, openWorldHint: false });
      assert.equal(tool.outputSchema, undefined);
    },
    async "main: a cursor key and the screenshot limit, saved and shown by the next get_config"(session) {
      const set = await session.call("set_config", { "cursor.badges": "verbose", max_image_dimension: 1024 });
      assert.notEqual(set.isError, true, JSON.stringify(set));
      // The answer is the configuration get_config reads next: the calling
      // session's cursor and the saved cursor block.
      const answered = { ...kBuiltInConfig, max_image_dimension: 1024,
        cursor: { ...kBuiltInConfig.cursor, badges: "verbose" } };
      assert.deepEqual(set.structuredContent, answered);
      assert.deepEqual(Object.keys(set.structuredContent), Object.keys(answered));
      assert.equal(set.content[0].text, `\u2705 ${JSON.stringify(answered, null, 2)}`);
      const file = `${session.home}/.zor-driver/config.json`;
      assert.equal(readFileSync(file, "utf8"),
        JSON.stringify({ cursor: { badges: "verbose" }, max_image_dimension: 1024 }, null, 2));

      const read = await session.call("get_config", {});
      assert.deepEqual(read.structuredContent,
        { ...kBuiltInConfig, max_image_dimension: 1024, cursor: { ...kBuiltInConfig.cursor, badges: "verbose" } });

      // Back to the built-in values: the badge's key goes, the limit stays saved.
      const reset = await session.call("set_config", { "cursor.badges": "default", max_image_dimension: 1568 });
      assert.notEqual(reset.isError, true, JSON.stringify(reset));
      assert.deepEqual(JSON.parse(readFileSync(file, "utf8")), { max_image_dimension: 1568 });
      assert.deepEqual((await session.call("get_config", {})).structuredContent, kBuiltInConfig);
    },
    async "refuses a field it does not know, and a call that changes nothing"(session) {
      const unknown = await session.call("set_config", { colour: "red" });
      assertRefusal(unknown, "invalid_arguments");
      assert.match(unknown.structuredContent.refusal.message, /^set_config: unknown argument colour; accepted: /);
      // A negative limit is no setting: the tool's own answer.
      const nothing = await session.call("set_config", { max_image_dimension: -5 });
      assertRefusal(nothing, "tool_invocation_failed", "set_config did not contain a known field.");
      const retired = await session.call("set_config", { capture_scope: "window" });
      assertRefusal(retired, "config_key_retired",
        "config key 'capture_scope' is retired; select a window or desktop target on each action");
      assert.deepEqual((await session.call("get_config", {})).structuredContent, kBuiltInConfig);
    },
  },

  hotkey: {
    async "main: the editor pastes, selects and copies"(session) {
      const notepad = await windowOf(session, kNotepadPid);
      await session.call("clipboard_write", { text: "Pasted by the agent" });
      await keys(session, notepad, "ctrl", "a");
      await keys(session, notepad, "ctrl", "v");
      await session.call("clipboard_write", { text: "something else" });
      await keys(session, notepad, "ctrl", "a");
      await keys(session, notepad, "ctrl", "c");
      assert.equal(await clipboardText(session), "Pasted by the agent");
    },
    async "refuses an empty key list"(session) {
      const notepad = await windowOf(session, kNotepadPid);
      const result = await session.call("hotkey", { target: notepad, keys: [] });
      // The published schema's minItems refuses it before the tool.
      assertRefusal(result, "invalid_arguments");
      assert.equal(result.structuredContent.detail, "at /keys: must hold at least 2 items, found 0");
    },
    async "refuses a pid and a window of another process, and presses nothing"(session) {
      const calculator = await windowOf(session, kCalculatorFramePid);
      await calculatorShowingSeven(session, calculator);
      const target = { ...calculator, pid: kNotepadPid };
      for (const delivery_mode of ["foreground", "background"]) {
        const result = await session.call("hotkey", { target, delivery_mode, keys: ["shift", "escape"] });
        assertWindowOfAnotherProcess(result, calculator);
      }
      // Escape would have cleared it.
      await keys(session, calculator, "ctrl", "c");
      assert.equal(await clipboardText(session), "7");
    },
    async "publishes the shared session, element-token and delivery-mode properties"(session) {
      const properties = session.byName.get("hotkey").inputSchema.properties;
      assert.deepEqual(Object.keys(properties).slice(0, 9),
        ["session", "scope", "pid", "keys", "element_token", "x", "y", "window_id", "delivery_mode"]);
      assert.deepEqual(properties.session, {
        type: "string",
        description: "For multi-call work, prefer a short public session label and repeat it on every call that accepts it.",
      });
      assert.equal(properties.element_token.pattern, "^s[0-9a-f]{8}:[0-9]+$");
      assert.match(properties.element_token.description, /^Element handle `<snapshot_id>:<row>` from get_window_state/);
      assert.deepEqual(properties.delivery_mode.enum, ["background", "foreground"]);
      assert.match(properties.delivery_mode.description, /^Input delivery mode\. 'background' \(default\) never swaps foreground/);
    },
    async "the desktop route refuses a single key as its typed input, and presses nothing"(session) {
      const notepad = await windowOf(session, kNotepadPid);
      await session.call("clipboard_write", { text: "Before the refusal" });
      await keys(session, notepad, "ctrl", "a");
      await keys(session, notepad, "ctrl", "v");
      // The published schema's minItems refuses it before the tool.
      const result = await session.call("hotkey", { scope: "desktop", keys: ["delete"] });
      assert.equal(result.isError, true, JSON.stringify(result));
      assert.equal(result.content[0].text,
        `hotkey: invalid arguments at /keys: must hold at least 2 items, found 1\nNext: ${kUnknownArgumentHint}`);
      assert.equal(result.structuredContent.code, "invalid_arguments", JSON.stringify(result));
      assert.equal(result.structuredContent.detail, "at /keys: must hold at least 2 items, found 1", JSON.stringify(result));
      // A delete would have emptied the selected text.
      await session.call("clipboard_write", { text: "" });
      await keys(session, notepad, "ctrl", "a");
      await keys(session, notepad, "ctrl", "c");
      assert.equal(await clipboardText(session), "Before the refusal");
    },
    async "refuses a key name it does not know, before any input"(session) {
      // "no_such_key" is not a key name; read as its first letter it would
      // be ctrl+n.
      const notepad = await windowOf(session, kNotepadPid);
      await session.call("clipboard_write", { text: "The document" });
      await keys(session, notepad, "ctrl", "a");
      await keys(session, notepad, "ctrl", "v");
      const result = await session.call("hotkey", { target: notepad, delivery_mode: "foreground", keys: ["ctrl", "no_such_key"] });
      assert.equal(result.isError, true, JSON.stringify(result));
      assert.equal(result.content[0].text, "Unknown key: no_such_key");
      assert.deepEqual(result.structuredContent, { code: "tool_invocation_failed" });
      await session.call("clipboard_write", { text: "!" });
      await keys(session, notepad, "ctrl", "v");
      await keys(session, notepad, "ctrl", "a");
      await keys(session, notepad, "ctrl", "c");
      assert.equal(await clipboardText(session), "The document!");
    },
  },

  drag: {
    async "main: a desktop drag inside the calculator's Seven presses it, and the next read sees 7"(session) {
      const calculator = await windowOf(session, kCalculatorFramePid);
      await keys(session, calculator, "escape");
      const [x, y] = kCalculatorButtons.Seven;
      const result = await session.call("drag", {
        target: kDesktop, from_x: x - 6, from_y: y - 4, to_x: x + 6, to_y: y + 4, steps: 3, duration_ms: 30,
      });
      assert.notEqual(result.isError, true, JSON.stringify(result));
      assert.equal(result.content[0].text, `Dragged from (${x - 6}, ${y - 4}) to (${x + 6}, ${y + 4}) (scope:desktop).`);
      await keys(session, calculator, "ctrl", "c");
      assert.equal(await clipboardText(session), "7");
    },
    async "is listed with its own definition"(session) {
      const tool = session.byName.get("drag");
      assert.ok(tool, "drag is not listed");
      // The tool's own 1,013 bytes, then the list's pointer to the guide.
      assert.ok(tool.description.startsWith("Press-drag-release gesture from (from_x, from_y) to (to_x, to_y)"));
      assert.ok(tool.description.endsWith(
        "cannot carry live modifier-key state. Limits and fallbacks: `get_guide({topic:\"drag\"})`."),
        tool.description);
      assert.equal(Buffer.byteLength(tool.description, "utf8"), 1064);
      assert.deepEqual(Object.keys(tool.inputSchema.properties), [
        "session", "scope", "pid", "window_id", "from_x", "from_y", "to_x", "to_y", "duration_ms", "steps",
        "modifier", "button", "from_zoom", "delivery_mode", "ui_tree_revision", "target",
      ]);
      assert.deepEqual(tool.inputSchema.required, ["from_x", "from_y", "to_x", "to_y"]);
      assert.deepEqual(tool.annotations,
        { readOnlyHint: false, destructiveHint: true, idempotentHint: false, openWorldHint: true });
    },
    async "refuses modifiers in the background, and presses nothing"(session) {
      const calculator = await windowOf(session, kCalculatorFramePid);
      await calculatorShowingSeven(session, calculator);
      const result = await session.call("drag", {
        target: calculator, from_x: 10, from_y: 10, to_x: 20, to_y: 20, modifier: ["shift"],
      });
      assertRefusal(result, "background_unavailable",
        "drag modifiers require delivery_mode:\"foreground\" on Windows; posted messages and pen injection cannot " +
        "carry live modifier-key state\nNext: No background route for this action. Try an element action, " +
        "invoke_menu, a shortcut or the browser tools first. Retry with delivery_mode:\"foreground\" only if the " +
        "user allows the window to come forward. Otherwise report the step as blocked.");
      assert.equal(result.structuredContent.effect, "refused", JSON.stringify(result));
      await keys(session, calculator, "ctrl", "c");
      assert.equal(await clipboardText(session), "7");
    },
  },

  press_key: {
    async "main: a key posted in the background replaces the editor's selection"(session) {
      const notepad = await windowOf(session, kNotepadPid);
      await session.call("clipboard_write", { text: "Replace me" });
      await keys(session, notepad, "ctrl", "a");
      await keys(session, notepad, "ctrl", "v");
      await keys(session, notepad, "ctrl", "a");
      const result = await session.call("press_key", { target: notepad, key: "x" });
      assert.notEqual(result.isError, true, JSON.stringify(result));
      assert.equal(result.content[0].text,
        "\u{1F4E8} Sent x to pid 5208 via PostMessage (not verified). If it didn't land, retry with " +
        "delivery_mode:\"foreground\".");
      assert.equal(result.structuredContent.effect, "unverifiable", JSON.stringify(result));
      await session.call("clipboard_write", { text: "" });
      await keys(session, notepad, "ctrl", "a");
      await keys(session, notepad, "ctrl", "c");
      assert.equal(await clipboardText(session), "x");
    },
    async "the foreground route types through the input stream"(session) {
      const notepad = await windowOf(session, kNotepadPid);
      await session.call("clipboard_write", { text: "Replace me" });
      await keys(session, notepad, "ctrl", "a");
      await keys(session, notepad, "ctrl", "v");
      await keys(session, notepad, "ctrl", "a");
      const result = await session.call("press_key", { target: notepad, key: "y", delivery_mode: "foreground" });
      assert.notEqual(result.isError, true, JSON.stringify(result));
      assert.equal(result.content[0].text, "Sent, effect not verified: Sent y via SendInput on pid 5208 (delivery_mode:foreground).");
      await keys(session, notepad, "ctrl", "a");
      await keys(session, notepad, "ctrl", "c");
      assert.equal(await clipboardText(session), "y");
    },
    async "refuses a key name it does not know, and posts nothing"(session) {
      const notepad = await windowOf(session, kNotepadPid);
      await session.call("clipboard_write", { text: "The document" });
      await keys(session, notepad, "ctrl", "a");
      await keys(session, notepad, "ctrl", "v");
      const result = await session.call("press_key", { target: notepad, key: "no_such_key", modifiers: ["shift"] });
      assert.equal(result.isError, true, JSON.stringify(result));
      assert.equal(result.content[0].text, "Unknown key: no_such_key");
      assert.deepEqual(result.structuredContent, { code: "tool_invocation_failed" });
      // A posted "n" would have replaced nothing but added a letter.
      await keys(session, notepad, "ctrl", "a");
      await keys(session, notepad, "ctrl", "c");
      assert.equal(await clipboardText(session), "The document");
    },
  },

  type_text: {
    async "main: text posted in the background replaces the editor's selection, read back"(session) {
      const notepad = await windowOf(session, kNotepadPid);
      await session.call("clipboard_write", { text: "Replace me" });
      await keys(session, notepad, "ctrl", "a");
      await keys(session, notepad, "ctrl", "v");
      await keys(session, notepad, "ctrl", "a");
      // The keys gave the front back to whoever had it, with the focus: a
      // click in the editor gives it the focus again, in the background.
      const { structured } = await readNotepad(session, { tree_format: "both" });
      const editor = structured.elements.find((element) => element.label === "Text Editor");
      const clicked = await session.call("click", { element_token: editor.element_token });
      assert.notEqual(clicked.isError, true, JSON.stringify(clicked));
      const result = await session.call("type_text", { target: notepad, text: "Typed here" });
      assert.notEqual(result.isError, true, JSON.stringify(result));
      assert.equal(result.content[0].text,
        "\u{1F4E8} Sent 10 char(s) to pid 5208 via PostMessage (0ms delay; the field now contains the requested " +
        "text, but the insertion point is not known). Take a fresh snapshot to verify the intended final value " +
        "before retrying.");
      assert.equal(result.structuredContent.effect, "unverifiable", JSON.stringify(result));
      await session.call("clipboard_write", { text: "" });
      await keys(session, notepad, "ctrl", "a");
      await keys(session, notepad, "ctrl", "c");
      assert.equal(await clipboardText(session), "Typed here");
    },
    async "the foreground route types through the input stream"(session) {
      const notepad = await windowOf(session, kNotepadPid);
      await session.call("clipboard_write", { text: "Replace me" });
      await keys(session, notepad, "ctrl", "a");
      await keys(session, notepad, "ctrl", "v");
      await keys(session, notepad, "ctrl", "a");
      const result = await session.call("type_text",
        { target: notepad, text: "Pasted by keys", delivery_mode: "foreground" });
      assert.notEqual(result.isError, true, JSON.stringify(result));
      assert.equal(result.content[0].text,
        "Sent, effect not verified: Typed 14 char(s) on pid 5208 via SendInput (delivery_mode:foreground).");
      await keys(session, notepad, "ctrl", "a");
      await keys(session, notepad, "ctrl", "c");
      assert.equal(await clipboardText(session), "Pasted by keys");
    },
    async "an element token writes the editor's value, confirmed by its read-back"(session) {
      const notepad = await windowOf(session, kNotepadPid);
      await session.call("clipboard_write", { text: "Dear Ana," });
      await keys(session, notepad, "ctrl", "a");
      await keys(session, notepad, "ctrl", "v");
      const { structured } = await readNotepad(session, { tree_format: "both" });
      const editor = structured.elements.find((element) => element.label === "Text Editor");
      assert.ok(editor, JSON.stringify(structured.elements));
      const result = await session.call("type_text", { element_token: editor.element_token, text: " thanks" });
      assert.notEqual(result.isError, true, JSON.stringify(result));
      assert.equal(result.structuredContent.effect, "confirmed", JSON.stringify(result));
      await keys(session, notepad, "ctrl", "a");
      await keys(session, notepad, "ctrl", "c");
      assert.equal(await clipboardText(session), "Dear Ana, thanks");
    },
    async "a vault placeholder is typed as the held value, which answers show as its placeholder"(session) {
      const notepad = await windowOf(session, kNotepadPid);
      await session.call("clipboard_write", { text: "Dear Ana," });
      await keys(session, notepad, "ctrl", "a");
      await keys(session, notepad, "ctrl", "v");
      const { structured } = await readNotepad(session, { tree_format: "both" });
      const editor = structured.elements.find((element) => element.label === "Text Editor");
      assert.ok(editor, JSON.stringify(structured.elements));
      const given = await session.post("/vault/secret", { name: "note_pin", value: "4827-Kv", kind: "password" });
      assert.deepEqual(given, { status: 200, body: { placeholders: [{ name: "note_pin", kind: "password" }] } });
      const result = await session.call("type_text", { element_token: editor.element_token, pid: notepad.pid,
        window_id: notepad.window_id, text: " {{note_pin}}" });
      assert.notEqual(result.isError, true, JSON.stringify(result));
      await keys(session, notepad, "ctrl", "a");
      await keys(session, notepad, "ctrl", "c");
      assert.equal(await clipboardText(session), "Dear Ana, {{note_pin}}");
      assert.deepEqual(await session.post("/vault/drop", { use: "given:note_pin" }), { status: 200, body: { dropped: true } });
      assert.equal(await clipboardText(session), "Dear Ana, 4827-Kv");
    },
    async "a placeholder nobody gave is refused, and nothing is typed"(session) {
    onlyOnRoad(session, "http", "placeholders are the device agent's vault; zor mcp types text as given");
      const notepad = await windowOf(session, kNotepadPid);
      await session.call("clipboard_write", { text: "untouched" });
      await keys(session, notepad, "ctrl", "a");
      await keys(session, notepad, "ctrl", "v");
      const { structured } = await readNotepad(session, { tree_format: "both" });
      const editor = structured.elements.find((element) => element.label === "Text Editor");
      const result = await session.call("type_text", { element_token: editor.element_token, pid: notepad.pid,
        window_id: notepad.window_id, text: "{{nobody_pin}}" });
      const message = "there is no {{nobody_pin}} here; the person has not given one";
      assert.equal(result.isError, true, JSON.stringify(result));
      assert.deepEqual(result.structuredContent, { code: "refused_by_host", reason: message });
      await session.call("clipboard_write", { text: "" });
      await keys(session, notepad, "ctrl", "a");
      await keys(session, notepad, "ctrl", "c");
      assert.equal(await clipboardText(session), "untouched");
    },
    async "refuses background text to a console before its pixel form's focusing click, which sends nothing"(session) {
      await consoleRefusedBeforeTheClick(session);
    },
    async "refuses background text to a Chromium window, and types nothing"(session) {
      const { body } = await session.get("/windows");
      const found = body.windows.find((window) => window.title.endsWith("Start page - Browser"));
      assert.ok(found, JSON.stringify(body));
      const browser = { kind: "window", pid: 7344, window_id: Number(found.id) };
      const result = await session.call("type_text", { target: browser, text: "x" });
      assertRefusal(result, "background_unavailable",
        "Background delivery is not available for target window class 'Chrome_WidgetWin_1' on this event kind " +
        "(text_input). Retry this action with delivery_mode:\"foreground\"; Zor Driver will activate the target " +
        "for the action and restore the previous foreground afterward.\nNext: No background route for this " +
        "action. Try an element action, invoke_menu, a shortcut or the browser tools first. Retry with " +
        "delivery_mode:\"foreground\" only if the user allows the window to come forward. Otherwise report the " +
        "step as blocked.");
      assert.equal(result.structuredContent.event_kind, "text_input", JSON.stringify(result));
      const read = await session.call("get_window_state",
        { pid: 7344, window_id: browser.window_id, tree_format: "both" });
      assert.notEqual(read.isError, true, JSON.stringify(read));
      const address = read.structuredContent.elements.find((element) => element.label === "Address and search bar");
      assert.equal(address.value, "example.com", JSON.stringify(address));
    },
  },

  list_apps: {
    async "main: its published definition, and the demo's package, shortcuts and running processes"(session) {
      const listed = session.byName.get("list_apps");
      assert.ok(listed.description.startsWith(
        "List Windows apps \u2014 both currently running and installed-but-not-running \u2014 with per-app " +
        "state flags:\n\n- running: "), listed.description);
      // Nothing of its own to take (the list adds the session label).
      assert.equal(listed.inputSchema.type, "object");
      assert.equal(listed.inputSchema.additionalProperties, false);
      assert.deepEqual(Object.keys(listed.inputSchema.properties).filter((key) => key !== "session"), []);
      assert.equal(listed.inputSchema.required, undefined);
      assert.deepEqual(listed.annotations,
        { readOnlyHint: true, destructiveHint: false, idempotentHint: true, openWorldHint: false });

      const result = await session.call("list_apps", {});
      assert.notEqual(result.isError, true, JSON.stringify(result));
      const { apps, processes } = result.structuredContent;
      const byName = (name) => apps.find((app) => app.name === name);
      // The calculator's window is on screen: its package is listed running
      // under its frame's pid (earlier rows may have put it in front).
      assert.deepEqual({ ...byName("Calculator"), active: undefined }, {
        pid: kCalculatorFramePid, bundle_id: "Microsoft.WindowsCalculator_8wekyb3d8bbwe", name: "Calculator",
        running: true, active: undefined, kind: "uwp",
        launch_path: "shell:appsFolder\\Microsoft.WindowsCalculator_8wekyb3d8bbwe!App",
        last_used: "2024-02-28T16:00:00Z", windows: [],
      });
      const notepad = byName("Notepad");
      assert.deepEqual({ ...notepad, active: undefined }, {
        pid: kNotepadPid, bundle_id: "C:\\Windows\\System32\\notepad.exe", name: "Notepad", running: true,
        active: undefined, kind: "desktop", launch_path: "C:\\Windows\\System32\\notepad.exe",
        last_used: "2024-03-11T16:00:00Z", windows: [],
      });
      assert.equal(byName("Example Browser").launch_path, "C:\\Program Files\\Example\\Browser\\browser.exe");
      assert.equal(byName("Example Browser").running, true);
      assert.deepEqual(byName("Paint"), {
        pid: 0, bundle_id: "C:\\Windows\\System32\\mspaint.exe", name: "Paint", running: false, active: false,
        kind: "desktop", launch_path: "C:\\Windows\\System32\\mspaint.exe", last_used: "2024-05-02T04:00:00Z", windows: [],
      });
      // The person's Chromium, by the shortcut its install made; nothing of
      // it runs until it is launched.
      assert.deepEqual(byName("Chromium"), {
        pid: 0, bundle_id: "C:\\Program Files\\Chromium\\Application\\chrome.exe", name: "Chromium", running: false,
        active: false, kind: "desktop", launch_path: "C:\\Program Files\\Chromium\\Application\\chrome.exe",
        last_used: "2024-04-20T08:00:00Z", windows: [],
      });
      // The frame's pid is listed once, as the calculator.
      assert.deepEqual(apps.filter((app) => app.pid === kCalculatorFramePid).map((app) => app.name), ["Calculator"]);
      const running = apps.filter((app) => app.running);
      assert.deepEqual(processes, running.map(({ pid, name }) => ({ pid, name })));
      assert.deepEqual(apps.slice(0, running.length), running);
      assert.equal(result.content[0].text, [
        `\u2705 Found ${apps.length} app(s): ${running.length} running, ${apps.length - running.length} ` +
        "installed-not-running.",
        ...running.map((app) => `- ${app.name} (pid ${app.pid})`),
      ].join("\n"));
    },
    async "refuses an argument it does not take"(session) {
      const result = await session.call("list_apps", { name: "Notepad" });
      assertRefusal(result, "invalid_arguments");
      assert.match(result.structuredContent.refusal.message, /^list_apps: unknown argument name/);
    },
    async "the pid it reports running is the one the window list shows for that application"(session) {
      const result = await session.call("list_apps", {});
      const notepad = result.structuredContent.apps.find((app) => app.name === "Notepad");
      const windows = await session.call("list_windows", { pid: notepad.pid });
      assert.ok(windows.structuredContent.windows.some((w) => w.title === "notes.txt - Notepad"),
        JSON.stringify(windows));
      // A second read answers the same applications. The program's own
      // process on the desktop (the one debug_window_info names as the
      // daemon's; not this host's pid of the program) is listed while it
      // shows a window: on "/mcp" the activity windows the agent's calls
      // bring up and take down, which may come or go between the reads.
      const again = await session.call("list_apps", {});
      const own = (await session.call("debug_window_info", { pid: kNotepadPid })).structuredContent.daemon_pid;
      assert.ok(Number.isInteger(own) && own > 0 && own !== kNotepadPid, String(own));
      const others = (apps) => apps.filter((app) => app.pid !== own).map((app) => [app.name, app.pid]);
      assert.deepEqual(others(again.structuredContent.apps), others(result.structuredContent.apps));
    },
  },

  list_windows: {
    async "main: its published definition, and the app filter finds the demo's one Notepad window"(session) {
      const listed = session.byName.get("list_windows");
      assert.ok(listed.description.startsWith(
        "List every top-level window currently known to the window manager. Each record self-contains its owning " +
        "app identity so the caller never has to join back against list_apps.\n\n"), listed.description);
      const { properties } = listed.inputSchema;
      assert.deepEqual(Object.keys(properties).slice(0, 3), ["pid", "app", "on_screen_only"]);
      assert.deepEqual(properties.pid, {
        type: "integer", description: "Optional pid filter. When set, only this pid's windows are returned.",
      });
      assert.equal(properties.app.type, "string");
      assert.equal(properties.on_screen_only.type, "boolean");
      assert.equal(listed.inputSchema.required, undefined);
      assert.deepEqual(listed.annotations,
        { readOnlyHint: true, destructiveHint: false, idempotentHint: true, openWorldHint: false });

      const result = await session.call("list_windows", { app: "notepad" });
      assert.notEqual(result.isError, true, JSON.stringify(result));
      // The agent's own window list names the same window.
      const notepad = await windowOf(session, kNotepadPid);
      const { x, y, width, height } = notepadListed(notepad.window_id, 0).bounds;
      const notepadZ = await unfilteredZ(session, notepad.window_id);
      assert.deepEqual(result.structuredContent, {
        windows: [notepadListed(notepad.window_id, notepadZ)],
        current_space_id: null,
        _legacy_windows: [{
          window_id: notepad.window_id, pid: kNotepadPid, title: "notes.txt - Notepad", x, y, width, height,
          is_on_screen: true, minimized: false,
        }],
      });
      assert.equal(result.content.length, 1);
      assert.equal(result.content[0].text,
        `\u2705 Found 1 window(s) across 1 app(s); 1${kListSummaryTail}\n` +
        `- notepad.exe (pid ${kNotepadPid}) "notes.txt - Notepad" [window_id: ${notepad.window_id}]`);
    },
    async "a minimised window is listed off-screen, and on_screen_only drops it"(session) {
      const all = await session.call("list_windows", { app: " EXPLORER " });
      assert.notEqual(all.isError, true, JSON.stringify(all));
      const documents = all.structuredContent.windows.find((window) => window.title === "Documents");
      assert.ok(documents, JSON.stringify(all));
      assert.equal(documents.minimized, true);
      assert.equal(documents.is_on_screen, false);
      assert.ok(all.content[0].text.includes(`"Documents" [window_id: ${documents.window_id}] [off-screen]`));
      const shown = await session.call("list_windows", { app: "explorer", on_screen_only: true });
      assert.deepEqual(shown.structuredContent.windows.map((window) => window.title),
        all.structuredContent.windows.filter((window) => !window.minimized).map((window) => window.title));
      assert.equal(shown.structuredContent.windows.length, all.structuredContent.windows.length - 1);
      // A filtered list keeps each window's place in the desktop's one
      // stacking order, as the unfiltered list shows it.
      const everything = await session.call("list_windows", {});
      const zOf = (id) => everything.structuredContent.windows.find((window) => window.window_id === id)?.z_index;
      for (const window of shown.structuredContent.windows) {
        assert.equal(window.z_index, zOf(window.window_id), JSON.stringify(window));
      }
    },
    async "refuses an argument it does not take"(session) {
      const result = await session.call("list_windows", { title: "notes.txt - Notepad" });
      assertRefusal(result, "invalid_arguments");
      assert.match(result.structuredContent.refusal.message, /^list_windows: unknown argument title; accepted: /);
    },
    async "a pid whose windows the filters leave out: the hint names the frontmost app"(session) {
      // (The agent itself refuses a pid with no open window before the
      // driver sees it.)
      const result = await session.call("list_windows", { pid: kNotepadPid, app: "explorer" });
      assert.notEqual(result.isError, true, JSON.stringify(result));
      assert.deepEqual(result.structuredContent, { windows: [], current_space_id: null, _legacy_windows: [] });
      const lines = result.content[0].text.split("\n");
      assert.equal(lines.length, 2, result.content[0].text);
      assert.equal(lines[0], `\u2705 Found 0 window(s) across 0 app(s); 0${kListSummaryTail}`);
      assert.match(lines[1], new RegExp(
        `^\u26a0\ufe0f No windows found for pid ${kNotepadPid}\\. The pid may be wrong or the app may not have ` +
        "created a window yet\\. The current frontmost app appears to be \"[^\"]+\" \\(pid \\d+\\)\\.$"));
    },
    async "the window it lists is the one the next action reaches"(session) {
      // A refusal's advice names the listing; the listing answers with the
      // pid's own window, and keys sent to it reach Notepad.
      const calculator = await windowOf(session, kCalculatorFramePid);
      const refused = await session.call("hotkey", {
        target: { ...calculator, pid: kNotepadPid }, delivery_mode: "foreground", keys: ["ctrl", "a"],
      });
      assertWindowOfAnotherProcess(refused, calculator);
      const { tool, arguments: advised } = refused.structuredContent.next_call;
      const listed = await session.call(tool, advised);
      assert.equal(listed.structuredContent.windows.length, 1, JSON.stringify(listed));
      const [window] = listed.structuredContent.windows;
      assert.equal(window.title, "notes.txt - Notepad");
      const notepad = { kind: "window", pid: window.pid, window_id: window.window_id };
      await session.call("clipboard_write", { text: "Reached through the listing" });
      await keys(session, notepad, "ctrl", "a");
      await keys(session, notepad, "ctrl", "v");
      await session.call("clipboard_write", { text: "something else" });
      await keys(session, notepad, "ctrl", "a");
      await keys(session, notepad, "ctrl", "c");
      assert.equal(await clipboardText(session), "Reached through the listing");
    },
  },

  launch_app: {
    async "main: starts the demo's sketch program in the background, and list_windows shows its window"(session) {
      const listed = session.byName.get("launch_app");
      assert.ok(listed.description.startsWith("Launch a Windows app hidden \u2014 the driver never brings the target"),
        listed.description);
      assert.equal(listed.description.split("\n\n").length, 5);
      // The tool's own ten, then what the program adds.
      assert.deepEqual(Object.keys(listed.inputSchema.properties).slice(0, 10), [
        "bundle_id", "aumid", "name", "path", "launch_path", "urls", "additional_arguments", "webkit_inspector_port",
        "creates_new_application_instance", "start_minimized",
      ]);
      assert.equal(listed.inputSchema.required, undefined);
      assert.deepEqual(listed.annotations,
        { readOnlyHint: false, destructiveHint: false, idempotentHint: true, openWorldHint: true });

      const result = await session.call("launch_app", { path: kSketchPath });
      assert.notEqual(result.isError, true, JSON.stringify(result));
      const { pid, bundle_id, name, running, active, windows } = result.structuredContent;
      assert.deepEqual([bundle_id, name, running, active], [null, kSketchPath, true, false]);
      assert.equal(windows.length, 1, JSON.stringify(result));
      assert.equal(windows[0].title, "Untitled - Sketch");
      assert.deepEqual(windows[0].bounds, { x: 200, y: 150, width: 800, height: 600 });
      assert.equal(result.content[0].text,
        `\u2705 Launched ${kSketchPath} (pid ${pid}) in background.\n\nWindows:\n` +
        `- "Untitled - Sketch" [window_id: ${windows[0].window_id}]\n` +
        `\u2192 Call get_window_state(pid: ${pid}, window_id) to inspect.`);
      const after = await session.call("list_windows", { pid });
      assert.deepEqual(after.structuredContent.windows.map((w) => [w.window_id, w.title]),
        [[windows[0].window_id, "Untitled - Sketch"]]);
      // The rows after this one see the demo desktop as it was.
      const killed = await session.call("kill_app", { pid });
      assert.notEqual(killed.isError, true, JSON.stringify(killed));
    },
    async "kill_app may end the process this launch started, and its window goes"(session) {
      const launched = await session.call("launch_app", { path: kSketchPath });
      assert.notEqual(launched.isError, true, JSON.stringify(launched));
      const { pid } = launched.structuredContent;
      const killed = await session.call("kill_app", { pid });
      assert.notEqual(killed.isError, true, JSON.stringify(killed));
      assert.equal(killed.content[0].text, `\u2705 Terminated pid ${pid}.`);
      const after = await session.call("list_windows", { app: "sketch" });
      assert.ok(!after.structuredContent.windows.some((w) => w.pid === pid), JSON.stringify(after));
    },
    async "refuses a remote-debugging switch and starts nothing"(session) {
      const before = await session.call("list_windows", { app: "sketch" });
      const result = await session.call("launch_app",
        { path: kSketchPath, additional_arguments: ["--Remote-Debugging-Port=9222"] });
      assert.equal(result.isError, true, JSON.stringify(result));
      assert.equal(result.content[0].text,
        "Chromium remote-debugging flags moved to browser_prepare so DevTools is never enabled on an unproven " +
        "user profile");
      const after = await session.call("list_windows", { app: "sketch" });
      assert.equal(after.structuredContent.windows.length, before.structuredContent.windows.length);
    },
    async "refuses a call that names nothing to launch"(session) {
      const result = await session.call("launch_app", { start_minimized: true });
      assert.equal(result.isError, true, JSON.stringify(result));
      assert.equal(result.content[0].text,
        "Provide one of: bundle_id, name, aumid, path, launch_path, or urls to identify the app to launch.");
    },
  },

  kill_app: {
    async "main: its published definition"(session) {
      const listed = session.byName.get("kill_app");
      assert.ok(listed.description.startsWith("Force-terminate a process by pid. Use when the standard close path"),
        listed.description);
      assert.deepEqual(listed.inputSchema.required, ["pid"]);
      assert.deepEqual(listed.inputSchema.properties.pid,
        { type: "integer", description: "PID of the process to terminate." });
      assert.deepEqual(listed.annotations,
        { readOnlyHint: false, destructiveHint: true, idempotentHint: true, openWorldHint: false });
    },
    async "refuses in standard mode a process this runtime did not launch, which keeps its window"(session) {
      const result = await session.call("kill_app", { pid: kNotepadPid });
      assertRefusal(result, "foreign_process_termination_denied");
      const listed = await session.call("list_windows", { pid: kNotepadPid });
      assert.ok(listed.structuredContent.windows.some((w) => w.title === "notes.txt - Notepad"),
        JSON.stringify(listed));
    },
  },

  get_window_state: {
    async "listed with its own definition"(session) {
      const listed = session.byName.get("get_window_state");
      assert.ok(listed.description.endsWith("\n\nWindows requires no special permissions."), listed.description);
      assert.equal(listed.description.split("\n\n").length, 14);
      assert.deepEqual(Object.keys(listed.inputSchema.properties), [
        "session", "pid", "window_id", "capture_mode", "include_accessibility_tree", "include_screenshot",
        "screenshot_out_file", "query", "max_elements", "max_depth", "timeout_ms", "max_image_dimension",
        "max_dimension", "tree_format", "since", "verbose", "full_output", "display_only",
      ]);
      assert.deepEqual(listed.inputSchema.required, ["pid", "window_id"]);
      const { timeout_ms } = listed.inputSchema.properties;
      assert.deepEqual([timeout_ms.minimum, timeout_ms.maximum, timeout_ms.default], [100, 120000, 1000]);
      assert.deepEqual(listed.annotations,
        { readOnlyHint: true, destructiveHint: false, idempotentHint: false, openWorldHint: false });
    },
    async "main: Notepad's tree, and the File item's token reaches the click"(session) {
      const { window, result, structured } = await readNotepad(session, { tree_format: "both" });
      const [tree] = textsOf(result);
      assert.match(tree, new RegExp(`^window_id=${window.window_id} pid=${kNotepadPid} elements=8 snapshot_id=(s[0-9a-f]{8}) `));
      assert.ok(tree.includes('    - [3] MenuItem "File" [actions=[expand]]\n'), tree);
      assert.equal(structured.element_count, 8);
      assert.equal(structured.elements_complete, true);
      assert.equal(structured.app_name, "notepad.exe");
      assert.deepEqual(structured.window_bounds, { x: 307, y: 200, width: 786, height: 593 });
      const file = structured.elements.find((element) => element.label === "File");
      assert.equal(file.element_token, `${structured.snapshot_id}:3`);
      assert.deepEqual(file.frame, { x: 308, y: 231, w: 37, h: 28 });
      // The menu item is expanded through its own pattern; the summary names
      // its row.
      const clicked = await session.call("click", { element_token: file.element_token });
      assert.notEqual(clicked.isError, true, JSON.stringify(clicked));
      assert.equal(clicked.structuredContent.route, "accessibility", JSON.stringify(clicked));
      assert.equal(clicked.structuredContent.summary,
        "Sent, effect not verified: Performed UIA ExpandCollapse.Expand on [3] (screen (326,245)).");
    },
    async "refuses a window of another process, and reads nothing"(session) {
      const calculator = await windowOf(session, kCalculatorFramePid);
      const result = await session.call("get_window_state", { pid: kNotepadPid, window_id: calculator.window_id });
      assert.equal(result.isError, true, JSON.stringify(result));
      assert.equal(result.content.length, 1);
      assert.equal(result.content[0].text,
        `window_id ${calculator.window_id} belongs to pid 3320, not pid ${kNotepadPid}. ` +
        `Call \`list_windows({"pid": ${kNotepadPid}})\` to get this pid's own windows.`);
    },
    async "the next read replaces the snapshot, and its old tokens are stale"(session) {
      const first = await readNotepad(session);
      const old = first.structured.snapshot_id;
      // A screenshot-only read keeps the tokens.
      const shot = await readNotepad(session, { include_accessibility_tree: false, include_screenshot: true });
      assert.equal(shot.structured.snapshot_id, old);
      assert.ok(textsOf(shot.result).includes(
        `Screenshot only: snapshot ${old} keeps its rows, and its element_tokens (${old}:N) stay valid.`));
      assert.ok(shot.result.content.some((item) => item.type === "image" && item.mimeType === "image/png"));
      assert.match(shot.structured.capture_id, /^capture_/);
      const kept = await session.call("click", { element_token: `${old}:3` });
      assert.notEqual(kept.isError, true, JSON.stringify(kept));
      // A new tree read replaces it.
      const next = await readNotepad(session);
      assert.notEqual(next.structured.snapshot_id, old);
      assert.deepEqual(next.structured.invalidated_snapshot_ids, [old]);
      assert.ok(textsOf(next.result).includes(`Invalidated snapshots ${old}: their element_tokens are stale.`));
      const stale = await session.call("click", { element_token: `${old}:3` });
      assert.equal(stale.isError, true, JSON.stringify(stale));
    },
    async "the calculator's screenshot shows the 7 button's label in its frame, then 7 in the display"(session) {
      const calculator = await windowOf(session, kCalculatorFramePid);
      await keys(session, calculator, "escape");
      // PIL reads the screenshot: the window's pixels from its frame
      // bounds' top-left; the display at [1256, 230, 1564, 300] on the screen.
      const look = async () => {
        const read = await session.call("get_window_state", {
          pid: kCalculatorFramePid, window_id: calculator.window_id, include_screenshot: true, tree_format: "both",
        });
        assert.notEqual(read.isError, true, JSON.stringify(read));
        const image = read.content.find((item) => item.type === "image");
        const { x, y } = read.structuredContent.window_bounds;
        const seven = read.structuredContent.elements.find((element) => element.label === "Seven");
        const label = [seven.frame.x - x, seven.frame.y - y, seven.frame.x + seven.frame.w - x,
          seven.frame.y + seven.frame.h - y];
        const display = [1256 - x, 230 - y, 1564 - x, 300 - y];
        const answer = execFileSync(process.env.ZOR_SYSTEM_PYTHON ?? "/usr/bin/python3",
          [new URL("../peers/check_painted_calculator.py", import.meta.url).pathname],
          { input: JSON.stringify({ png: image.data, label, display }), encoding: "utf8" });
        return { label, ...JSON.parse(answer) };
      };
      // The digit PIL's own drawing matches best, and how well.
      const best = ({ display_matches: m }) => Object.keys(m).reduce((a, b) => (m[b] > m[a] ? b : a));
      const before = await look();
      assert.ok(before.label_ink > 20 && before.label_inside, JSON.stringify(before));
      // Cleared, the display shows 0.
      assert.equal(best(before), "0", JSON.stringify(before));
      await clickOnScreen(session, kCalculatorButtons.Seven);
      const after = await look();
      assert.equal(best(after), "7", JSON.stringify(after));
      assert.ok(after.display_matches["7"] > 0.6, JSON.stringify(after));
    },
    async "the browser window carries its coverage note; a display-only read publishes nothing"(session) {
      const listed = await session.call("list_windows", { app: "browser" });
      const [browser] = listed.structuredContent.windows;
      const read = await session.call("get_window_state", { pid: browser.pid, window_id: browser.window_id });
      assert.notEqual(read.isError, true, JSON.stringify(read));
      assert.deepEqual(read.structuredContent.capture_coverage.browser_chrome, { status: "not_observable_in_window_scope" });
      const shown = await readNotepad(session,
        { display_only: true, include_accessibility_tree: false, include_screenshot: true });
      assert.equal(shown.structured.display_only, true);
      assert.equal(shown.structured.capture_id, undefined);
      assert.equal(shown.structured.snapshot_id, undefined);
    },
  },

  // Runs after get_window_state's rows, whose click leaves Notepad's File
  // menu open: the Save As... item closes it again.
  invoke_menu: {
    async "listed with the contract's definition"(session) {
      const listed = session.byName.get("invoke_menu");
      assert.ok(listed.description.startsWith(
        "Resolve an exact application-menu path one live native level at a time and normally invoke its final " +
        "item through accessibility APIs."), listed.description);
      assert.deepEqual(Object.keys(listed.inputSchema.properties),
        ["pid", "window_id", "path", "delivery_mode", "session"]);
      assert.deepEqual(listed.inputSchema.required, ["pid", "window_id", "path"]);
      assert.deepEqual(listed.annotations,
        { readOnlyHint: false, destructiveHint: true, idempotentHint: false, openWorldHint: true });
    },
    async "main: File > Save As... of Notepad opens its dialog, which the next listing shows"(session) {
      const notepad = await windowOf(session, kNotepadPid);
      const result = await session.call("invoke_menu",
        { pid: kNotepadPid, window_id: notepad.window_id, path: ["File", " Save As... "] });
      // The default background walk: the mode the answer names is the one used.
      assertActed(result, { effect: "unverifiable", route: "accessibility", mode: "background" });
      assert.equal(result.content[0].text, "Resolved the live native menu path and dispatched its final " +
        "accessibility action; verify the command's semantic effect from fresh state.");
      const titles = async () => {
        const listed = await session.call("list_windows", { pid: kNotepadPid });
        return listed.structuredContent.windows.map((window) => window.title).sort();
      };
      assert.deepEqual(await titles(), ["Save As", "notes.txt - Notepad"]);
      // The dialog's Cancel button closes it again.
      const listed = await session.call("list_windows", { pid: kNotepadPid });
      const dialog = listed.structuredContent.windows.find((window) => window.title === "Save As");
      const read = await session.call("get_window_state",
        { pid: kNotepadPid, window_id: dialog.window_id, tree_format: "both" });
      assert.notEqual(read.isError, true, JSON.stringify(read));
      const cancel = read.structuredContent.elements.find((element) => element.label === "Cancel");
      const cancelled = await session.call("click", { element_token: cancel.element_token });
      assert.notEqual(cancelled.isError, true, JSON.stringify(cancelled));
      assert.deepEqual(await titles(), ["notes.txt - Notepad"]);
      // The menu closed behind its item: Notepad reads as before.
      const { structured } = await readNotepad(session);
      assert.equal(structured.element_count, 8);
    },
    async "refuses a segment that names no item, and opens nothing"(session) {
      const notepad = await windowOf(session, kNotepadPid);
      const result = await session.call("invoke_menu",
        { pid: kNotepadPid, window_id: notepad.window_id, path: ["Favorites"] });
      assertRefusal(result, "menu_path_unavailable", "menu path segment 0 was not found");
      const listed = await session.call("list_windows", { pid: kNotepadPid });
      assert.deepEqual(listed.structuredContent.windows.map((window) => window.title), ["notes.txt - Notepad"]);
    },
    async "refuses another process's window"(session) {
      const calculator = await windowOf(session, kCalculatorFramePid);
      const result = await session.call("invoke_menu",
        { pid: kNotepadPid, window_id: calculator.window_id, path: ["File"] });
      assertRefusal(result, "menu_path_unavailable", "invoke_menu: window_id does not belong to pid");
    },
    async "refuses an argument it does not take"(session) {
      const notepad = await windowOf(session, kNotepadPid);
      const result = await session.call("invoke_menu",
        { pid: kNotepadPid, window_id: notepad.window_id, path: ["File", "Save As..."], menu: "File" });
      assertRefusal(result, "invalid_arguments");
    },
  },

  debug_window_info: {
    async "listed with its own definition"(session) {
      assertListed(session, "debug_window_info", {
        description: "Diagnostic: dump everything zor-driver sees about a pid's top-level windows from the " +
          "daemon's session perspective. Returns window class names, owning .exe basename + path, and \u2014 when " +
          "CUIAutomation succeeds \u2014 the focused UIA element with the list of patterns it supports " +
          "(ValuePattern, InvokePattern, TextPattern, TogglePattern, etc.). Used to design / debug input routing " +
          "for XAML / UWP / WinUI3 targets; see ZOR-543.",
        properties: ["pid", "session"], required: ["pid"],
        annotations: { readOnlyHint: true, destructiveHint: false, idempotentHint: true, openWorldHint: false },
      });
    },
    async "main: the calculator app's process takes the XAML route"(session) {
      const result = await session.call("debug_window_info", { pid: 6120 });
      assert.notEqual(result.isError, true, JSON.stringify(result));
      const dump = result.structuredContent;
      assert.deepEqual(JSON.parse(result.content[0].text), dump);
      assert.deepEqual(Object.keys(dump), ["pid", "session_id", "daemon_pid", "daemon_session_id", "exe_path",
        "exe_basename", "exe_xaml_match", "exe_xaml_evidence", "windows", "focused_element",
        "xaml_routing_recommended"]);
      assert.equal(dump.exe_basename, "calculatorapp.exe");
      assert.equal(dump.exe_xaml_match, true);
      assert.deepEqual(dump.exe_xaml_evidence, { packaged_path: true, xaml_descendant_class: false });
      assert.deepEqual(dump.windows, []);
      assert.equal(dump.xaml_routing_recommended, true);
    },
    async "refuses a pid that is not a process id"(session) {
      // A pid the agent itself cannot name a window of (0) is refused before
      // the tool: these reach it.
      for (const pid of [1.5, -3, 4294967296]) {
        const result = await session.call("debug_window_info", { pid });
        assert.equal(result.isError, true, JSON.stringify(result));
        assert.equal(result.content[0].text, "debug_window_info: missing or invalid `pid`");
      }
    },
    async "the window it lists is the one the next read reaches"(session) {
      const result = await session.call("debug_window_info", { pid: kNotepadPid });
      assert.notEqual(result.isError, true, JSON.stringify(result));
      const [window] = result.structuredContent.windows;
      assert.deepEqual(window, { hwnd: window.hwnd, class_name: "Notepad", title: "notes.txt - Notepad",
        xaml_class_match: false, xaml_descendant_match: false });
      assert.equal(result.structuredContent.xaml_routing_recommended, false);
      const read = await session.call("get_window_state", { pid: kNotepadPid, window_id: window.hwnd });
      assert.notEqual(read.isError, true, JSON.stringify(read));
      assert.match(read.content[0].text, new RegExp(`^window_id=${window.hwnd} pid=${kNotepadPid} `));
    },
  },

  // The guide: every topic through the tool, and the same texts as the
  // skill's resources, read back byte for byte against the files in the
  // repository.
  // The ffmpeg installer: on this host Debian's ffmpeg is on PATH, so the
  // tool reports it and runs nothing; the deprecation note follows.
  install_ffmpeg: {
    async "listed as deprecated with its own definition"(session) {
      assertListed(session, "install_ffmpeg", {
        description: "DEPRECATED, removed in the first release after 26 Nov 2026. Instead: " + kFfmpegReplacement +
          ". " + kInstallFfmpegDescription,
        properties: ["confirm", "session"], required: undefined,
        annotations: { readOnlyHint: false, destructiveHint: true, idempotentHint: false, openWorldHint: true },
      });
    },
    async "main: ffmpeg on PATH is already available, even confirmed, and the deprecation note follows"(session) {
      for (const args of [{}, { confirm: true }]) {
        const result = await session.call("install_ffmpeg", args);
        assert.notEqual(result.isError, true, JSON.stringify(result));
        assert.equal(result.content[0].text, "\u2705 ffmpeg already available (ffmpeg). Nothing to install.");
        assert.equal(result.content[1].text, kFfmpegDeprecation);
        assert.deepEqual(result.structuredContent, { installed: true, ran: false, path: "ffmpeg" });
      }
    },
    // The pipeline's argument check lets the string through; the tool takes
    // only the boolean as a confirmation. (Without ffmpeg, the scenario
    // "install_ffmpeg: without ffmpeg ..." calls it both ways.)
    async "confirm given as a string confirms nothing"(session) {
      const result = await session.call("install_ffmpeg", { confirm: "true" });
      assert.notEqual(result.isError, true, JSON.stringify(result));
      assert.deepEqual(result.structuredContent, { installed: true, ran: false, path: "ffmpeg" });
    },
  },

  get_guide: {
    async "listed with its own definition"(session) {
      assertListed(session, "get_guide", {
        description: "Read Zor Driver guidance on demand, taken from the guide bundled with this driver (no skill " +
          "install needed). Topics: overview, drag, browser, permissions, batching, menus. Call with no topic to " +
          "list them. Read-only.",
        properties: kGuideListedProperties, required: undefined,
        annotations: { readOnlyHint: true, destructiveHint: false, idempotentHint: true, openWorldHint: false },
      });
    },
    async "main: the topic list, then every topic from the embedded files"(session) {
      const list = await session.call("get_guide", {});
      assert.notEqual(list.isError, true, JSON.stringify(list));
      assert.equal(list.content[0].text, kGuideTopicList);
      assert.deepEqual(list.structuredContent.topics.map((topic) => topic.name), kGuideTopics);
      for (const topic of kGuideTopics) {
        const result = await session.call("get_guide", { topic });
        assert.notEqual(result.isError, true, JSON.stringify(result));
        assert.equal(result.content.length, 1);
        const text = result.content[0].text;
        assert.ok(text.startsWith(`Zor Driver guide: ${topic} (Windows)\n`), text);
        const { sources } = result.structuredContent;
        assert.deepEqual(Object.keys(result.structuredContent), ["topic", "platform", "sources", "topics"]);
        assert.deepEqual(result.structuredContent.topics, kGuideTopics);
        assert.ok(sources.length > 0);
        for (const { file, heading } of sources) {
          assert.ok(["SKILL.md", "WINDOWS.md", "BROWSER.md", "WORKFLOW.md"].includes(file), file);
          // Each shown section is a part of the file the skill serves.
          const served = guideFile(file);
          const start = text.indexOf(`\n=== ${file} ===\n\n`);
          assert.ok(start >= 0, `${topic}: ${file}`);
          assert.ok(served.includes(`# ${heading}\n`), `${file} lacks ${heading}`);
        }
        const others = kGuideTopics.filter((name) => name !== topic).join(", ");
        assert.ok(text.endsWith(`. Other topics: ${others}.\n`), text);
      }
      const overview = await session.call("get_guide", { topic: " Overview " });
      const skill = guideFile("SKILL.md");
      const body = skill.slice(skill.indexOf("\n# zor-driver\n") + 1).trimEnd();
      assert.equal(overview.content[0].text, "Zor Driver guide: overview (Windows)\n\n=== SKILL.md ===\n\n" + body +
        "\n\nFull files: skill://zor-driver/SKILL.md. Other topics: drag, browser, permissions, batching, menus.\n");
    },
    async "refuses an unknown topic, quoting it as written"(session) {
      const result = await session.call("get_guide", { topic: " Menüs " });
      assert.equal(result.isError, true);
      assert.equal(result.content[0].text,
        'get_guide: unknown topic "Menüs". Topics: overview, drag, browser, permissions, batching, menus.');
      assert.deepEqual(result.structuredContent, { code: "unknown_guide_topic", topic: "Menüs", topics: kGuideTopics });
    },
    async "refuses a topic that is not a string"(session) {
      const result = await session.call("get_guide", { topic: 5 });
      assertRefusal(result, "invalid_arguments");
    },
    async "the skill's resources: eleven files read back byte for byte, unknown addresses refused"(session) {
      const { resources } = await session.client.listResources();
      assert.deepEqual(resources.map((resource) => resource.uri), kGuideFiles.map((name) => `skill://zor-driver/${name}`));
      for (const name of kGuideFiles) {
        const uri = `skill://zor-driver/${name}`;
        const read = await session.client.readResource({ uri });
        assert.equal(read.contents.length, 1);
        assert.equal(read.contents[0].mimeType, "text/markdown");
        assert.equal(read.contents[0].text, guideFile(name), uri);
        const listed = resources.find((resource) => resource.uri === uri);
        assert.equal(listed.size, Buffer.byteLength(guideFile(name), "utf8"), uri);
      }
      assert.ok(guideFile("SKILL.md").startsWith("---\nname: zor-driver\n"));
      for (const uri of ["skill://zor-driver/skill.md", "skill://zor-driver/"]) {
        await assert.rejects(session.client.readResource({ uri }), /unknown resource URI/, uri);
      }
    },
  },
  get_accessibility_tree: {
    async "main: its published definition, the processes and the windows with their frames"(session) {
      // The tool list marks it deprecated in favour of the window tools.
      assertListed(session, "get_accessibility_tree", {
        description: "DEPRECATED, removed in the first release after 26 Nov 2026. Instead: list_windows and " +
          "list_apps for what is open, and get_window_state for one window's accessibility tree. " +
          "Return a lightweight snapshot of the desktop: running processes and on-screen visible windows " +
          "with their bounds and owner pid.\n\nFor the full UIA subtree of a single window (with interactive element " +
          "indices you can click by), use get_window_state instead \u2014 this is a fast discovery read.",
        // The listing adds the session label to every tool's arguments.
        properties: ["session"],
        required: undefined,
        annotations: { readOnlyHint: true, destructiveHint: false, idempotentHint: true, openWorldHint: false },
      });
      const result = await session.call("get_accessibility_tree", {});
      assert.notEqual(result.isError, true, JSON.stringify(result));
      const { processes, windows } = result.structuredContent;
      assert.deepEqual(Object.keys(result.structuredContent), ["processes", "windows"]);
      // The snapshot's order: the idle process first, then the demo's.
      assert.deepEqual(processes.slice(0, 7), [
        { pid: 0, name: "[System Process]" }, { pid: 1216, name: "explorer.exe" },
        { pid: 3320, name: "ApplicationFrameHost.exe" }, { pid: 6120, name: "CalculatorApp.exe" },
        { pid: 7344, name: "browser.exe" }, { pid: kNotepadPid, name: "notepad.exe" }, { pid: 880, name: "svchost.exe" },
      ]);
      // The agent's own window list names the same Notepad window; the
      // minimised file window is listed where Windows keeps it.
      const notepad = await windowOf(session, kNotepadPid);
      const byTitle = Object.fromEntries(windows.map((window) => [window.title, window]));
      assert.deepEqual(byTitle["notes.txt - Notepad"], {
        window_id: notepad.window_id, pid: kNotepadPid, title: "notes.txt - Notepad", x: 307, y: 200, width: 786,
        height: 593,
      });
      assert.deepEqual(Object.keys(byTitle).sort(),
        ["Calculator", "Documents", "Program Manager", "Start page - Browser", "Untitled - Whiteboard",
          "notes.txt - Notepad"]);
      const documents = byTitle.Documents;
      assert.deepEqual([documents.x, documents.y, documents.width, documents.height], [-32000, -32000, 160, 28]);

      const lines = result.content[0].text.split("\n");
      // The call sequence adds its deprecation notice after the listing.
      assert.deepEqual(result.content.slice(1), [{
        type: "text",
        text: "Deprecated: `get_accessibility_tree` still works but will be removed in the first Zor Driver release " +
          "after 26 Nov 2026. Instead: list_windows and list_apps for what is open, and get_window_state for one " +
          "window's accessibility tree.",
      }]);
      assert.equal(lines[0], `${processes.length} running process(es), ${windows.length} visible window(s)`);
      assert.deepEqual(lines.slice(1, 1 + processes.length),
        processes.map((process) => `- ${process.name} (pid ${process.pid})`));
      assert.deepEqual(lines.slice(1 + processes.length, 3 + processes.length), ["", "Windows:"]);
      assert.deepEqual(lines.slice(3 + processes.length, -1), windows.map((window) =>
        `- pid=${window.pid} "${window.title}" [window_id: ${window.window_id}] ` +
        `${window.width}x${window.height}+${window.x}+${window.y}`));
      assert.ok(lines.includes(
        `- pid=1216 "Documents" [window_id: ${documents.window_id}] 160x28+-32000+-32000`), result.content[0].text);
      assert.equal(lines.at(-1), "\u2192 Call get_window_state(pid, window_id) to inspect a window's UI.");
    },
    async "refuses an argument it does not take"(session) {
      const result = await session.call("get_accessibility_tree", { pid: kNotepadPid });
      assertRefusal(result, "invalid_arguments");
      assert.match(result.structuredContent.refusal.message, /^get_accessibility_tree: unknown argument pid/);
    },
    async "the window it lists is the one the next action reaches"(session) {
      const listed = await session.call("get_accessibility_tree", {});
      const window = listed.structuredContent.windows.find((entry) => entry.title === "notes.txt - Notepad");
      assert.ok(window, JSON.stringify(listed.structuredContent));
      const notepad = { kind: "window", pid: window.pid, window_id: window.window_id };
      await session.call("clipboard_write", { text: "Reached through the desktop listing" });
      await keys(session, notepad, "ctrl", "a");
      await keys(session, notepad, "ctrl", "v");
      await session.call("clipboard_write", { text: "something else" });
      await keys(session, notepad, "ctrl", "a");
      await keys(session, notepad, "ctrl", "c");
      assert.equal(await clipboardText(session), "Reached through the desktop listing");
    },
  },

  // Placement rows run last: they change the desktop's stacking and the
  // foreground, and give Notepad its listed frame back at the end.
  bring_to_front: {
    async "listed with its own definition"(session) {
      const listed = session.byName.get("bring_to_front");
      assert.ok(listed.description.startsWith(
        "Activate `pid`'s window (or `window_id` if specified) -- bring it to the OS foreground. \n\n"),
      listed.description);
      assert.equal(Buffer.byteLength(listed.description), 910);
      assert.deepEqual(Object.keys(listed.inputSchema.properties), ["pid", "window_id", "session"]);
      assert.deepEqual(listed.inputSchema.required, ["pid"]);
      assert.equal(listed.inputSchema.additionalProperties, false);
      assert.deepEqual(listed.annotations,
        { readOnlyHint: false, destructiveHint: false, idempotentHint: true, openWorldHint: false });
    },
    async "main: Notepad becomes the foreground window, above the calculator in the next listing"(session) {
      const notepad = await windowOf(session, kNotepadPid);
      const calculator = await windowOf(session, kCalculatorFramePid);
      const hwnd = `0x${notepad.window_id.toString(16)}`;
      const result = await session.call("bring_to_front", { pid: kNotepadPid });
      assert.notEqual(result.isError, true, JSON.stringify(result));
      assert.equal(result.isError, undefined);
      const { previous_fg_hwnd, ...rest } = result.structuredContent;
      assert.match(previous_fg_hwnd, /^0x[0-9a-f]+$/);
      assert.deepEqual(rest, { now_fg_hwnd: hwnd, target_hwnd: hwnd, landed_on_target: true, raised: true,
        restored: false });
      assert.equal(result.content.length, 1);
      assert.equal(result.content[0].text,
        `\u2705 bring_to_front: pid ${kNotepadPid} hwnd ${hwnd} is now foreground (was ${previous_fg_hwnd}).`);

      const listed = await session.call("list_windows", {});
      const zOf = (id) => listed.structuredContent.windows.find((window) => window.window_id === id)?.z_index;
      assert.ok(zOf(notepad.window_id) > zOf(calculator.window_id), JSON.stringify(listed.structuredContent.windows));
      // The foreground read again: it is already in front.
      const again = await session.call("bring_to_front", { pid: kNotepadPid, window_id: notepad.window_id });
      assert.equal(again.structuredContent.previous_fg_hwnd, hwnd, JSON.stringify(again));
      assert.equal(again.structuredContent.target_hwnd, hwnd);
    },
    async "refuses another process's window"(session) {
      const calculator = await windowOf(session, kCalculatorFramePid);
      const result = await session.call("bring_to_front", { pid: kNotepadPid, window_id: calculator.window_id });
      assertWindowOfAnotherProcess(result, calculator);
    },
  },

  set_window_frame: {
    async "listed with the contract's definition"(session) {
      assertListed(session, "set_window_frame", {
        description: "Set one exact top-level window's frame in the desktop-coordinate space reported by " +
          "list_windows and verify the resulting geometry through an independent readback.",
        properties: ["pid", "window_id", "x", "y", "width", "height", "session"],
        required: ["pid", "window_id", "x", "y", "width", "height"],
        annotations: { readOnlyHint: false, destructiveHint: false, idempotentHint: true, openWorldHint: false },
      });
    },
    async "main: Notepad's visible frame is set, and the next listing shows it"(session) {
      const notepad = await windowOf(session, kNotepadPid);
      const frame = { x: 400, y: 250, width: 700, height: 500 };
      const result = await session.call("set_window_frame", { pid: kNotepadPid, window_id: notepad.window_id, ...frame });
      assertActed(result, { effect: "confirmed", route: "system_api", mode: "not_applicable" });
      assert.equal(result.content[0].text, "Set and verified the requested window frame.");
      assert.deepEqual(result.structuredContent.evidence.map((item) => item.detail),
        ["DWM visible-frame bounds matched the requested frame"]);
      const listed = await session.call("list_windows", { app: "notepad" });
      assert.deepEqual(listed.structuredContent.windows[0].bounds, frame);

      // Back where the other rows expect it.
      const { bounds } = notepadListed(notepad.window_id, 0);
      const back = await session.call("set_window_frame", { pid: kNotepadPid, window_id: notepad.window_id, ...bounds });
      assertActed(back, { effect: "confirmed", route: "system_api", mode: "not_applicable" });
      const again = await session.call("list_windows", { app: "notepad" });
      assert.deepEqual(again.structuredContent.windows,
        [notepadListed(notepad.window_id, await unfilteredZ(session, notepad.window_id))]);
    },
    async "refuses another process's window and leaves it where it was"(session) {
      const calculator = await windowOf(session, kCalculatorFramePid);
      const before = await session.call("list_windows", { app: "ApplicationFrameHost" });
      const result = await session.call("set_window_frame",
        { pid: kNotepadPid, window_id: calculator.window_id, x: 0, y: 0, width: 500, height: 400 });
      assert.equal(result.isError, true, JSON.stringify(result));
      assert.equal(result.content[0].text,
        `set_window_frame: window_id ${calculator.window_id} belongs to pid 3320, not pid ${kNotepadPid}`);
      const after = await session.call("list_windows", { app: "ApplicationFrameHost" });
      assert.deepEqual(after.structuredContent.windows, before.structuredContent.windows);
    },
    async "refuses an argument it does not take"(session) {
      const notepad = await windowOf(session, kNotepadPid);
      const result = await session.call("set_window_frame",
        { pid: kNotepadPid, window_id: notepad.window_id, x: 0, y: 0, width: 10, height: 10, z: 1 });
      assertRefusal(result, "invalid_arguments");
    },
  },
  verify_state: {
    async "listed with the contract's definition"(session) {
      assertListed(session, "verify_state", {
        description: "Deterministically verify bounded predicates against one exact window. The driver evaluates " +
          "structured window/accessibility state and may return the final screenshot as uninterpreted visual " +
          "evidence for a multimodal caller. Predicate results are satisfied, unsatisfied, or unknown; unknown " +
          "never implies success. Accessibility projections are conservative: absence remains unknown unless the " +
          "observed search domain is proven exhaustive.",
        properties: ["pid", "window_id", "expect", "session", "timeout_ms", "stable_samples", "include_screenshot"],
        required: ["pid", "window_id", "expect"],
        annotations: { readOnlyHint: true, destructiveHint: false, idempotentHint: false, openWorldHint: false },
      });
    },
    async "main: Notepad's frame and its File menu item hold in two samples in a row"(session) {
      const notepad = await windowOf(session, kNotepadPid);
      const result = await session.call("verify_state", { pid: kNotepadPid, window_id: notepad.window_id,
        expect: [{ window: { exists: true, bounds: { x: 307, y: 200, width: 786, height: 593 } } },
          { element: { selector: { role: "MenuItem", label_contains: "File" }, exists: true, enabled: true } }] });
      assert.notEqual(result.isError, true, JSON.stringify(result));
      const { status, stable, samples, predicates } = result.structuredContent;
      assert.deepEqual({ status, stable, samples }, { status: "satisfied", stable: true, samples: 2 });
      assert.match(result.content[0].text, /^verify_state: satisfied after 2 sample\(s\) in \d+ ms$/);
      assert.deepEqual(predicates.map((item) => [item.index, item.status, item.unknown_reason]),
        [[0, "satisfied", null], [1, "satisfied", null]]);
      assert.deepEqual(JSON.parse(predicates[1].observed_json),
        { element_index: 3, role: "MenuItem", label: "File", enabled: true, frame: { x: 308, y: 231, w: 37, h: 28 } });
    },
    async "refuses an absence it cannot prove"(session) {
      const notepad = await windowOf(session, kNotepadPid);
      const result = await session.call("verify_state", { pid: kNotepadPid, window_id: notepad.window_id,
        expect: [{ element: { selector: { role: "MenuItem" }, exists: false } }] });
      assertRefusal(result, "tool_invocation_failed",
        "verify_state predicate 0 element.exists=false is unsupported because element snapshots are not exhaustive");
    },
    async "refuses an argument it does not take"(session) {
      const notepad = await windowOf(session, kNotepadPid);
      const result = await session.call("verify_state",
        { pid: kNotepadPid, window_id: notepad.window_id, expect: [{ window: { exists: true } }], samples: 3 });
      assertRefusal(result, "invalid_arguments");
    },
    async "sees the frame set_window_frame set, and no longer the old one"(session) {
      const notepad = await windowOf(session, kNotepadPid);
      const { bounds } = notepadListed(notepad.window_id, 0);
      const moved = { x: 420, y: 260, width: 640, height: 480 };
      const set = await session.call("set_window_frame", { pid: kNotepadPid, window_id: notepad.window_id, ...moved });
      assertActed(set, { effect: "confirmed", route: "system_api", mode: "not_applicable" });
      try {
        const verify = (frame) => session.call("verify_state", { pid: kNotepadPid, window_id: notepad.window_id,
          expect: [{ window: { bounds: frame } }], timeout_ms: 0, stable_samples: 1 });
        const now = await verify(moved);
        assert.equal(now.structuredContent.status, "satisfied", JSON.stringify(now));
        const before = await verify(bounds);
        assert.notEqual(before.isError, true, JSON.stringify(before));
        assert.equal(before.structuredContent.status, "unsatisfied", JSON.stringify(before));
        assert.deepEqual(JSON.parse(before.structuredContent.predicates[0].observed_json).bounds, moved);
      } finally {
        const back = await session.call("set_window_frame", { pid: kNotepadPid, window_id: notepad.window_id, ...bounds });
        assertActed(back, { effect: "confirmed", route: "system_api", mode: "not_applicable" });
      }
    },
  },
  set_value: {
    async "listed with its own definition"(session) {
      assertListed(session, "set_value", {
        description: "Set a value on a UIA element via the ValuePattern interface.\n\nTwo semantic modes (matching " +
          "the other desktop build's split):\n- **Standard input** (text fields, sliders, combo box edit): writes the " +
          "value directly through UIA `IUIAutomationValuePattern::SetValue`. This is the canonical Windows write " +
          "path, equivalent to the other desktop build's accessibility value write.\n- **ComboBox**: on a native " +
          "Win32 combo box (WinForms, MFC, dialogs) selects the option whose text matches `value` and sends the app " +
          "the notifications a user's choice sends (CBN_SELENDOK, CBN_SELCHANGE), without focusing the window; an " +
          "editable combo gets the text typed into its edit field. A drop-down list without that option is refused " +
          "with the list of options. Other combo boxes get a UIA value write, which the app may not treat as a " +
          "selection.\n\nFor free-form text entry that the target accepts via keystrokes only, prefer `type_text` " +
          "\u2014 UIA ValuePattern writes are ignored by some web inputs (same caveat as the other desktop build's " +
          "accessibility value write into web page inputs).",
        properties: ["session", "pid", "window_id", "element_token", "value", "delivery_mode", "ui_tree_revision"],
        required: ["value"],
        annotations: { readOnlyHint: false, destructiveHint: true, idempotentHint: true, openWorldHint: true },
      });
    },
    async "main: the editor's text is written through its Value pattern, and the next read shows it"(session) {
      const editorOf = (structured) => structured.elements.find((element) => element.label === "Text Editor");
      const before = editorOf((await readNotepad(session, { tree_format: "both" })).structured);
      const row = before.element_token.split(":")[1];
      const written = await session.call("set_value", { element_token: before.element_token, value: "Buy eggs" });
      assert.notEqual(written.isError, true, JSON.stringify(written));
      assert.equal(written.structuredContent.route, "accessibility", JSON.stringify(written));
      assert.equal(written.structuredContent.summary, `Sent, effect not verified: Set AXValue on [${row}] (UIA ValuePattern).`);
      const { result } = await readNotepad(session, { tree_format: "both" });
      const [tree] = textsOf(result);
      assert.ok(tree.includes('Edit "Text Editor"') && tree.includes("Buy eggs"), tree);
      // The editor gets its text back for the rows after this one.
      const again = editorOf((await readNotepad(session, { tree_format: "both" })).structured);
      const restored = await session.call("set_value", { element_token: again.element_token, value: before.value ?? "" });
      assert.notEqual(restored.isError, true, JSON.stringify(restored));
    },
    async "refuses a token no read minted, and writes nothing"(session) {
      const { result: read } = await readNotepad(session, { tree_format: "both" });
      const result = await session.call("set_value", { pid: kNotepadPid, element_token: "s7fffffff:1", value: "x" });
      assertRefusal(result, "stale_element_token");
      const { result: after } = await readNotepad(session, { tree_format: "both" });
      const body = (text) => text.slice(text.indexOf("\n"));
      assert.equal(body(textsOf(after)[0]), body(textsOf(read)[0]));
    },
    async "refuses a call without a value"(session) {
      const { structured } = await readNotepad(session, { tree_format: "both" });
      const editor = structured.elements.find((element) => element.label === "Text Editor");
      const result = await session.call("set_value", { element_token: editor.element_token });
      // The published schema requires it: refused before the tool.
      assertRefusal(result, "invalid_arguments");
      assert.equal(result.structuredContent.detail, 'missing required property "value"');
    },
  },

  scroll: {
    async "listed with its own definition"(session) {
      const listed = session.byName.get("scroll");
      assert.ok(listed.description.startsWith("Scroll the target pid's focused region.\n\nWindows transport: " +
        "WM_VSCROLL / WM_HSCROLL posted to the window"), listed.description);
      assertListed(session, "scroll", {
        description: listed.description,
        properties: ["session", "pid", "direction", "by", "amount", "x", "y", "window_id", "element_token", "scope",
          "delivery_mode", "ui_tree_revision", "target"],
        required: ["direction"],
        annotations: { readOnlyHint: false, destructiveHint: false, idempotentHint: false, openWorldHint: true },
      });
    },
    async "main: a background scroll of Notepad posts its scroll-bar messages"(session) {
      const notepad = await windowOf(session, kNotepadPid);
      const result = await session.call("scroll", { target: notepad, direction: "down" });
      assert.notEqual(result.isError, true, JSON.stringify(result));
      assert.equal(result.content[0].text,
        "Sent, effect not verified: Scrolled pid 5208 down via 3\u00d7 SB_LINEDOWN message(s).");
      const paged = await session.call("scroll", { target: notepad, dy: -240, by: "page" });
      assert.equal(paged.content[0].text,
        "Sent, effect not verified: Scrolled pid 5208 up via 2\u00d7 SB_PAGEUP message(s).");
    },
    async "the next read shows the browser page's content scrolled by its Scroll pattern"(session) {
      const listed = await session.call("list_windows", { app: "browser" });
      const [browser] = listed.structuredContent.windows;
      const read = async () => {
        const result = await session.call("get_window_state",
          { pid: browser.pid, window_id: browser.window_id, tree_format: "both" });
        assert.notEqual(result.isError, true, JSON.stringify(result));
        const { elements } = result.structuredContent;
        return {
          page: elements.find((element) => element.label === "Start page"),
          link: elements.find((element) => element.label === "Documentation"),
        };
      };
      const before = await read();
      assert.ok(before.page?.element_token && before.link, JSON.stringify(before));
      // In the background: the page element's Scroll pattern sends no
      // wheel event, and the answer names the mode it used.
      const scrolled = await session.call("scroll",
        { element_token: before.page.element_token, direction: "down", amount: 1 });
      assert.notEqual(scrolled.isError, true, JSON.stringify(scrolled));
      assert.equal(scrolled.content[0].text, "Scrolled down 1 ticks via UIA (delivery_mode:background).");
      assert.equal(scrolled.structuredContent.delivery.mode, "background", JSON.stringify(scrolled));
      const after = await read();
      assert.deepEqual(after.link.frame, { ...before.link.frame, y: before.link.frame.y - 50 });
      // Back where the other rows expect it.
      const back = await session.call("scroll",
        { element_token: after.page.element_token, direction: "up", amount: 1 });
      assert.notEqual(back.isError, true, JSON.stringify(back));
      assert.deepEqual((await read()).link.frame, before.link.frame);
    },
    async "refuses the browser's widget window in the background, and scrolls nothing"(session) {
      const listed = await session.call("list_windows", { app: "browser" });
      const [browser] = listed.structuredContent.windows;
      const result = await session.call("scroll",
        { target: { kind: "window", pid: browser.pid, window_id: browser.window_id }, direction: "down" });
      assertRefusal(result, "background_unavailable");
      assert.ok(result.content[0].text.startsWith(
        "Background delivery is not available for target window class 'Chrome_WidgetWin_1'"), result.content[0].text);
    },
    async "refuses a screen point without the desktop scope"(session) {
      const result = await session.call("scroll", { x: 400, y: 300, direction: "down" });
      assertRefusal(result, "desktop_coordinate_scope_required");
      assert.ok(result.content[0].text.startsWith(
        "scroll: x,y given with no pid/window_id requires scope=\"desktop\"; use get_desktop_state to pick " +
        "coordinates, or pass a pid/window_id."), result.content[0].text);
    },
  },

  zoom: {
    async "listed with its own definition"(session) {
      const listed = session.byName.get("zoom");
      assert.ok(listed.description.startsWith("Zoom into a rectangular region of a window screenshot at full " +
        "(native) resolution."), listed.description);
      assertListed(session, "zoom", {
        description: listed.description,
        properties: ["session", "pid", "window_id", "x1", "y1", "x2", "y2"],
        required: ["window_id", "x1", "y1", "x2", "y2"],
        annotations: { readOnlyHint: true, destructiveHint: false, idempotentHint: false, openWorldHint: false },
      });
    },
    async "main: a region of Notepad's read comes back as a JPEG at native size"(session) {
      const { window } = await readNotepad(session, { include_screenshot: true });
      // Unscaled: 100 .. 300 × 100 .. 200 padded by a fifth of each side is
      // 60 .. 340 × 80 .. 220, 280 × 140 pixels as cut.
      const result = await session.call("zoom",
        { pid: window.pid, window_id: window.window_id, x1: 100, y1: 100, x2: 300, y2: 200 });
      assert.notEqual(result.isError, true, JSON.stringify(result));
      const [image, text] = result.content;
      assert.equal(image.type, "image");
      assert.equal(image.mimeType, "image/jpeg");
      const bytes = Buffer.from(image.data, "base64");
      assert.equal(bytes.subarray(0, 3).toString("hex"), "ffd8ff");
      assert.ok(text.text.startsWith("\u2705 Zoomed region captured at native resolution."), text.text);
      assert.deepEqual(result.structuredContent, { width: 280, height: 140, format: "jpeg", mime_type: "image/jpeg" });
    },
    async "the next read replaces the zoom: a from_zoom click works until then"(session) {
      const { window } = await readNotepad(session, { include_screenshot: true });
      // Given as origin and size, the region reaches the tool as corners.
      const zoomed = await session.call("zoom",
        { window_id: window.window_id, x: 200, y: 300, width: 100, height: 50 });
      assert.notEqual(zoomed.isError, true, JSON.stringify(zoomed));
      assert.deepEqual(zoomed.structuredContent, { width: 140, height: 70, format: "jpeg", mime_type: "image/jpeg" });
      const clicked = await session.call("click",
        { pid: window.pid, window_id: window.window_id, x: 10, y: 10, from_zoom: true });
      assert.notEqual(clicked.isError, true, JSON.stringify(clicked));
      await readNotepad(session);
      const stale = await session.call("click",
        { pid: window.pid, window_id: window.window_id, x: 10, y: 10, from_zoom: true });
      assertRefusal(stale, "zoom_context_missing",
        "The zoom coordinate context is missing or was replaced by a newer snapshot. Call get_window_state and " +
        "zoom again on the same connection before using from_zoom coordinates.");
    },
    async "refuses a region too wide, and a read without a screenshot"(session) {
      const notepad = await windowOf(session, kNotepadPid);
      const wide = await session.call("zoom",
        { pid: kNotepadPid, window_id: notepad.window_id, x1: 0, y1: 0, x2: 600.9, y2: 10 });
      assert.equal(wide.isError, true, JSON.stringify(wide));
      assert.equal(wide.content.length, 1);
      assert.equal(wide.content[0].text, "Zoom region too wide: 600 px > 500 px max. Use a narrower region " +
        "(max 500 px in scaled-image coordinates).");
      await readNotepad(session, { include_screenshot: false });
      const unframed = await session.call("zoom",
        { pid: kNotepadPid, window_id: notepad.window_id, x1: 0, y1: 0, x2: 10, y2: 10 });
      assertRefusal(unframed, "screenshot_context_missing");
      assert.deepEqual(unframed.structuredContent, {
        code: "screenshot_context_missing", reason: "no_screenshot", pid: kNotepadPid, window_id: notepad.window_id,
      });
      // Back to a read with its screenshot for the rows after these.
      await readNotepad(session, { include_screenshot: true });
    },
  },

  page: {
    async "listed as a read-only tool"(session) {
      const listed = session.byName.get("page");
      assert.ok(listed, "page is not listed");
      assert.deepEqual(listed.inputSchema.required, ["action"]);
      assert.deepEqual(listed.annotations,
        { readOnlyHint: true, destructiveHint: false, idempotentHint: true, openWorldHint: true });
    },
    async "main: the demo browser's page text and its buttons"(session) {
      const [browser] = (await session.call("list_windows", { app: "browser" })).structuredContent.windows;
      const text = await session.call("page", { action: "get_text", pid: browser.pid, window_id: browser.window_id });
      assert.notEqual(text.isError, true, JSON.stringify(text));
      assert.deepEqual(text.content, [{ type: "text", text: "Welcome back\nDocumentation\nSearch the docs\nSearch\n" +
        "Remember me\nSign in\nNews\nRelease notes\n" }]);
      const buttons = await session.call("page", { action: "query_dom", pid: browser.pid, window_id: browser.window_id,
        css_selector: "button", attributes: ["id"] });
      assert.notEqual(buttons.isError, true, JSON.stringify(buttons));
      assert.equal(buttons.content[0].text,
        '- Button "Search" [id="search-go"]\n- Button "Sign in" [id="sign-in"]');
    },
    async "refuses a class selector and a removed action"(session) {
      const [browser] = (await session.call("list_windows", { app: "browser" })).structuredContent.windows;
      const refused = await session.call("page", { action: "query_dom", pid: browser.pid, window_id: browser.window_id,
        css_selector: "a.nav" });
      assert.equal(refused.isError, true, JSON.stringify(refused));
      assert.equal(refused.content[0].text, "DOM query failed: `.class` selectors are not supported by the Windows " +
        "UIA backend. Use a simple tag (a, button, input, textarea, h1-h6, img, li, p, span, select), a `tag#id` " +
        "selector, an `[attr=value]` selector including `[role=\u2026]`, or get_browser_state and the browser_* " +
        "tools for full DOM access.");
      const removed = await session.call("page", { action: "click_element", pid: browser.pid,
        window_id: browser.window_id });
      // The pipeline refuses the old mutating actions before the tool runs.
      assert.equal(removed.isError, true, JSON.stringify(removed));
      assert.ok(removed.content[0].text.startsWith("legacy page mutation is unbounded and requires unrestricted " +
        "mode with trusted launch-time risk acceptance\n"), removed.content[0].text);
    },
    async "a value written into the page's search field is what the next query reads"(session) {
      const [browser] = (await session.call("list_windows", { app: "browser" })).structuredContent.windows;
      const read = await session.call("get_window_state",
        { pid: browser.pid, window_id: browser.window_id, tree_format: "both" });
      assert.notEqual(read.isError, true, JSON.stringify(read));
      const field = read.structuredContent.elements.find((element) => element.label === "Search" &&
        element.element_token && element.role !== "AXButton" && !/button/i.test(element.role ?? ""));
      assert.ok(field, JSON.stringify(read.structuredContent.elements));
      const written = await session.call("set_value", { element_token: field.element_token, value: "release" });
      assert.notEqual(written.isError, true, JSON.stringify(written));
      const queried = await session.call("page", { action: "query_dom", pid: browser.pid, window_id: browser.window_id,
        css_selector: "input#search", attributes: ["value"] });
      assert.equal(queried.content[0].text, '- Edit "Search" [value="release"]');
      const again = await session.call("get_window_state",
        { pid: browser.pid, window_id: browser.window_id, tree_format: "both" });
      const back = again.structuredContent.elements.find((element) => element.label === "Search" &&
        element.element_token && !/button/i.test(element.role ?? ""));
      const restored = await session.call("set_value", { element_token: back.element_token, value: "" });
      assert.notEqual(restored.isError, true, JSON.stringify(restored));
    },
  },

  run_script: {
    async "main: a script clicks the calculator at points and copies with a hotkey; the next read sees 15"(session) {
      const calculator = await windowOf(session, kCalculatorFramePid);
      await calculatorShowingSeven(session, calculator);
      await session.call("clipboard_write", { text: "before" });
      const result = await runScript(session, `
        for (const [x, y] of ${JSON.stringify([kCalculatorButtons.Plus, kCalculatorButtons.Eight, kCalculatorButtons.Equals])}) {
          await zor.call("click", { target: ${JSON.stringify(kDesktop)}, delivery_mode: "foreground", x, y });
        }
        const copied = await zor.call("hotkey", { target: ${JSON.stringify(calculator)}, delivery_mode: "foreground",
                                                  keys: ["ctrl", "c"] });
        return copied.effect;`);
      assert.notEqual(result.isError, true, JSON.stringify(result));
      const report = result.structuredContent;
      assert.equal(report.ok, true, JSON.stringify(report));
      assert.equal(report.value, "unverifiable");
      assert.equal(report.driver_calls, 4);
      assert.deepEqual(report.calls.map((call) => [call.call, call.op, call.ok]),
        [[1, "click", true], [2, "click", true], [3, "click", true], [4, "hotkey", true]]);
      assert.match(result.content[0].text, /^run_script: ok in \d+ ms, 4 driver call\(s\)\nreturn value: "unverifiable"/);
      assert.equal(await clipboardText(session), "15");
    },
    async "main: an element found by role and name is clicked, and the next read sees what it did"(session) {
      // Notepad's Close button asks whether to save; the prompt's Cancel
      // closes it again.
      const result = await runScript(session, `
        const notepad = await zor.getApp("notepad");
        const closed = await notepad.click({ role: "button", name: "Close" });
        const windows = await zor.listWindows({ pid: ${kNotepadPid} });
        const seen = windows.map((w) => w.title).sort();
        const prompt = await zor.getApp({ pid: ${kNotepadPid}, windowId: windows.find((w) => w.title === "Notepad").window_id });
        const found = await prompt.query({ role: "button", name: "Cancel" });
        await prompt.click({ role: "button", name: "Cancel" });
        await prompt.waitFor({ role: "button", name: "Cancel", gone: true });
        return { element: closed.target.element, seen, found: found.length };`);
      assert.notEqual(result.isError, true, JSON.stringify(result));
      const { value } = result.structuredContent;
      assert.match(value.element, /^\[\d+\] Button "Close"$/);
      assert.deepEqual(value.seen, ["Notepad", "notes.txt - Notepad"]);
      assert.equal(value.found, 1);
      const listed = await session.call("list_windows", { pid: kNotepadPid });
      assert.deepEqual(listed.structuredContent.windows.map((window) => window.title), ["notes.txt - Notepad"]);
    },
    async "a failed driver call is a ZorError: caught, the script goes on; uncaught, it ends the run"(session) {
      const caught = await runScript(session, `
        try { await zor.call("click", { role: "button", name: "No such button", app: "notepad", timeout_ms: 0 }); }
        catch (e) { return [e.name, e.op, e.code, e.call]; }`);
      assert.notEqual(caught.isError, true, JSON.stringify(caught));
      assert.deepEqual(caught.structuredContent.value, ["ZorError", "click", "not_found", 1]);
      const uncaught = await runScript(session, `
        await zor.getApp("notepad");
        await zor.getApp("No Such App");`);
      assert.equal(uncaught.isError, true, JSON.stringify(uncaught));
      const { error } = uncaught.structuredContent;
      assert.equal(uncaught.structuredContent.ok, false);
      assert.deepEqual([error.kind, error.op, error.code, error.call, error.line], ["exception", "get_app", "app_not_found", 2, 3]);
      assert.match(error.message, /; launch it with zor\.launch\(\)$/);
      assert.match(uncaught.content[0].text, /^run_script: ERROR \(exception\) at line 3, call 2 \(get_app\): /);
    },
    async "refuses a script that is not text, and runs nothing"(session) {
      const result = await session.call("run_script", { script: " \n\t" });
      assert.equal(result.isError, true, JSON.stringify(result));
      assert.equal(result.content[0].text, "run_script rejected: `script` must be a non-empty string");
      assert.deepEqual(result.structuredContent,
        { ok: false, code: "invalid_script", detail: "`script` must be a non-empty string" });
    },
    async "publishes its definition"(session) {
      const tool = session.byName.get("run_script");
      // The driver's own text, then the agent's pointer to the batching guide.
      const suffix = ' Batching rules: `get_guide({topic:"batching"})`.';
      assert.ok(tool.description.endsWith(suffix), tool.description.slice(-80));
      assert.equal(Buffer.byteLength(tool.description.slice(0, -suffix.length), "utf8"), 2529);
      assert.ok(tool.description.includes("\u2192"));
      assert.deepEqual(Object.keys(tool.inputSchema.properties).slice(0, 3), ["script", "timeout_ms", "max_calls"]);
      assert.deepEqual(tool.inputSchema.required, ["script"]);
      assert.deepEqual(tool.annotations,
        { readOnlyHint: false, destructiveHint: true, idempotentHint: false, openWorldHint: true });
    },
  },
  run_steps: {
    async "listed with its own definition"(session) {
      const listed = session.byName.get("run_steps");
      assert.ok(listed.description.startsWith("The default way to act: run one or more action tools in ONE call"),
        listed.description);
      assert.deepEqual(Object.keys(listed.inputSchema.properties), [
        "steps", "delay_ms", "pid", "window_id", "app", "window", "delivery_mode", "foreground_fallback", "observe",
        "session",
      ]);
      assert.deepEqual(listed.inputSchema.required, ["steps"]);
      assert.deepEqual(listed.annotations,
        { readOnlyHint: false, destructiveHint: true, idempotentHint: false, openWorldHint: true });
    },
    async "main: a click and two hotkeys on Notepad with an observation, and the next read sees what they did"(session) {
      const notepad = await windowOf(session, kNotepadPid);
      await readNotepad(session, { include_screenshot: true });
      await session.call("clipboard_write", { text: "Typed by a batch" });
      const result = await session.call("run_steps", {
        pid: kNotepadPid, window_id: notepad.window_id, delivery_mode: "foreground",
        steps: [
          // A background click into the editor (the read before gave the
          // window its screenshot), then the keys in the foreground.
          { click: { x: 300, y: 300, delivery_mode: "background" } },
          { tool: "hotkey", args: { keys: ["ctrl", "a"] } },
          { hotkey: { keys: ["ctrl", "v"] }, wait_for: { role: "menuitem", name: "File" } },
        ],
        observe: {},
      });
      assert.notEqual(result.isError, true, JSON.stringify(result));
      const [report] = textsOf(result);
      const lines = report.split("\n");
      assert.equal(lines[0], "run_steps: 3/3 steps ok");
      assert.match(lines[1], /^1\. click ok/);
      assert.match(lines[2], /^2\. hotkey ok/);
      assert.match(lines[3], /^3\. hotkey ok/);
      assert.match(lines[4], /^observation: /);
      const structured = result.structuredContent;
      assert.deepEqual([structured.ok, structured.total, structured.executed, structured.failed_step], [true, 3, 3, null]);
      assert.deepEqual(structured.steps.map((step) => [step.index, step.tool, step.ok]),
        [[0, "click", true], [1, "hotkey", true], [2, "hotkey", true]]);
      assert.equal(structured.steps[2].wait_for.ok, true);
      assert.equal(structured.observation.ok, true, JSON.stringify(structured.observation));
      assert.equal(structured.observation.tool, "get_window_state");
      assert.equal(structured.observation.state.window_id, notepad.window_id);
      // The pasted text is the document now: selected and copied, it is
      // what the batch pasted.
      await session.call("clipboard_write", { text: "something else" });
      await keys(session, notepad, "ctrl", "a");
      await keys(session, notepad, "ctrl", "c");
      assert.equal(await clipboardText(session), "Typed by a batch");
    },
    async "refuses a batch that does not parse, and runs none of it"(session) {
      const notepad = await windowOf(session, kNotepadPid);
      await session.call("clipboard_write", { text: "Kept" });
      await keys(session, notepad, "ctrl", "a");
      await keys(session, notepad, "ctrl", "v");
      await session.call("clipboard_write", { text: "Not pasted" });
      const refused = await session.call("run_steps", {
        pid: kNotepadPid, window_id: notepad.window_id, delivery_mode: "foreground",
        steps: [{ hotkey: { keys: ["ctrl", "v"] } }, { tool: "launch_app", args: { name: "notepad" } }],
      });
      assert.equal(refused.isError, true, JSON.stringify(refused));
      assert.equal(refused.structuredContent.code, "invalid_batch", JSON.stringify(refused));
      assert.match(refused.content[0].text, /^run_steps rejected before running anything: step 2 of the batch: /);
      await session.call("clipboard_write", { text: "" });
      await keys(session, notepad, "ctrl", "a");
      await keys(session, notepad, "ctrl", "c");
      assert.equal(await clipboardText(session), "Kept");
    },
    async "a failed step stops the batch: the steps after it do not run"(session) {
      const notepad = await windowOf(session, kNotepadPid);
      await session.call("clipboard_write", { text: "Before the failure" });
      await keys(session, notepad, "ctrl", "a");
      await keys(session, notepad, "ctrl", "v");
      await session.call("clipboard_write", { text: "After the failure" });
      const result = await session.call("run_steps", {
        pid: kNotepadPid, window_id: notepad.window_id, delivery_mode: "foreground",
        steps: [
          { hotkey: { keys: ["ctrl", "no_such_key"] } },
          { hotkey: { keys: ["ctrl", "a"] } },
          { hotkey: { keys: ["ctrl", "v"] } },
        ],
      });
      assert.equal(result.isError, true, JSON.stringify(result));
      const lines = textsOf(result)[0].split("\n");
      assert.equal(lines[0], "run_steps: step 1 of 3 failed; 0 step(s) ran before it, 2 not run");
      assert.equal(lines[1], "1. hotkey ERROR (action): Unknown key: no_such_key");
      assert.equal(lines.length, 2);
      const structured = result.structuredContent;
      assert.deepEqual([structured.ok, structured.executed, structured.failed_step], [false, 1, 0]);
      assert.equal(structured.steps[0].phase, "action");
      await session.call("clipboard_write", { text: "" });
      await keys(session, notepad, "ctrl", "a");
      await keys(session, notepad, "ctrl", "c");
      assert.equal(await clipboardText(session), "Before the failure");
    },
  },

  // The program has no perception extension: a call that passes the checks
  // answers not_installed (the worker road runs in-process only).
  parse_visual_regions: {
    async "listed with its contract definition and output schema"(session) {
      const listed = session.byName.get("parse_visual_regions");
      assert.ok(listed, "parse_visual_regions is not listed");
      const contract = kPublishedTools.find((tool) => tool.name === "parse_visual_regions");
      assert.equal(listed.description, contract.description);
      assert.deepEqual(listed.annotations, contract.annotations);
      assert.deepEqual(listed.outputSchema, contract.outputSchema);
      for (const [name, property] of Object.entries(contract.inputSchema.properties)) {
        assert.deepEqual(listed.inputSchema.properties[name], property, name);
      }
      assert.deepEqual(listed.inputSchema.required, ["capture_id"]);
    },
    async "main: a window capture's id reaches the installation check, in either case"(session) {
      const { structured } = await readNotepad(session, { include_accessibility_tree: false, include_screenshot: true });
      const id = structured.capture_id;
      assert.match(id, /^capture_[0-9a-f]{32}_[0-9a-f]{16}$/);
      const upper = "capture_" + id.slice("capture_".length).toUpperCase();
      for (const capture_id of [id, upper]) {
        const result = await session.call("parse_visual_regions", { capture_id });
        assertVisualError(result, "not_installed", "the optional zor-perception extension is not installed");
      }
    },
    async "refuses a malformed id and an empty kinds list"(session) {
      const malformed = await session.call("parse_visual_regions", { capture_id: "capture_zz" });
      assertVisualError(malformed, "capture_not_found", "capture_id is unknown");
      const { structured } = await readNotepad(session, { include_accessibility_tree: false, include_screenshot: true });
      const empty = await session.call("parse_visual_regions",
        { capture_id: structured.capture_id, options: { kinds: [] } });
      assertVisualError(empty, "artifact_invalid", "parse_visual_regions arguments are invalid");
    },
    async "the next read: the same capture answers the same again"(session) {
      const { structured } = await readNotepad(session, { include_accessibility_tree: false, include_screenshot: true });
      const first = await session.call("parse_visual_regions", { capture_id: structured.capture_id });
      const again = await session.call("parse_visual_regions", { capture_id: structured.capture_id });
      assert.deepEqual(again, first);
      assertVisualError(again, "not_installed");
    },
  },
};

// The published tool list, as the contract's golden file holds it.
const kPublishedTools = JSON.parse(readFileSync(
  new URL("../../driver/contract/tests/golden/tools_list.json", import.meta.url), "utf8")).tools;

// A visual parse error result: its code and message.
function assertVisualError(result, code, message) {
  assert.equal(result.isError, true, JSON.stringify(result));
  assert.equal(result.structuredContent.code, code, JSON.stringify(result));
  if (message !== undefined) assert.equal(result.structuredContent.message, message, JSON.stringify(result));
}

// One run_script call.
async function runScript(session, script, args = {}) {
  return session.call("run_script", { script, ...args });
}

// A read of the demo's Notepad window: its one listed window, read with
// `args` added.
async function readNotepad(session, args = {}) {
  const listed = await session.call("list_windows", { app: "notepad" });
  const [window] = listed.structuredContent.windows;
  const result = await session.call("get_window_state", { pid: window.pid, window_id: window.window_id, ...args });
  assert.notEqual(result.isError, true, JSON.stringify(result));
  return { window, result, structured: result.structuredContent };
}

function textsOf(result) {
  return result.content.filter((item) => item.type === "text").map((item) => item.text);
}

export const hostileRows = {
  async "run_script: a script reaches only its sixteen tools, in its own call's session"(session) {
    await session.call("clipboard_write", { text: "kept" });
    const result = await runScript(session, `
      const asks = [["run_script", { script: "return 1" }], ["run_steps", { steps: [] }],
                    ["clipboard_write", { text: "taken" }], ["end_session", {}],
                    ["list_windows", { _session_id: "someone-else", _a: 1 }],
                    ["list_windows", { session: "someone-else" }]];
      const out = [];
      for (const [tool, args] of asks) {
        try { await zor.call(tool, args); out.push("acted"); } catch (e) { out.push([e.code, e.message]); }
      }
      return out;`);
    assert.notEqual(result.isError, true, JSON.stringify(result));
    const allowed = "allowed: click, double_click, right_click, set_value, type_text, press_key, hotkey, scroll, drag, " +
      "move_cursor, launch_app, list_apps, list_windows, get_window_state, verify_state, zoom";
    // The prelude's ZorError message is "{op} failed: " and the bridge's.
    assert.deepEqual(result.structuredContent.value, [
      ["not_allowed", `run_script failed: \`run_script\` is not available to scripts; ${allowed}`],
      ["not_allowed", `run_steps failed: \`run_steps\` is not available to scripts; ${allowed}`],
      ["not_allowed", `clipboard_write failed: \`clipboard_write\` is not available to scripts; ${allowed}`],
      ["not_allowed", `end_session failed: \`end_session\` is not available to scripts; ${allowed}`],
      ["invalid_args", "list_windows failed: `_session_id` is reserved and cannot be set"],
      ["invalid_args", "list_windows failed: a script runs in its run_script call's session; drop `session`"],
    ]);
    assert.equal(await clipboardText(session), "kept");
  },
  async "run_script: the call after max_calls fails, and nothing more is served"(session) {
    const result = await runScript(session, `
      let made = 0;
      for (let i = 0; i < 501; i++) { await zor.call("list_windows", { pid: ${kNotepadPid} }); made++; }
      return made;`, { max_calls: 500 });
    assert.equal(result.isError, true, JSON.stringify(result).slice(0, 2000));
    const report = result.structuredContent;
    assert.equal(report.driver_calls, 500);
    assert.equal(report.calls.length, 500);
    assert.equal(report.error.code, "call_limit");
    assert.equal(report.error.call, null);
  },
  async "run_script: a script whose calls all fail still ends with its report"(session) {
    const result = await runScript(session, `
      let failed = 0;
      for (let i = 0; i < 20; i++) {
        try { await zor.call("click", { role: "button", name: "OK", x: i }); } catch (e) { failed++; }
      }
      return failed;`);
    assert.notEqual(result.isError, true, JSON.stringify(result));
    const report = result.structuredContent;
    assert.equal(report.value, 20);
    assert.equal(report.calls.length, 20);
    assert.ok(report.calls.every((call) => call.ok === false && call.detail.includes("not both")), JSON.stringify(report.calls[0]));
  },
  async "run_script: five scripts at once, the fifth refused"(session) {
    // The stdio adapter sends one request at a time: on "/mcp" these go as
    // raw requests of the same session, at once; on `zor mcp` the SDK's
    // client sends them at once itself.
    const calls = [];
    for (let id = 1; id <= 5; id++) {
      if (session.road === "stdio") {
        calls.push(session.call("run_script", { script: "await zor.sleep(2500); return 1;" }));
        continue;
      }
      calls.push(fetch(session.url, {
        method: "POST",
        headers: { "content-type": "application/json", authorization: `Bearer ${session.token}` },
        body: JSON.stringify({ message: { jsonrpc: "2.0", id, method: "tools/call", params: {
          name: "run_script", arguments: { script: "await zor.sleep(2500); return 1;" } } } }),
      }).then(async (response) => {
        assert.equal(response.status, 200);
        const answer = await response.json();
        assert.equal(answer.id, id);
        return answer.result;
      }));
    }
    const results = await Promise.all(calls);
    const busy = results.filter((result) => result.content[0].text ===
      "run_script could not start its engine: 4 scripts are already running");
    assert.equal(busy.length, 1, JSON.stringify(results.map((result) => result.content[0].text)));
    assert.equal(results.filter((result) => result.structuredContent?.value === 1).length, 4);
    // The next script starts again.
    const after = await runScript(session, "return 2");
    assert.equal(after.structuredContent.value, 2);
  },
  async "internal arguments from the caller are never obeyed"(session) {
    // "_"-prefixed members are the driver's own: a caller's are dropped
    // before the call is judged, so these act as the plain call would.
    const result = await session.call("get_screen_size", {
      _session_id: "__zor_runtime_00000000000000000000000000000000:other",
      _native_window_pixels: true,
      _protected_process_fingerprint: { pid: 1 },
    });
    assert.notEqual(result.isError, true, JSON.stringify(result));
    assert.deepEqual(result.structuredContent, { width: 1920, height: 1080, scale_factor: 1 });
    // An action keeps the session it is bound to, whatever label the
    // caller's internal members claim.
    const notepad = await windowOf(session, kNotepadPid);
    const keyed = await session.call("hotkey", {
      target: notepad, delivery_mode: "foreground", keys: ["ctrl", "a"],
      _session_id: "someone-else", _public_session_label: "someone-else", _transport_session_id: "someone-else",
    });
    assertActed(keyed, { effect: "unverifiable", route: "global_input", mode: "foreground" });
    assert.match(keyed.structuredContent.next_call.arguments.session, session.boundSession);
  },
  async "a session named by the caller is not the session the call runs in"(session) {
    // The agent binds every call to its own session and drops any "session"
    // the caller names, at any depth: the call runs as the bound session,
    // and the advice it returns names that session, not the caller's.
    const notepad = await windowOf(session, kNotepadPid);
    const result = await session.call("hotkey", {
      target: notepad, delivery_mode: "foreground", keys: ["ctrl", "a"], session: "someone-else",
    });
    if (session.road === "stdio") {
      // `zor mcp` passes the member on: the driver refuses a label that is
      // not the bound session's, and nothing is pressed.
      assertRefusal(result, "permission_denied",
        "public session substitution does not match the bound authorization context");
      return;
    }
    assertActed(result, { effect: "unverifiable", route: "global_input", mode: "foreground" });
    assert.notEqual(result.structuredContent.next_call?.arguments?.session, "someone-else");
    assert.match(result.structuredContent.next_call.arguments.session, session.boundSession);
  },
  async "the session tools are withheld: the computer keeps its own session"(session) {
    onlyOnRoad(session, "http", "zor mcp serves the session tools (its own rows)");
    // The program's driver registers start_session, get_session,
    // list_sessions and end_session; the agent neither lists nor serves
    // them, so no caller starts, revives, reads, lists or ends the
    // computer's session (nor stores a capture policy on it) through /mcp.
    const reason = "the computer keeps its session in zor for every turn and task on it";
    const notepad = await windowOf(session, kNotepadPid);
    const boundSession = async () => {
      const keyed = await session.call("hotkey", { target: notepad, delivery_mode: "foreground", keys: ["ctrl", "a"] });
      assertActed(keyed, { effect: "unverifiable", route: "global_input", mode: "foreground" });
      return keyed.structuredContent.next_call.arguments.session;
    };
    const before = await boundSession();
    assert.match(before, session.boundSession);
    for (const [name, args] of [["get_session", {}], ["list_sessions", { limit: 1 }], ["end_session", {}],
                                ["end_session", { session: "someone-else" }],
                                ["start_session", {}],
                                ["start_session", { session: "someone-else", capture_scope: "desktop" }]]) {
      assert.ok(!session.byName.has(name), `${name} is listed`);
      const result = await session.call(name, args);
      assert.equal(result.isError, true, JSON.stringify(result));
      assert.equal(result.content[0].text, `${name} isn't served here: ${reason}`);
      assert.deepEqual(result.structuredContent, { code: "refused_by_host", reason: `${name} isn't served here: ${reason}` });
    }
    // The session was not ended nor replaced: the next call still runs in
    // the same one.
    const size = await session.call("get_screen_size", {});
    assert.notEqual(size.isError, true, JSON.stringify(size));
    assert.deepEqual(size.structuredContent, { width: 1920, height: 1080, scale_factor: 1 });
    assert.equal(await boundSession(), before);
  },
  async "the recording tools are withheld: nothing of the computer is recorded to files"(session) {
    onlyOnRoad(session, "http", "zor mcp serves the recording tools (its own rows)");
    // The program's driver registers start_recording, stop_recording,
    // get_recording_state and replay_trajectory; the agent neither lists
    // nor serves them, so no caller records the computer's turns (what is
    // typed included) into files on it, or replays a folder of them.
    const reason = "zor's recordings would keep what's typed, the person's vault too, in files on this computer";
    const folder = join(tmpdir(), `zor-acceptance-recording-${process.pid}`);
    rmSync(folder, { recursive: true, force: true });
    for (const [name, args] of [["start_recording", { output_dir: folder, record_video: true }],
                                ["start_recording", { output_dir: folder, redact_values: ["x"] }],
                                ["get_recording_state", {}], ["stop_recording", {}],
                                ["replay_trajectory", { dir: folder, delay_ms: 0 }]]) {
      assert.ok(!session.byName.has(name), `${name} is listed`);
      const result = await session.call(name, args);
      assert.equal(result.isError, true, JSON.stringify(result));
      assert.equal(result.content[0].text, `${name} isn't served here: ${reason}`);
      assert.deepEqual(result.structuredContent, { code: "refused_by_host", reason: `${name} isn't served here: ${reason}` });
    }
    // The next action runs as before and no recording folder was made.
    const notepad = await windowOf(session, kNotepadPid);
    const keyed = await session.call("hotkey", { target: notepad, delivery_mode: "foreground", keys: ["ctrl", "a"] });
    assertActed(keyed, { effect: "unverifiable", route: "global_input", mode: "foreground" });
    assert.equal(existsSync(folder), false);
  },
  async "an unknown tool"(session) {
    const result = await session.call("no_such_tool", {});
    assert.equal(result.isError, true);
    assert.equal(result.content[0].text, "Unknown tool: no_such_tool");
    assert.deepEqual(result.structuredContent, { code: "tool_invocation_failed" });
  },
};

const kDenyClickYaml = "allow: [click, hotkey, clipboard_read, clipboard_write, get_screen_size]\ndeny: [click]\n";
const kDenyClickRego = `package zor.policy
import rego.v1

default allow := false

allow if input.tool != "click"
`;

async function clickIsDeniedAndTheRestWorks(session, refusal) {
  const click = await session.call("click", { target: kDesktop, delivery_mode: "foreground", x: 1, y: 1 });
  assertRefusal(click, "permission_denied", refusal);
  const size = await session.call("get_screen_size", {});
  assert.notEqual(size.isError, true, JSON.stringify(size));
  assert.deepEqual(size.structuredContent, { width: 1920, height: 1080, scale_factor: 1 });
}

// A policy decides on the path the tool will use: the verbatim final path,
// every link followed, names in their stored case. Written against that
// form, a rule that keeps file_path on the Desktop holds against "..",
// a file link, a junction and a directory link that lead elsewhere.
const kDesktopOnlyYaml = String.raw`allow:
  tools: [get_screen_size, clipboard_read]
  rules:
    - tool: clipboard_write
      constraints:
        file_path: {pattern: '^\\\\\?\\C:\\Users\\Ana\\Desktop\\[^\\]+$'}
`;
// A Rego rule that keeps file_path out of the Documents folder holds
// against a case variant and the junction that leads there.
const kNoDocumentsRego = String.raw`package zor.policy
import rego.v1

default allow := false

allow if input.tool in {"get_screen_size", "clipboard_read"}

allow if {
  input.tool == "clipboard_write"
  not startswith(input.arguments.file_path, "\\\\?\\C:\\Users\\Ana\\Documents\\")
}
`;

async function fileWrite(session, path) {
  return session.call("clipboard_write", { file_path: path });
}

async function pathEscapesAreRefused(session, allowed, escapes, policyName) {
  for (const path of allowed) {
    const result = await fileWrite(session, path);
    assert.notEqual(result.isError, true, `${path}: ${JSON.stringify(result)}`);
    assert.equal(result.structuredContent.written_type, "file_url", path);
  }
  for (const path of escapes) {
    const result = await fileWrite(session, path);
    assertRefusal(result, "permission_denied");
    assert.ok(result.structuredContent.refusal.message.startsWith(`Permission denied: ${policyName}: `),
      `${path}: ${JSON.stringify(result)}`);
  }
}

export const policyScenarios = [
  {
    label: "policy: a path rule holds on the path the tool uses (YAML)",
    start: { files: { ".zor-driver/policy.yaml": kDesktopOnlyYaml }, env: { ZOR_DRIVER_POLICY_FILE: "{home}/.zor-driver/policy.yaml" } },
    check: (session) => pathEscapesAreRefused(session,
      ["C:\\Users\\Ana\\Desktop\\todo.txt", "c:\\users\\ana\\DESKTOP\\Todo.TXT"],
      [
        "C:\\Users\\Ana\\Desktop\\..\\Documents\\notes.txt",  // ".."
        "C:\\Users\\Ana\\Desktop\\notes.txt",                 // a file link to Documents
        "C:\\Users\\Ana\\Desktop\\Work\\notes.txt",           // a junction to Documents
        "C:\\Users\\Ana\\Desktop\\Photos\\cat.png",           // a directory link to Pictures
      ], "user policy"),
  },
  {
    label: "policy: a path rule holds on the path the tool uses (Rego)",
    start: { files: { "managed/policy.rego": kNoDocumentsRego }, env: { ZOR_DRIVER_MANAGED_POLICY_FILE: "{home}/managed/policy.rego" } },
    check: (session) => pathEscapesAreRefused(session,
      ["C:\\Users\\Ana\\Desktop\\todo.txt", "C:\\Users\\Ana\\Pictures\\cat.png"],
      [
        "C:\\Users\\Ana\\Documents\\notes.txt",
        "c:\\USERS\\ana\\documents\\NOTES.TXT",                 // a case variant
        "C:\\Users\\Ana\\My Documents\\notes.txt",              // a junction to Documents
        "C:\\Users\\Ana\\Pictures\\..\\Documents\\notes.txt", // ".."
      ], "managed policy"),
  },
  {
    label: "policy: a YAML policy denies click",
    start: { files: { ".zor-driver/policy.yaml": kDenyClickYaml }, env: { ZOR_DRIVER_POLICY_FILE: "{home}/.zor-driver/policy.yaml" } },
    check: (session) => clickIsDeniedAndTheRestWorks(session, "Permission denied: user policy: tool 'click' is explicitly denied"),
  },
  {
    label: "policy: a managed Rego policy denies click",
    start: { files: { "managed/policy.rego": kDenyClickRego }, env: { ZOR_DRIVER_MANAGED_POLICY_FILE: "{home}/managed/policy.rego" } },
    check: (session) => clickIsDeniedAndTheRestWorks(session, "Permission denied: managed policy: tool 'click' is not allowed by the Rego policy"),
  },
  {
    label: "policy: a malformed policy refuses every call",
    start: { files: { ".zor-driver/policy.yaml": "allow: [click\n" }, env: { ZOR_DRIVER_POLICY_FILE: "{home}/.zor-driver/policy.yaml" } },
    raw: true,
    async check(running) {
      const expected = /configured policy is invalid: Policy loading error: user policy: failed to parse YAML policy .*policy\.yaml/;
      await assert.rejects(running.client.listTools(), expected);
      for (const name of ["get_screen_size", "click", "clipboard_read"]) {
        await assert.rejects(running.client.callTool({ name, arguments: {} }), expected);
      }
    },
  },
];

// The initialize answer, read through the SDK's client and through a raw
// request: the whole result is the fixture the driver's own tests hold,
// with run_script's sentence unless a switch turns the tool off.
const kInitializeOff = readFileSync(
  new URL("../../driver/core/protocol/tests/data/initialize_result_run_script_off.json", import.meta.url), "utf8");
const kInitializeOn = readFileSync(
  new URL("../../driver/core/protocol/tests/data/initialize_result_run_script_on.json", import.meta.url), "utf8");

async function initializeIsTheFixture(session, fixture = kInitializeOn) {
  const expected = JSON.parse(fixture);
  assert.equal(session.client.getInstructions(), expected.instructions);
  assert.equal(session.client.getInstructions().includes("run_script"), fixture === kInitializeOn);
  assert.deepEqual(session.client.getServerVersion(), { name: "zor-driver", version: "0.73.1" });
  // An older protocol version asked for still gets the surface's own, and
  // the whole answer is the fixture, member order included.
  const asked = { jsonrpc: "2.0", id: 7, method: "initialize", params: {
    protocolVersion: "2024-11-05", capabilities: {}, clientInfo: { name: "old-client", version: "0.1" } } };
  if (session.road === "stdio") {
    // A second `zor mcp` of the same set-up, its answer line as written.
    const { lines } = await session.exchange([JSON.stringify(asked)]);
    assert.equal(lines.length, 1, JSON.stringify(lines));
    const answer = JSON.parse(lines[0]);
    assert.equal(answer.id, 7);
    assert.equal(JSON.stringify(answer.result), fixture);
    return;
  }
  const response = await fetch(session.url, {
    method: "POST",
    headers: { "content-type": "application/json", authorization: `Bearer ${session.token}` },
    body: JSON.stringify({ message: { jsonrpc: "2.0", id: 7, method: "initialize", params: {
      protocolVersion: "2024-11-05", capabilities: {}, clientInfo: { name: "old-client", version: "0.1" } } } }),
  });
  assert.equal(response.status, 200);
  const answer = await response.json();
  assert.equal(answer.id, 7);
  assert.equal(answer.result.protocolVersion, "2025-06-18");
  assert.equal(JSON.stringify(answer.result), fixture);
}

// The computer history's records in the driver home, once the writer has
// written `count` of them (it writes on its own thread; bounded wait).
async function historyRecords(home, count) {
  const file = `${home}/driver-home/computer-history/events.jsonl`;
  const deadline = Date.now() + 5000;
  for (;;) {
    let lines = [];
    try {
      lines = readFileSync(file, "utf8").split("\n").filter((line) => line !== "");
    } catch {
      // not written yet
    }
    if (lines.length >= count || Date.now() > deadline) return lines.map((line) => JSON.parse(line));
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

export const surfaceScenarios = [
  { ...webPageScenario, roads: ["http"] },
  { ...webPageHostProfileScenario, roads: ["http"] },
  {
    // The package managers are looked for and run on the desktop, which has
    // none: this host's own "where", winget and choco, first on the
    // program's PATH, never run, asked or confirmed.
    label: "install_ffmpeg: without ffmpeg the demo desktop has no package manager to offer; this host's winget " +
      "is never run",
    start: { env: { PATH: "{home}/bin" } },
    async check(session) {
      const bin = `${session.home}/bin`;
      for (const name of ["where", "winget", "choco"]) {
        writeShim(bin, name, `echo "$@" > "${bin}/${name}.ran"\necho "${bin}/$1"\n`);
      }
      for (const args of [{}, { confirm: true }]) {
        const result = await session.call("install_ffmpeg", args);
        assert.equal(result.isError, true, JSON.stringify(result));
        assert.equal(result.content[0].text, kNoPackageManager);
        assert.equal(result.content[1].text, kFfmpegDeprecation);
      }
      for (const name of ["where", "winget", "choco"]) assert.throws(() => readFileSync(`${bin}/${name}.ran`), name);
    },
  },
  {
    label: "initialize: the instructions name only tools the program can run",
    start: {},
    check: initializeIsTheFixture,
  },
  {
    label: "initialize: a malformed config.json neither stops the start nor changes the answer",
    start: { files: { ".zor-driver/config.json": "[{\"disable_run_script\": true}," }, env: { ZOR_DRIVER_EXPERIMENTAL_SCRIPT: "on" } },
    async check(session) {
      await initializeIsTheFixture(session);
      assert.ok(session.tools.some((tool) => tool.name === "run_script"));
      const size = await session.call("get_screen_size", {});
      assert.deepEqual(size.structuredContent, { width: 1920, height: 1080, scale_factor: 1 });
    },
  },
  {
    label: "initialize: run_script switched off is neither listed nor named in the instructions",
    start: { env: { ZOR_DRIVER_DISABLE_RUN_SCRIPT: "1" } },
    async check(session) {
      await initializeIsTheFixture(session, kInitializeOff);
      assert.ok(!session.tools.some((tool) => tool.name === "run_script"));
      const result = await session.call("run_script", { script: "return 1" });
      assert.equal(result.isError, true, JSON.stringify(result));
    },
  },
  {
    label: "history: clicks through /mcp write their records; a refused call writes none",
    roads: ["http"],
    start: { env: { ZOR_DRIVER_RS_HOME: "{home}/driver-home" } },
    async check(session) {
      const first = await session.call("click", { target: kDesktop, delivery_mode: "foreground", x: 290, y: 437, session: "ana's taxes" });
      assert.notEqual(first.isError, true, JSON.stringify(first));
      const refused = await session.call("click", { target: kDesktop, delivery_mode: "background", x: 1, y: 1 });
      assertRefusal(refused, "background_unavailable");
      const second = await session.call("click", { target: kDesktop, delivery_mode: "foreground", x: 290, y: 437 });
      assert.notEqual(second.isError, true, JSON.stringify(second));
      const records = await historyRecords(session.home, 4);
      assert.deepEqual(records.map((r) => r.type.replace(/^zor-driver\.history\.|\.v0$/g, "")),
        ["action_started", "action_completed", "action_started", "action_completed"], JSON.stringify(records));
      records.forEach((record, i) => {
        assert.equal(record.data.sequence, i + 1);
        assert.equal(record.data.capability, "tool.click");
        assert.equal(record.subject, `action/${record.data.action_id}`);
      });
      assert.equal(records[0].data.action_id, records[1].data.action_id);
      assert.notEqual(records[2].data.action_id, records[0].data.action_id);
      // The runtime binds every call of the connection to its session's
      // label: one pseudonym for all four, the label itself nowhere.
      assert.match(records[0].data.session_id, /^[0-9a-f]{32}$/);
      for (const record of records) assert.equal(record.data.session_id, records[0].data.session_id);
      for (const [record, result] of [[records[1], first], [records[3], second]]) {
        assert.equal(record.data.payload.effect, result.structuredContent.effect, JSON.stringify(record));
        assert.equal(record.data.payload.route, result.structuredContent.route, JSON.stringify(record));
        assert.equal(record.data.payload.delivery, result.structuredContent.delivery.mode, JSON.stringify(record));
      }
      const text = readFileSync(`${session.home}/driver-home/computer-history/events.jsonl`, "utf8");
      assert.ok(!text.includes("ana's taxes") && !text.includes("__zor_runtime_"));
    },
  },
];

// health_report on the demo desktop: its eight checks in the provider's
// order, and the build of the program under test (its digest by coreutils).
const kHealthDescriptionSha256 = "844a7a47f55667087520f58c954566ddb749e57b7fdfb22b22f893e03c7b325a";
const kHealthDemoVersion = "Microsoft Windows [Version 10.0.22631.4169]";
const kHealthDemoChecks = [
  { name: "binary_version", status: "pass", message: "zor-driver 0.73.1" },
  { name: "platform_supported", status: "pass", message: `Windows ${kHealthDemoVersion} (x86_64)`,
    data: { os_version: kHealthDemoVersion, architecture: "x86_64" } },
  { name: "session_active", status: "pass", message: "MCP session is active." },
  { name: "bundle_identity", status: "skip", message: "not applicable on Windows" },
  { name: "tcc_accessibility", status: "skip", message: "not applicable on Windows" },
  { name: "tcc_screen_recording", status: "skip", message: "not applicable on Windows" },
  { name: "ax_capability", status: "pass", message: "UIAutomation is reachable; UI tree walking will succeed." },
  { name: "screen_capture_capability", status: "pass",
    message: "D3D11 device reachable; Windows Graphics Capture will succeed." },
];
let healthProgramDigest;
function healthReport(overall, checks) {
  healthProgramDigest ??= execFileSync("sha256sum", [process.argv[2]], { encoding: "utf8" }).split(" ")[0];
  return {
    schema_version: "1", platform: "win32", driver_version: "0.73.1", overall, checks,
    build: { version: "0.73.1", git_sha: "", exe_sha256: healthProgramDigest },
  };
}
function healthSummary(overall, checks) {
  const sign = { pass: "\u2705", fail: "\u274C", skip: "\u23ED" };
  return [`\u2705 zor-driver 0.73.1 on win32 \u2014 ${overall}`,
    ...checks.map((check) => `  ${sign[check.status]} ${check.name}: ${check.message}`)].join("\n");
}
