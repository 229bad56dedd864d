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
