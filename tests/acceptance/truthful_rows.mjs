// Rows for answers that must say what happened: each call is followed by
// the read that shows whether the answer's claim holds (a menu window, the
// scrolled page and the mode, the window in front, the configuration read
// back, the session a cursor answer is about, the dialog a rerouted menu
// click opened), and arguments the published schema refuses never reach a
// tool.
import assert from "node:assert/strict";
import { desktopPicture, pil } from "./demo_desktop_rows.mjs";

const kNotepadPid = 5208;
const kBrowserPid = 7344;
const kConsolePath = "C:\\Program Files\\Example\\Console\\console.exe";
const kRemoteNotesPath = "C:\\Program Files\\Example\\Remote Notes\\remotenotes.exe";

// Starts one of the demo's programs for a row, and ends it after.
async function withLaunched(session, path, body) {
  const launched = await session.call("launch_app", { path });
  assert.notEqual(launched.isError, true, JSON.stringify(launched));
  const { pid, windows } = launched.structuredContent;
  assert.equal(windows.length, 1, JSON.stringify(launched));
  try {
    return await body(pid, windows[0].window_id);
  } finally {
    const killed = await session.call("kill_app", { pid });
    assert.notEqual(killed.isError, true, JSON.stringify(killed));
    // The kill runs taskkill, a process of its own for a moment: the rows
    // after this one see the applications once the list has settled.
    const apps = async () => JSON.stringify((await session.call("list_apps", {})).structuredContent.apps
      .map((app) => [app.name, app.pid]));
    let previous = await apps();
    for (let i = 0; i < 50; ++i) {
      await new Promise((resolve) => setTimeout(resolve, 100));
      const now = await apps();
      if (now === previous && !now.includes(`,${pid}]`)) break;
      previous = now;
    }
  }
}

// Opens the context menu of Notepad's document; its screen point.
async function openNotepadMenu(session, windowId) {
  const read = await session.call("get_window_state", { pid: kNotepadPid, window_id: windowId, tree_format: "both" });
  assert.notEqual(read.isError, true, JSON.stringify(read));
  const edit = read.structuredContent.elements.find((element) => element.label === "Text Editor");
  assert.ok(edit, JSON.stringify(read.structuredContent.elements));
  const result = await session.call("right_click", { pid: kNotepadPid, element_token: edit.element_token });
  assert.notEqual(result.isError, true, JSON.stringify(result));
  assert.match(result.content[0].text, /Shown menu for \[/);
  const shown = /\(screen \((-?\d+), (-?\d+)\)\)/.exec(result.content[0].text);
  assert.ok(shown, result.content[0].text);
  return [Number(shown[1]), Number(shown[2])];
}

// Pixels of a menu's face at a screen point in the next desktop picture.
async function menuFaceAt(session, [sx, sy]) {
  return pil(await desktopPicture(session), {}, {},
    { face: { box: [sx, sy, sx + 200, sy + 8 + 6 * 24], rgb: "#F9F9F9" } }).colours.face;
}

async function windowByTitle(session, ending) {
  const { status, body } = await session.get("/windows");
  assert.equal(status, 200);
  const found = body.windows.find((window) => window.title.endsWith(ending));
  assert.ok(found, `no window ending "${ending}" in ${JSON.stringify(body)}`);
  return Number(found.id);
}

function refusalOf(result) {
  assert.equal(result.isError, true, JSON.stringify(result));
  return result.structuredContent?.refusal ?? result.structuredContent;
}

// Text a console drops is refused before the pixel form's focusing click
// goes out. (The pixel form reads x and y off the window's screenshot,
// which "/mcp" returns when asked.)
export async function consoleRefusedBeforeTheClick(session) {
  await withLaunched(session, kConsolePath, async (pid, consoleWindow) => {
    // Its screenshot, which the pixel form's x and y are read off.
    const seen = await session.call("get_window_state", { pid, window_id: consoleWindow, include_screenshot: true });
    assert.notEqual(seen.isError, true, JSON.stringify(seen));
    assert.ok(seen.content.some((item) => item.type === "image"), JSON.stringify(seen.content));
    // An open context menu shows whether a click went out: any press on
    // another window closes it.
    const listed = await session.call("list_windows", { pid: kNotepadPid });
    const notepadWindow = listed.structuredContent.windows.find((w) => w.title === "notes.txt - Notepad")?.window_id;
    assert.ok(notepadWindow, JSON.stringify(listed.structuredContent));
    const at = await openNotepadMenu(session, notepadWindow);
    try {
      assert.ok(await menuFaceAt(session, at) > 10000, "the context menu is not painted");
      const result = await session.call("type_text", { pid, window_id: consoleWindow, x: 120, y: 90, text: "dir" });
      assert.equal(result.isError, true, JSON.stringify(result));
      assert.match(result.content[0].text,
        /^Background delivery is not available for target window class 'ConsoleWindowClass' on this event kind \(text_input\)\./);
      assert.ok(await menuFaceAt(session, at) > 10000, "the refused call clicked: the context menu closed");
    } finally {
      await session.call("press_key", { pid: kNotepadPid, window_id: notepadWindow, key: "escape" });
    }
  });
}

export const truthfulRows = {
  async "right_click: \"Shown menu\" only with a menu window, else the posted form"(session) {
    const windowId = await windowByTitle(session, "notes.txt - Notepad");
    const read = await session.call("get_window_state", { pid: kNotepadPid, window_id: windowId, tree_format: "both" });
    assert.notEqual(read.isError, true, JSON.stringify(read));
    const edit = read.structuredContent.elements.find((element) => element.label === "Text Editor");
    assert.ok(edit, JSON.stringify(read.structuredContent.elements));
    const before = (await session.get("/windows")).body.windows.length;
    const result = await session.call("right_click", { pid: kNotepadPid, element_token: edit.element_token });
    assert.notEqual(result.isError, true, JSON.stringify(result));
    const text = result.content[0].text;
    if (/Shown menu for \[/.test(text)) {
      // The claim: a window showed. A menu has no title, so the window
      // lists leave it out; the next picture of the desktop shows its face
      // at the click.
      const [, sx, sy] = /\(screen \((-?\d+), (-?\d+)\)\)/.exec(text).map(Number);
      const face = pil(await desktopPicture(session), {}, {},
        { face: { box: [sx, sy, sx + 200, sy + 8 + 6 * 24], rgb: "#F9F9F9" } }).colours.face;
      assert.ok(face > 10000, `"${text}" but no menu painted at the click (${face} pixels of its face)`);
      void before;
      await session.call("press_key", { pid: kNotepadPid, window_id: windowId, key: "escape" });
    } else {
      assert.match(text, /Posted right-click to \[\d+\] at screen-point \(-?\d+, -?\d+\)\.$/);
    }
  },

  async "scroll: a page element by token scrolls in the background, and the answer names that mode"(session) {
    const windowId = await windowByTitle(session, "Start page - Browser");
    const read = await session.call("get_window_state", { pid: kBrowserPid, window_id: windowId, tree_format: "both" });
    assert.notEqual(read.isError, true, JSON.stringify(read));
    const page = read.structuredContent.elements.find((element) => element.label === "Start page");
    assert.ok(page, JSON.stringify(read.structuredContent.elements));
    const result = await session.call("scroll", {
      pid: kBrowserPid, element_token: page.element_token, direction: "down", amount: 1,
    });
    // No wheel event is sent on this route: the background wheel refusal
    // does not stand before it.
    assert.notEqual(result.structuredContent?.event_kind, "mouse_scroll", JSON.stringify(result));
    assert.notEqual(result.isError, true, JSON.stringify(result));
    assert.equal(result.structuredContent.delivery.mode, "background", JSON.stringify(result));
    // Back where the other rows expect it.
    const back = await session.call("scroll", {
      pid: kBrowserPid, element_token: page.element_token, direction: "up", amount: 1,
    });
    assert.notEqual(back.isError, true, JSON.stringify(back));
  },

  async "invoke_menu: the default background walk says background"(session) {
    const windowId = await windowByTitle(session, "notes.txt - Notepad");
    const result = await session.call("invoke_menu", { pid: kNotepadPid, window_id: windowId, path: ["File", "Save As..."] });
    assert.notEqual(result.isError, true, JSON.stringify(result));
    assert.equal(result.structuredContent.delivery.mode, "background", JSON.stringify(result));
    // The dialog it opened goes again through its Cancel button.
    const listed = await session.call("list_windows", { pid: kNotepadPid });
    const dialog = listed.structuredContent.windows.find((window) => window.title === "Save As");
    assert.ok(dialog, JSON.stringify(listed.structuredContent.windows));
    const read = await session.call("get_window_state", { pid: kNotepadPid, window_id: dialog.window_id, tree_format: "both" });
    const cancel = read.structuredContent.elements.find((element) => element.label === "Cancel");
    const cancelled = await session.call("click", { element_token: cancel.element_token });
    assert.notEqual(cancelled.isError, true, JSON.stringify(cancelled));
  },

  async "run_steps: a click on a menu-bar item's token runs as invoke_menu, and its dialog opens"(session) {
    const windowId = await windowByTitle(session, "notes.txt - Notepad");
    const readMenu = async () => {
      const read = await session.call("get_window_state", { pid: kNotepadPid, window_id: windowId, tree_format: "both" });
      assert.notEqual(read.isError, true, JSON.stringify(read));
      return read.structuredContent.elements;
    };
    const file = (await readMenu()).find((element) => element.label === "File" && element.role === "MenuItem");
    assert.ok(file, "no File item in the menu bar");
    assert.notEqual((await session.call("click", { element_token: file.element_token })).isError, true);
    const saveAs = (await readMenu()).find((element) => element.label === "Save As...");
    assert.ok(saveAs, "the File menu shows no Save As...");
    await session.call("press_key", { pid: kNotepadPid, window_id: windowId, key: "escape" });
    // A newer read makes the item's token stale: the click cannot take it
    // as it is, and the step runs the item's menu path instead.
    await readMenu();
    const result = await session.call("run_steps", { steps: [{ click: { element_token: saveAs.element_token } }] });
    assert.notEqual(result.isError, true, JSON.stringify(result));
    const [step] = result.structuredContent.steps;
    assert.equal(step.ok, true, JSON.stringify(step));
    assert.equal(step.refound, `${saveAs.element_token} is a menu-bar item, so it ran as invoke_menu File > Save As...`,
      JSON.stringify(result.structuredContent));
    // The next read: the dialog the menu command opens, closed again.
    const listed = await session.call("list_windows", { pid: kNotepadPid });
    const dialog = listed.structuredContent.windows.find((window) => window.title === "Save As");
    assert.ok(dialog, JSON.stringify(listed.structuredContent.windows));
    const read = await session.call("get_window_state", { pid: kNotepadPid, window_id: dialog.window_id, tree_format: "both" });
    const cancel = read.structuredContent.elements.find((element) => element.label === "Cancel");
    assert.notEqual((await session.call("click", { element_token: cancel.element_token })).isError, true);
  },

  async "set_config: the answer is the configuration get_config reads next"(session) {
    const set = await session.call("set_config", { max_image_dimension: 800 });
    assert.notEqual(set.isError, true, JSON.stringify(set));
    const got = await session.call("get_config", {});
    assert.deepEqual(set.structuredContent, got.structuredContent);
    assert.ok("cursor" in set.structuredContent, JSON.stringify(set.structuredContent));
    const back = await session.call("set_config", { max_image_dimension: 1568 });
    assert.notEqual(back.isError, true, JSON.stringify(back));
  },

  async "get_agent_cursor_state: another session is refused, never answered for this one"(session) {
    const result = await session.call("get_agent_cursor_state", { session: "someone-else" });
    assert.equal(refusalOf(result).code, "permission_denied", JSON.stringify(result));
    assert.equal(result.structuredContent.refusal.message,
      "public session substitution does not match the bound authorization context");
    const own = await session.call("get_agent_cursor_state", {});
    assert.notEqual(own.isError, true, JSON.stringify(own));
    assert.match(own.structuredContent.session, /^vorn-computer-\d+$/);
  },

  async "list_windows and bring_to_front: one z order, and the window in front is the one claimed"(session) {
    const windowId = await windowByTitle(session, "notes.txt - Notepad");
    const raised = await session.call("bring_to_front", { pid: kNotepadPid, window_id: windowId });
    const all = await session.call("list_windows", {});
    const filtered = await session.call("list_windows", { pid: kNotepadPid });
    const zOf = (list, id) => list.structuredContent.windows.find((window) => window.window_id === id)?.z_index;
    for (const window of filtered.structuredContent.windows) {
      assert.equal(window.z_index, zOf(all, window.window_id), JSON.stringify(window));
    }
    if (raised.isError !== true) {
      // Claimed in front: no window of the list stands above it.
      const top = Math.max(...all.structuredContent.windows.map((window) => window.z_index));
      assert.equal(zOf(all, windowId), top, JSON.stringify(all.structuredContent.windows));
    }
  },

  async "type_text: a tail the application typed twice after a retype is not reported as landed"(session) {
    await withLaunched(session, kRemoteNotesPath, async (pid, window) => {
      // This editor reads one character every 25 ms: after the settle reads
      // the text is still arriving, its tail is typed again, and the
      // first delivery's tail lands behind it too.
      // In front, so that its thread's keyboard focus is the field; the text
      // still goes in the background.
      const target = { kind: "window", pid, window_id: window };
      const raised = await session.call("bring_to_front", { pid, window_id: window });
      assert.notEqual(raised.isError, true, JSON.stringify(raised));
      let text = "";
      for (let i = 0; i < 100; ++i) text += String.fromCharCode(97 + (i % 26));
      const result = await session.call("type_text", { target, text });
      assert.notEqual(result.isError, true, JSON.stringify(result));
      const answer = result.content[0].text;
      // The field as the editor holds it once it has read all its input:
      // read until two reads agree.
      const readField = async () => {
        await session.call("clipboard_write", { text: "" });
        for (const key of ["a", "c"]) {
          const pressed = await session.call("hotkey", { target, delivery_mode: "foreground", keys: ["ctrl", key] });
          assert.notEqual(pressed.isError, true, JSON.stringify(pressed));
        }
        const read = await session.call("clipboard_read", { include_text: true });
        assert.notEqual(read.isError, true, JSON.stringify(read));
        return read.structuredContent.text;
      };
      let previous = await readField();
      for (let i = 0; i < 100; ++i) {
        await new Promise((resolve) => setTimeout(resolve, 100));
        const now = await readField();
        if (now === previous) break;
        previous = now;
      }
      const field = { value: previous };
      if (field.value === text) {
        // The editor caught up before the settle reads ended (a slow
        // machine): then the answer is a landing.
        assert.match(answer, /the field now contains the requested text/, answer);
        return;
      }
      assert.ok(field.value.startsWith(text) && field.value.length > text.length, JSON.stringify(field.value));
      assert.equal(answer,
        `\u{1F4E8} Sent 100 char(s) to pid ${pid} via PostMessage, but the focused field's value holds the requested ` +
        "text with part of it typed twice: the application read the first delivery late, after its missing tail " +
        "had been typed again. Take a fresh snapshot and correct the field before retrying.");
      assert.equal(result.structuredContent.effect, "unverifiable", JSON.stringify(result));
    });
  },

  async "arguments the published schema refuses never reach the tool"(session) {
    const windowId = await windowByTitle(session, "notes.txt - Notepad");
    const cases = [
      ["set_value", { pid: kNotepadPid, window_id: windowId }, /^set_value: invalid arguments: missing required property "value"/],
      ["drag", { pid: kNotepadPid, window_id: windowId, from_x: 1, from_y: 1, to_x: 2, to_y: 2, steps: 201 },
        /^drag: invalid arguments at \/steps: must be at most 200, found 201/],
      ["scroll", { pid: kNotepadPid, window_id: windowId, direction: "sideways" },
        /^scroll: invalid arguments at \/direction: must be one of /],
    ];
    const before = await session.call("get_window_state", { pid: kNotepadPid, window_id: windowId, tree_format: "both" });
    for (const [tool, args, message] of cases) {
      const result = await session.call(tool, args);
      assert.equal(result.isError, true, JSON.stringify(result));
      assert.equal(result.structuredContent.code, "invalid_arguments", JSON.stringify(result));
      assert.equal(result.structuredContent.tool, tool, JSON.stringify(result));
      assert.match(result.content[0].text, message);
    }
    const after = await session.call("get_window_state", { pid: kNotepadPid, window_id: windowId, tree_format: "both" });
    const values = (read) => read.structuredContent.elements.map((element) => element.value ?? null);
    assert.deepEqual(values(after), values(before));
  },
};
