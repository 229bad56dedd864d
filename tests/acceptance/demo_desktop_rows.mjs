// The demo desktop holds together, tried through "/mcp" as an agent would
// and looked at as the watching person would: every app list_apps offers
// starts and can be read, typed into and verified; windows move with their
// contents; the edit menu and the Save As dialog appear in front; the
// z-order the tools report is the one painted. A working day's steps: typing
// at a pixel of a launched editor, copying from Notepad into another app,
// Notepad's Edit menu, a file of the agent's opened, edited and saved in
// Notepad, shortcuts sent to Notepad in the background (refused) and in the
// foreground, the demo's PowerShell on the same files. Each scenario runs
// on a program of its own, so it starts from the demo as the fixture gives
// it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, readlinkSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { until } from "./within.mjs";

const kNotepadPid = 5208;
const kNotepadWindow = 65596;
const kCalculatorFramePid = 3320;
const kCalculatorWindow = 65570;
const kDesktop = { kind: "desktop", display_id: "primary" };
const kCalculatorAumid = "Microsoft.WindowsCalculator_8wekyb3d8bbwe!App";
const kSketchPath = "C:\\Program Files\\Sketch\\sketch.exe";
const kShoppingList = "Shopping list\r\n- milk\r\n- bread";
// The agent's home below the program's home folder: the desktop's
// C:\Users\Ana.
const kAgentHome = ".local/share/zor-driver/agent-home";

function ok(result) {
  assert.notEqual(result.isError, true, JSON.stringify(result));
  return result;
}

async function read(session, pid, windowId, args = {}) {
  const result = ok(await session.call("get_window_state", { pid, window_id: windowId, tree_format: "both", ...args }));
  return result.structuredContent;
}

function element(state, label) {
  const found = state.elements.find((e) => e.label === label);
  assert.ok(found, `no ${label} in ${JSON.stringify(state.elements.map((e) => e.label))}`);
  return found;
}

function inside({ x, y, w, h }, bounds) {
  return x >= bounds.x && y >= bounds.y && x + w <= bounds.x + bounds.width && y + h <= bounds.y + bounds.height;
}

function centre({ x, y, w, h }) {
  return [x + Math.floor(w / 2), y + Math.floor(h / 2)];
}

async function clipboardText(session) {
  return ok(await session.call("clipboard_read", { include_text: true })).structuredContent.text;
}

export async function desktopPicture(session) {
  const result = ok(await session.call("get_desktop_state", {}));
  return result.content.find((item) => item.type === "image").data;
}

// PIL's reading of a picture: ink per box, and per text its ink's width
// beside the width PIL's own drawing of it has.
export function pil(png, boxes = {}, texts = {}, colours = {}) {
  const answer = execFileSync(process.env.ZOR_SYSTEM_PYTHON ?? "/usr/bin/python3",
    [new URL("../peers/check_painted_boxes.py", import.meta.url).pathname],
    { input: JSON.stringify({ png, boxes, texts, colours }), encoding: "utf8" });
  return JSON.parse(answer);
}

const box = ({ x, y, w, h }) => [x, y, x + w, y + h];

// A title drawn in its bar: ink about as wide as PIL draws the title.
function assertTitleDrawn(reading, name) {
  const { ink, ink_width: drawn, pil_width: expected } = reading.texts[name];
  assert.ok(ink > 30 && drawn > 0.7 * expected && drawn < 1.3 * expected, `${name}: ${JSON.stringify(reading.texts[name])}`);
}

async function foregroundKeys(session, target, ...keys) {
  // A single key is press_key's: hotkey's published schema takes two keys
  // or more.
  if (keys.length === 1) return ok(await session.call("press_key", { target, delivery_mode: "foreground", key: keys[0] }));
  return ok(await session.call("hotkey", { target, delivery_mode: "foreground", keys }));
}

// Launches, lists, reads, types into its text field (when it has one) and
// verifies the typing, then kills what the launch started.
async function launchReadTypeKill(session, how, expected) {
  const launched = ok(await session.call("launch_app", how));
  const { pid, windows } = launched.structuredContent;
  assert.equal(windows.length, 1, JSON.stringify(launched));
  assert.equal(windows[0].title, expected.title, JSON.stringify(launched));
  const listed = ok(await session.call("list_windows", { pid }));
  assert.deepEqual(listed.structuredContent.windows.map((w) => w.title), [expected.title]);
  const state = await read(session, pid, windows[0].window_id);
  for (const e of state.elements) assert.match(e.element_token, /^s[0-9a-f]+:\d+$/);
  // A whole window: its caption buttons and content controls.
  for (const label of ["Minimize", "Maximize", "Close", ...expected.controls]) element(state, label);
  const apps = ok(await session.call("list_apps", {})).structuredContent.apps;
  assert.ok(apps.some((app) => app.pid === pid && app.running), JSON.stringify(apps));
  if (expected.field) {
    const field = element(state, expected.field);
    // (A browser takes no background typing: its field is written through
    // its Value pattern.)
    ok(expected.set_value
      ? await session.call("set_value", { element_token: field.element_token, value: "Typed by the agent" })
      : await session.call("type_text", { element_token: field.element_token, text: "Typed by the agent" }));
    const verified = ok(await session.call("verify_state", { pid, window_id: windows[0].window_id,
      expect: [{ element: { selector: { role: field.role, label_contains: expected.field },
        value_equals: "Typed by the agent" } }], timeout_ms: 5000 }));
    assert.equal(verified.structuredContent.status, "satisfied", JSON.stringify(verified));
  }
  ok(await session.call("kill_app", { pid }));
  const after = ok(await session.call("list_windows", {}));
  assert.ok(!after.structuredContent.windows.some((w) => w.pid === pid), JSON.stringify(after.structuredContent));
  return { pid, window_id: windows[0].window_id };
}

// The person's own Chromium on the demo's profile folder.
const kPersonsProfile = ".local/share/zor-driver/desktop-local-app-data/Chromium/User Data";
const kChromiumPath = "C:\\Program Files\\Chromium\\Application\\chrome.exe";

// What a running browser keeps in its profile, and a killed one leaves.
function lockFiles(profile) {
  return existsSync(profile)
    ? readdirSync(profile).filter((name) => name === "DevToolsActivePort" || name.startsWith("Singleton"))
    : [];
}

export const demoDesktopScenarios = [
  {
    label: "demo desktop: every app list_apps offers starts (by name and by launch_path), is read, typed into, " +
      "verified and killed; the calculator by aumid; notepad by name; run_script's example finds the calculator",
    async check(session) {
      const { apps } = ok(await session.call("list_apps", {})).structuredContent;
      // The calculator's window is listed running under its frame's pid.
      const calculator = apps.find((app) => app.name === "Calculator");
      assert.deepEqual([calculator.pid, calculator.running, calculator.kind], [kCalculatorFramePid, true, "uwp"]);
      const offered = apps.filter((app) => !app.running);
      // (The person's Chromium has a row of its own.)
      assert.deepEqual(offered.map((app) => app.name), ["Paint", "Chromium"]);
      for (const app of offered.filter((entry) => entry.name !== "Chromium")) {
        for (const how of [{ name: app.name }, { launch_path: app.launch_path }]) {
          await launchReadTypeKill(session, how, { title: "Untitled - Paint", controls: ["Pencil", "Brush", "Eraser"] });
        }
      }
      // The paint program takes a drag on its canvas.
      const paint = ok(await session.call("launch_app", { name: "Paint" })).structuredContent;
      // The canvas's centre, from the frame's top-left (the fixture's
      // [256, 195, 1024, 682] in a frame at 247, 120).
      const bounds = paint.windows[0].bounds;
      const [cx, cy] = [bounds.x + 640 - 247, bounds.y + 438 - 120];
      ok(await session.call("bring_to_front", { pid: paint.pid, window_id: paint.windows[0].window_id }));
      ok(await session.call("drag", { target: kDesktop, from_x: cx - 100, from_y: cy, to_x: cx + 100, to_y: cy + 50,
        steps: 5, duration_ms: 50 }));
      const shot = await desktopPicture(session);
      const stroke = pil(shot, { stroke: [cx - 90, cy - 10, cx + 90, cy + 60], elsewhere: [cx - 90, cy - 160, cx + 90, cy - 100] });
      assert.ok(stroke.boxes.stroke > 50 && stroke.boxes.elsewhere === 0, JSON.stringify(stroke));
      ok(await session.call("kill_app", { pid: paint.pid }));
      // The running desktop apps by their launch_path: another window each.
      const running = { Notepad: { title: "Untitled - Notepad", controls: ["File", "Text Editor"], field: "Text Editor" },
        "Example Browser": { title: "New tab - Browser", controls: ["Reload", "Address and search bar"],
          field: "Address and search bar", set_value: true } };
      for (const [name, expected] of Object.entries(running)) {
        const app = apps.find((entry) => entry.name === name);
        assert.equal(app.running, true, JSON.stringify(app));
        await launchReadTypeKill(session, { launch_path: app.launch_path }, expected);
      }
      // Notepad by name: a second editor, its own window.
      await launchReadTypeKill(session, { name: "notepad" },
        { title: "Untitled - Notepad", controls: ["File", "Text Editor"], field: "Text Editor" });
      // A program by its path.
      await launchReadTypeKill(session, { path: "C:\\Program Files\\Sketch\\sketch.exe" },
        { title: "Untitled - Sketch", controls: ["Sketch notes"], field: "Sketch notes" });
      // The calculator by its AUMID: the running one's frame.
      const byAumid = ok(await session.call("launch_app", { aumid: kCalculatorAumid })).structuredContent;
      assert.deepEqual([byAumid.pid, byAumid.windows.map((w) => [w.window_id, w.title])],
        [kCalculatorFramePid, [[kCalculatorWindow, "Calculator"]]]);
      const display = await read(session, kCalculatorFramePid, kCalculatorWindow);
      assert.ok(display.elements.some((e) => e.label === "Seven"), JSON.stringify(display.elements));
      // By its launch_path the shell activates it and hands back no process.
      ok(await session.call("launch_app", { launch_path: calculator.launch_path }));
      // run_script's own example finds the calculator by name; its keys and
      // display are named as this desktop's calculator names them ("Seven",
      // not "7"; a Text element, not static text, its text its label).
      const tool = session.byName.get("run_script");
      const example = 'const app = await zor.getApp("Calculator");\n' +
        'for (const key of ["7", "multiply", "6", "equals"]) await app.click({role: "button", name: key});\n' +
        'const [display] = await app.query({role: "statictext"});\nreturn display.value;';
      assert.ok(tool.description.includes(`Example:\n${example}`), tool.description);
      const named = example.replace('["7", "multiply", "6", "equals"]', '["Clear", "Seven", "Multiply by", "Six", "Equals"]')
        .replace('role: "statictext"', 'role: "text"').replace("display.value", "display.label");
      const script = ok(await session.call("run_script", { script: named }));
      assert.match(script.content[0].text, /^run_script: ok in \d+ ms, 7 driver call\(s\)\nreturn value: "Display is 42"/,
        JSON.stringify(script));
    },
  },
  {
    label: "demo desktop: set_window_frame moves and lays out Notepad with its contents; a click at an element's " +
      "new centre hits it; list_windows, the foreground and the picture agree on the front",
    async check(session) {
      const target = { kind: "window", pid: kNotepadPid, window_id: kNotepadWindow };
      // The desktop at start: the taskbar has a button per open window,
      // its title drawn in it, in the order the windows were made.
      const titles = ["Calculator", "Start page - Browser", "notes.txt - Notepad", "Documents", "Untitled - Whiteboard"];
      const taskbar = pil(await desktopPicture(session), {}, Object.fromEntries(titles.map((title, i) =>
        [title, { box: [8 + i * 184, 1036, 188 + i * 184, 1076], text: title, size: 12 }])));
      for (const title of titles) assertTitleDrawn(taskbar, title);
      const frames = [
        { x: 100, y: 100, width: 600, height: 400 },
        { x: 20, y: 30, width: 1400, height: 900 },
        { x: 640, y: 360, width: 420, height: 260 },
      ];
      for (const frame of frames) {
        ok(await session.call("set_window_frame", { pid: kNotepadPid, window_id: kNotepadWindow, ...frame }));
        ok(await session.call("bring_to_front", { pid: kNotepadPid, window_id: kNotepadWindow }));
        const state = await read(session, kNotepadPid, kNotepadWindow);
        assert.deepEqual(state.window_bounds, frame);
        for (const e of state.elements) {
          assert.ok(inside(e.frame, frame), `${e.label} ${JSON.stringify(e.frame)} outside ${JSON.stringify(frame)}`);
        }
        const close = element(state, "Close").frame;
        assert.equal(close.x + close.w, frame.x + frame.width - 1);
        // One front: list_windows' highest z_index, list_apps' active app.
        const listed = ok(await session.call("list_windows", {})).structuredContent.windows;
        const front = listed.reduce((a, b) => (b.z_index > a.z_index ? b : a));
        assert.equal(front.window_id, kNotepadWindow);
        const apps = ok(await session.call("list_apps", {})).structuredContent.apps;
        assert.equal(apps.find((app) => app.active)?.pid, kNotepadPid);
        // The picture: Notepad's title and caption buttons where its tree
        // says, not hidden behind the browser.
        const minimize = element(state, "Minimize").frame;
        const reading = pil(await desktopPicture(session), { close: box(close), minimize: box(minimize) },
          { title: { box: [frame.x + 1, frame.y + 1, minimize.x, frame.y + 31], text: "notes.txt - Notepad", size: 12 } });
        assert.ok(reading.boxes.close > 10 && reading.boxes.minimize > 5, JSON.stringify(reading));
        assertTitleDrawn(reading, "title");
        // A right click at the editor's new centre reaches the editor: its
        // menu opens there (and Esc closes it).
        const [x, y] = centre(element(state, "Text Editor").frame);
        ok(await session.call("click", { target: kDesktop, delivery_mode: "foreground", x, y, button: "right" }));
        const menu = pil(await desktopPicture(session), {}, {
          select_all: { box: [x + 4, y + 4 + 5 * 24, x + 196, y + 4 + 6 * 24], text: "Select All", size: 12 } });
        assert.ok(menu.texts.select_all.ink > 20, JSON.stringify(menu));
        await foregroundKeys(session, target, "escape");
      }
    },
  },
  {
    label: "demo desktop: a right click on the editor opens its edit menu, painted in front; Select All then Copy " +
      "reach the clipboard; Esc and a click elsewhere close it",
    async check(session) {
      const target = { kind: "window", pid: kNotepadPid, window_id: kNotepadWindow };
      const state = await read(session, kNotepadPid, kNotepadWindow);
      const editor = element(state, "Text Editor");
      const opened = ok(await session.call("right_click", { element_token: editor.element_token }));
      const [, sx, sy] = /\(screen \((-?\d+), (-?\d+)\)\)/.exec(opened.content[0].text).map(Number);
      // The menu at the click, over everything, its items drawn.
      const item = (n) => [sx + 4, sy + 4 + n * 24, sx + 196, sy + 4 + (n + 1) * 24];
      const shown = pil(await desktopPicture(session), {}, {
        undo: { box: item(0), text: "Undo", size: 12 }, paste: { box: item(3), text: "Paste", size: 12 },
        select_all: { box: item(5), text: "Select All", size: 12 } });
      for (const name of ["undo", "paste", "select_all"]) assertTitleDrawn(shown, name);
      // Select All, then the menu again and Copy.
      const pick = async (n) => {
        const [l, t, r, b] = item(n);
        ok(await session.call("click", { target: kDesktop, delivery_mode: "foreground", x: (l + r) >> 1, y: (t + b) >> 1 }));
      };
      await pick(5);
      ok(await session.call("clipboard_write", { text: "not copied yet" }));
      ok(await session.call("right_click", { element_token: editor.element_token }));
      await pick(2);
      assert.equal(await clipboardText(session), "Shopping list\r\n- milk\r\n- bread");
      // Closed by the choice: no menu face left where it stood. Esc closes
      // it; so does a click elsewhere.
      const menuFace = async () => pil(await desktopPicture(session), {}, {},
        { face: { box: [sx, sy, sx + 200, sy + 8 + 6 * 24], rgb: "#F9F9F9" } }).colours.face;
      assert.equal(await menuFace(), 0);
      ok(await session.call("right_click", { element_token: editor.element_token }));
      assert.ok(await menuFace() > 10000);
      await foregroundKeys(session, target, "escape");
      assert.equal(await menuFace(), 0);
      ok(await session.call("right_click", { element_token: editor.element_token }));
      ok(await session.call("click", { target: kDesktop, delivery_mode: "foreground", x: 20, y: 20 }));
      assert.equal(await menuFace(), 0);
    },
  },
  {
    label: "demo desktop: invoke_menu's Save As dialog is frontmost in list_windows and painted on top; Cancel gives " +
      "the front back to Notepad",
    async check(session) {
      ok(await session.call("invoke_menu", { pid: kNotepadPid, window_id: kNotepadWindow, path: ["File", "Save As..."] }));
      const listed = ok(await session.call("list_windows", { pid: kNotepadPid })).structuredContent.windows;
      const front = listed.reduce((a, b) => (b.z_index > a.z_index ? b : a));
      assert.equal(front.title, "Save As", JSON.stringify(listed));
      const all = ok(await session.call("list_windows", {})).structuredContent.windows;
      assert.equal(all[0].title, "Save As", JSON.stringify(all.map((w) => w.title)));
      const dialog = await read(session, kNotepadPid, front.window_id);
      const cancel = element(dialog, "Cancel");
      const b = front.bounds;
      const reading = pil(await desktopPicture(session), { cancel: box(cancel.frame) }, {
        title: { box: [b.x + 1, b.y + 1, b.x + 300, b.y + 31], text: "Save As", size: 12 } });
      assert.ok(reading.boxes.cancel > 20, JSON.stringify(reading));
      assertTitleDrawn(reading, "title");
      ok(await session.call("click", { element_token: cancel.element_token }));
      const after = ok(await session.call("list_windows", {})).structuredContent.windows;
      assert.equal(after[0].window_id, kNotepadWindow, JSON.stringify(after.map((w) => w.title)));
      const apps = ok(await session.call("list_apps", {})).structuredContent.apps;
      assert.equal(apps.find((app) => app.active)?.pid, kNotepadPid);
    },
  },
  {
    label: "demo desktop: type_text at a pixel of a launched editor lands in its field, which the next read shows; " +
      "before the window's screenshot it is refused and nothing is typed",
    async check(session) {
      const sketch = ok(await session.call("launch_app", { path: kSketchPath })).structuredContent;
      const target = { pid: sketch.pid, window_id: sketch.windows[0].window_id };
      // A refusal: no screenshot of the window yet, so its pixels mean nothing.
      const early = await session.call("type_text", { ...target, x: 400, y: 300, text: "too early" });
      assert.equal(early.isError, true, JSON.stringify(early));
      assert.equal(early.structuredContent.code, "screenshot_context_missing", JSON.stringify(early));
      const captured = await read(session, sketch.pid, target.window_id, { include_screenshot: true });
      const field = element(captured, "Sketch notes");
      assert.equal(field.value ?? "", "", JSON.stringify(field));
      // The field's centre in the window's screenshot pixels.
      const [x, y] = [field.screenshot_frame.x + (field.screenshot_frame.w >> 1), field.screenshot_frame.y + (field.screenshot_frame.h >> 1)];
      // In the background: the click gives the field the focus, the typing
      // lands there and the read-back finds it, the person's front unmoved.
      const typed = ok(await session.call("type_text", { ...target, x, y, text: "Call the bakery" }));
      assert.equal(typed.content[0].text,
        `\u{1F4E8} Sent 15 char(s) to pid ${sketch.pid} via PostMessage (0ms delay; the field now contains the requested ` +
        "text, but the insertion point is not known). Take a fresh snapshot to verify the intended final value before retrying.");
      assert.equal(element(await read(session, sketch.pid, target.window_id), "Sketch notes").value, "Call the bakery");
      const apps = ok(await session.call("list_apps", {})).structuredContent.apps;
      assert.notEqual(apps.find((app) => app.active)?.pid, sketch.pid, JSON.stringify(apps));
      // In the foreground, into a second launched editor.
      const notepad = ok(await session.call("launch_app", { name: "notepad" })).structuredContent;
      const editor = { pid: notepad.pid, window_id: notepad.windows[0].window_id };
      const shot = await read(session, notepad.pid, editor.window_id, { include_screenshot: true });
      const text = element(shot, "Text Editor").screenshot_frame;
      ok(await session.call("type_text", { ...editor, x: text.x + 40, y: text.y + 40, text: "Pick up bread",
        delivery_mode: "foreground" }));
      assert.equal(element(await read(session, notepad.pid, editor.window_id), "Text Editor").value, "Pick up bread");
    },
  },
  {
    label: "demo desktop: Notepad's text copied through its Edit menu pastes into another launched app; Copy with " +
      "nothing selected is not offered",
    async check(session) {
      const notepad = { pid: kNotepadPid, window_id: kNotepadWindow };
      const refused = await session.call("invoke_menu", { ...notepad, path: ["Edit", "Copy"] });
      assert.equal(refused.isError, true, JSON.stringify(refused));
      assert.equal(refused.structuredContent.refusal.code, "menu_path_unavailable", JSON.stringify(refused));
      ok(await session.call("clipboard_write", { text: "not copied yet" }));
      ok(await session.call("invoke_menu", { ...notepad, path: ["Edit", "Select All"] }));
      ok(await session.call("invoke_menu", { ...notepad, path: ["Edit", "Copy"] }));
      assert.equal(await clipboardText(session), kShoppingList);
      const sketch = ok(await session.call("launch_app", { path: kSketchPath })).structuredContent;
      const target = { pid: sketch.pid, window_id: sketch.windows[0].window_id };
      const field = element(await read(session, sketch.pid, target.window_id, { include_screenshot: true }), "Sketch notes");
      ok(await session.call("click", { ...target, x: field.screenshot_frame.x + 20, y: field.screenshot_frame.y + 20,
        delivery_mode: "foreground" }));
      await foregroundKeys(session, { kind: "window", ...target }, "ctrl", "v");
      assert.equal(element(await read(session, sketch.pid, target.window_id), "Sketch notes").value, kShoppingList);
      // Notepad's own Paste, then Undo, through the same menu.
      ok(await session.call("clipboard_write", { text: "Eggs" }));
      ok(await session.call("invoke_menu", { ...notepad, path: ["Edit", "Paste"] }));
      assert.equal(element(await read(session, kNotepadPid, kNotepadWindow), "Text Editor").value, "Eggs");
      ok(await session.call("invoke_menu", { ...notepad, path: ["Edit", "Undo"] }));
      assert.equal(element(await read(session, kNotepadPid, kNotepadWindow), "Text Editor").value, kShoppingList);
    },
  },
  {
    label: "demo desktop: Edit > Select All then Ctrl+C puts Notepad's whole text on the clipboard; an item the menu " +
      "lacks is refused",
    async check(session) {
      const notepad = { pid: kNotepadPid, window_id: kNotepadWindow };
      const missing = await session.call("invoke_menu", { ...notepad, path: ["Edit", "Select Everything"] });
      assert.equal(missing.isError, true, JSON.stringify(missing));
      assert.equal(missing.structuredContent.refusal.code, "menu_path_unavailable", JSON.stringify(missing));
      ok(await session.call("clipboard_write", { text: "" }));
      ok(await session.call("invoke_menu", { ...notepad, path: ["Edit", "Select All"] }));
      await foregroundKeys(session, { kind: "window", ...notepad }, "ctrl", "c");
      assert.equal(await clipboardText(session), kShoppingList);
    },
  },
  {
    label: "demo desktop: a file the agent writes in its Documents opens in Notepad by its path (either form), its " +
      "text in the window's tree; Save writes the change for the next read; a missing file is refused",
    async check(session) {
      const hostFile = join(session.home, kAgentHome, "Documents", "day.txt");
      if (session.road === "http") {
        const written = await session.post("/files/write", { path: "~/Documents/day.txt", content: "Plan for today" });
        assert.equal(written.status, 200, JSON.stringify(written.body));
        assert.equal(written.body.path, hostFile);
      } else {
        // zor mcp has no file routes: the agent's home is written as the
        // person's program would.
        mkdirSync(join(session.home, kAgentHome, "Documents"), { recursive: true });
        writeFileSync(hostFile, "Plan for today");
      }
      const refused = await session.call("launch_app", { path: "C:\\Users\\Ana\\Documents\\missing.txt" });
      assert.equal(refused.isError, true, JSON.stringify(refused));
      assert.equal(refused.content[0].text, "Failed to launch: The system cannot find the file specified. (0x80070002)");
      for (const how of [{ path: "C:\\Users\\Ana\\Documents\\day.txt" },
        { name: "notepad", additional_arguments: [hostFile] }]) {
        const launched = ok(await session.call("launch_app", how)).structuredContent;
        assert.deepEqual(launched.windows.map((w) => w.title), ["day.txt - Notepad"], JSON.stringify(how));
        ok(await session.call("kill_app", { pid: launched.pid }));
      }
      const launched = ok(await session.call("launch_app", { name: "notepad",
        additional_arguments: ["C:\\Users\\Ana\\Documents\\day.txt"] })).structuredContent;
      const window = { pid: launched.pid, window_id: launched.windows[0].window_id };
      const state = await read(session, launched.pid, window.window_id);
      assert.equal(state.window_title, "day.txt - Notepad");
      const editor = element(state, "Text Editor");
      assert.equal(editor.value, "Plan for today");
      ok(await session.call("set_value", { element_token: editor.element_token, value: "Plan for today: done" }));
      ok(await session.call("invoke_menu", { ...window, path: ["File", "Save"] }));
      if (session.road === "http") {
        const read = await session.post("/files/read", { path: "~/Documents/day.txt" });
        assert.equal(read.status, 200, JSON.stringify(read.body));
        assert.equal(read.body.content, "Plan for today: done");
      } else {
        assert.equal(readFileSync(hostFile, "utf8"), "Plan for today: done");
      }
      // The desktop's own Notepad shows the profile's notes.txt, which is the
      // agent's file too.
      assert.equal(readFileSync(join(session.home, kAgentHome, "Documents", "notes.txt"), "utf8"), kShoppingList);
    },
  },
  {
    label: "demo desktop: in the background a key combination is refused and Notepad's text, selection, file and " +
      "the clipboard stay as they were; in the foreground Ctrl+C copies, Ctrl+S saves and Ctrl+A selects all; keys " +
      "alone still land in the background",
    async check(session) {
      const hostFile = join(session.home, kAgentHome, "Documents", "keys.txt");
      if (session.road === "http") {
        const written = await session.post("/files/write", { path: "~/Documents/keys.txt", content: "Plan for today" });
        assert.equal(written.status, 200, JSON.stringify(written.body));
      } else {
        mkdirSync(join(session.home, kAgentHome, "Documents"), { recursive: true });
        writeFileSync(hostFile, "Plan for today");
      }
      const saved = async () => {
        if (session.road !== "http") return readFileSync(hostFile, "utf8");
        const read = await session.post("/files/read", { path: "~/Documents/keys.txt" });
        assert.equal(read.status, 200, JSON.stringify(read.body));
        return read.body.content;
      };
      const launched = ok(await session.call("launch_app", { name: "notepad",
        additional_arguments: ["C:\\Users\\Ana\\Documents\\keys.txt"] })).structuredContent;
      const target = { kind: "window", pid: launched.pid, window_id: launched.windows[0].window_id };
      const text = async () => element(await read(session, target.pid, target.window_id), "Text Editor").value;
      // A change not saved yet, all of it selected, and the person's clipboard.
      const editor = element(await read(session, target.pid, target.window_id), "Text Editor");
      ok(await session.call("set_value", { element_token: editor.element_token, value: "Plan for today: done" }));
      ok(await session.call("invoke_menu", { pid: target.pid, window_id: target.window_id, path: ["Edit", "Select All"] }));
      ok(await session.call("clipboard_write", { text: "The person's clipboard" }));

      // Posted, each would type its letter over the selection (a posted
      // Ctrl is never held): refused, nothing sent.
      const refusal = "Background delivery is not available for target window class 'Notepad' on this event kind " +
        "(key_combo). Retry this action with delivery_mode:\"foreground\"; Zor Driver will activate the target for " +
        "the action and restore the previous foreground afterward.\nNext: No background route for this action. Try " +
        "an element action, invoke_menu, a shortcut or the browser tools first. Retry with " +
        "delivery_mode:\"foreground\" only if the user allows the window to come forward. Otherwise report the step " +
        "as blocked.";
      const combinations = [...[["ctrl", "c"], ["ctrl", "a"], ["ctrl", "s"], ["ctrl", "z"], ["shift", "tab"]]
        .map((keys) => ["hotkey", { keys }]), ["press_key", { key: "a", modifiers: ["ctrl"] }]];
      for (const [tool, args] of combinations) {
        const result = await session.call(tool, { target, ...args });
        const what = `${tool} ${JSON.stringify(args)}: ${JSON.stringify(result)}`;
        assert.equal(result.isError, true, what);
        assert.equal(result.content[0].text, refusal, what);
        const { target_class, event_kind, effect, code } = result.structuredContent;
        assert.deepEqual({ target_class, event_kind, effect, code },
          { target_class: "Notepad", event_kind: "key_combo", effect: "refused", code: "background_unavailable" }, what);
      }
      assert.equal(await text(), "Plan for today: done");
      assert.equal(await clipboardText(session), "The person's clipboard");
      assert.equal(await saved(), "Plan for today");

      // The same keys in the foreground: the selection was still the whole
      // text, and Save writes the file.
      await foregroundKeys(session, target, "ctrl", "c");
      assert.equal(await clipboardText(session), "Plan for today: done");
      await foregroundKeys(session, target, "ctrl", "s");
      assert.equal(await saved(), "Plan for today: done");

      // Keys alone are posted and land: "a" over the selection, Enter a new
      // line after it.
      const typed = ok(await session.call("press_key", { target, key: "a" }));
      assert.equal(typed.content[0].text, `\u{1F4E8} Sent a to pid ${target.pid} via PostMessage (not verified). If it ` +
        "didn't land, retry with delivery_mode:\"foreground\".");
      ok(await session.call("press_key", { target, key: "enter" }));
      assert.equal(await text(), "a\r\n");
      // Nothing is selected now, so Copy copies nothing; after Ctrl+A it
      // copies the whole text.
      ok(await session.call("clipboard_write", { text: "" }));
      await foregroundKeys(session, target, "ctrl", "c");
      assert.equal(await clipboardText(session), "");
      await foregroundKeys(session, target, "ctrl", "a");
      await foregroundKeys(session, target, "ctrl", "c");
      assert.equal(await clipboardText(session), "a\r\n");
      ok(await session.call("kill_app", { pid: target.pid }));
    },
  },
  {
    label: "demo desktop: /shell/exec runs the demo's PowerShell on the agent's files; an unknown command is " +
      "PowerShell's error with exit code 1, and a path out of the profile is refused",
    roads: ["http"],
    start: { files: { ".local/share/zor-driver/settings.json":
      JSON.stringify({ folders: ["~/Documents", "~/Downloads"], terminal: true }) } },
    async check(session) {
      for (const [path, content] of [["~/Documents/day.txt", "Plan for today\n"], ["~/Documents/list.md", "- milk\n"]]) {
        assert.equal((await session.post("/files/write", { path, content })).status, 200);
      }
      const exec = async (command) => {
        const answer = await session.post("/shell/exec", { command });
        assert.equal(answer.status, 200, JSON.stringify(answer.body));
        return answer.body;
      };
      const listed = await exec("Get-ChildItem ~\\Documents -Name");
      assert.deepEqual(listed, { exitCode: 0, stdout: "Budget 2024.xlsx\r\nday.txt\r\nlist.md\r\nnotes.txt\r\n", stderr: "",
        timedOut: false, seconds: listed.seconds });
      const content = await exec("Get-Content ~\\Documents\\day.txt");
      assert.equal(content.stdout, "Plan for today\r\n");
      // Written by PowerShell, read by the agent's route.
      const set = await exec("Set-Content -Path Documents\\done.txt -Value 'bread', 'milk'; Test-Path ~\\Documents\\done.txt");
      assert.deepEqual([set.exitCode, set.stdout, set.stderr], [0, "True\r\n", ""]);
      const read = await session.post("/files/read", { path: "~/Documents/done.txt" });
      assert.equal(read.body.content, "bread\r\nmilk\r\n");
      const unknown = await exec("Remove-Item ~\\Documents\\day.txt");
      assert.deepEqual([unknown.exitCode, unknown.stdout, unknown.stderr], [1, "",
        "Remove-Item : The term 'Remove-Item' is not recognized as the name of a cmdlet, function, script file, or " +
        "operable program. Check the spelling of the name, or if a path was included, verify that the path is correct " +
        "and try again.\r\n"]);
      assert.equal((await session.post("/files/read", { path: "~/Documents/day.txt" })).status, 200);
      const out = await exec("Get-Content ~\\..\\..\\settings.json");
      assert.equal(out.exitCode, 1);
      assert.match(out.stderr, /^Get-Content : Access to the path 'C:\\settings\.json' is denied\.\r\n$/);
      // Hostile commands end with a clear error, soon: a megabyte is more
      // than a command line holds (nothing starts); deep quoting is a
      // string never closed.
      const started = Date.now();
      const huge = await session.post("/shell/exec", { command: "Write-Output '" + "x".repeat(1 << 20) + "'" });
      // The error names the working folder as the desktop does, never this
      // host's path of the agent's home.
      assert.deepEqual(huge, { status: 500, body: { error: "OSError: [WinError 206] The filename or extension is too " +
        "long.: 'C:\\\\Users\\\\Ana'" } });
      assert.ok(!JSON.stringify(huge).includes(session.home), JSON.stringify(huge));
      const quotes = await exec("echo " + "'".repeat(5001));
      assert.deepEqual([quotes.exitCode, quotes.stderr], [1, "The string is missing the terminator: '.\r\n"]);
      assert.ok(Date.now() - started < 20_000, `${Date.now() - started} ms`);
    },
  },
  {
    label: "demo desktop: /shell/exec ends within its timeoutSeconds; a FIFO is not read; Set-Content writes through " +
      "a link inside the profile and refuses one that leads out; double-quoted strings expand variables",
    roads: ["http"],
    start: { files: { ".local/share/zor-driver/settings.json":
      JSON.stringify({ folders: ["~/Documents", "~/Downloads"], terminal: true }) } },
    async check(session) {
      const documents = join(session.home, kAgentHome, "Documents");
      assert.equal((await session.post("/files/write", { path: "~/Documents/inside.txt", content: "inside" })).status, 200);
      const secret = join(session.home, "secret.txt");
      writeFileSync(secret, "the person's own");
      execFileSync("mkfifo", [join(documents, "pipe")]);
      symlinkSync("inside.txt", join(documents, "inner.txt"));
      symlinkSync(secret, join(documents, "out.txt"));
      const exec = async (body) => {
        const started = Date.now();
        const answer = await session.post("/shell/exec", body);
        assert.equal(answer.status, 200, JSON.stringify(answer.body));
        return { ...answer.body, ms: Date.now() - started };
      };
      // A FIFO nobody writes: PowerShell's own error at once, and the next
      // call is served.
      const fifo = await exec({ command: "Get-Content ~\\Documents\\pipe", timeoutSeconds: 2 });
      assert.deepEqual([fifo.exitCode, fifo.stdout, fifo.stderr, fifo.timedOut], [1, "",
        "Get-Content : FileStream was asked to open a device that was not a file. For support for devices like " +
        "'com1:' or 'lpt1:', call CreateFile, then use the FileStream constructors that take an OS handle as an " +
        "IntPtr.\r\n", false]);
      assert.ok(fifo.ms < 3_000, `${fifo.ms} ms`);
      const next = await exec({ command: "echo \"a$b\" 'a$b' \"$HOME\"" });
      assert.deepEqual([next.exitCode, next.stdout], [0, "a\r\na$b\r\nC:\\Users\\Ana\r\n"]);
      assert.ok(next.ms < 3_000, `${next.ms} ms`);
      // Through a link inside the profile: its target changes, the link stays.
      const through = await exec({ command: "Set-Content ~\\Documents\\inner.txt 'through the link'" });
      assert.deepEqual([through.exitCode, through.stderr], [0, ""]);
      assert.equal(readFileSync(join(documents, "inside.txt"), "utf8"), "through the link\r\n");
      assert.equal(readlinkSync(join(documents, "inner.txt")), "inside.txt");
      // Through a link out of it: refused, the link and the person's file as
      // they were.
      const out = await exec({ command: "Set-Content ~\\Documents\\out.txt 'leaked'" });
      assert.deepEqual([out.exitCode, out.stderr], [1,
        "Set-Content : Access to the path 'C:\\Users\\Ana\\Documents\\out.txt' is denied.\r\n"]);
      assert.equal(readlinkSync(join(documents, "out.txt")), secret);
      assert.equal(readFileSync(secret, "utf8"), "the person's own");
      // A script that would run for seconds (each statement lists a folder of
      // 10,000 files) ends at its timeoutSeconds.
      const many = join(documents, "many");
      mkdirSync(many);
      for (let i = 0; i < 10_000; ++i) writeFileSync(join(many, `f${i}.txt`), "");
      const long = await exec({ command: "Test-Path ~\\Documents\\many\\*.none;".repeat(340), timeoutSeconds: 1 });
      assert.deepEqual([long.exitCode, long.stdout, long.timedOut], [1, "", true]);
      assert.ok(long.ms < 2_000, `${long.ms} ms`);
      const after = await exec({ command: "Test-Path ~\\Documents\\many\\f1.txt" });
      assert.deepEqual([after.exitCode, after.stdout], [0, "True\r\n"]);
      assert.ok(after.ms < 3_000, `${after.ms} ms`);
      },
    },
    {
    label: "demo desktop: the person's Chromium is on the Start menu: list_apps lists it installed and not running; " +
      "launch_app with its launch_path starts it on the demo's profile, and list_apps folds the running browser " +
      "into that entry; kill_app ends it as a close does, leaving no lock in its profile",
    async check(session) {
      const entry = (apps) => apps.filter((app) => app.name === "Chromium");
      const before = ok(await session.call("list_apps", {})).structuredContent;
      assert.deepEqual(entry(before.apps), [{ pid: 0, bundle_id: kChromiumPath, name: "Chromium", running: false,
        active: false, kind: "desktop", launch_path: kChromiumPath, last_used: "2024-04-20T08:00:00Z", windows: [] }]);
      const launched = ok(await session.call("launch_app", { launch_path: entry(before.apps)[0].launch_path }));
      const { pid } = launched.structuredContent;
      assert.ok(Number.isInteger(pid) && pid > 0, JSON.stringify(launched));
      const profile = join(session.home, kPersonsProfile);
      await until(() => {
        try {
          return readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").includes(`--user-data-dir=${profile}`);
        } catch {
          return false;
        }
      }, `the browser ${pid} on the demo's profile`);
      const window = await until(async () => {
        const listed = ok(await session.call("list_windows", { pid })).structuredContent.windows;
        return listed.length === 1 && listed[0].title === "about:blank - Chromium" && listed[0];
      }, "the browser's window");
      // Running: one entry, the installed one, with the browser's pid.
      const after = ok(await session.call("list_apps", {})).structuredContent;
      assert.deepEqual(entry(after.apps), [{ ...entry(before.apps)[0], pid, running: true,
        active: entry(after.apps)[0].active }]);
      assert.ok(after.processes.some((process) => process.pid === pid && process.name === "Chromium"),
        JSON.stringify(after.processes));
      assert.ok(window.window_id > 0);
      await until(() => lockFiles(profile).length > 0, "the browser's lock");
      ok(await session.call("kill_app", { pid }));
      assert.ok(!ok(await session.call("list_windows", {})).structuredContent.windows.some((w) => w.pid === pid));
      await until(() => lockFiles(profile).length === 0, "the ended browser's lock and port file gone");
      assert.ok(existsSync(join(profile, "Default")));
      assert.deepEqual(entry(ok(await session.call("list_apps", {})).structuredContent.apps), entry(before.apps));
    },
  },
];
