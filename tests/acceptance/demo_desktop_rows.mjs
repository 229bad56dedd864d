// The demo desktop holds together, tried through "/mcp" as an agent would
// and looked at as the watching person would: every app list_apps offers
// starts and can be read, typed into and verified; windows move with their
// contents; the edit menu and the Save As dialog appear in front; the
// z-order the tools report is the one painted. Each scenario runs on a
// program of its own, so it starts from the demo as the fixture gives it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";

const kNotepadPid = 5208;
const kNotepadWindow = 65596;
const kCalculatorFramePid = 3320;
const kCalculatorWindow = 65570;
const kDesktop = { kind: "desktop", display_id: "primary" };
const kCalculatorAumid = "Microsoft.WindowsCalculator_8wekyb3d8bbwe!App";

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
      assert.deepEqual(offered.map((app) => app.name), ["Paint"]);
      for (const app of offered) {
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
];
