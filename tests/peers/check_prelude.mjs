// The run_script prelude under Node, with a stub host: what each API call
// sends and what the script gets back. The helper runs the same text under
// SpiderMonkey (driver/core/script/tests/engine_process_test.cpp).
//   node check_prelude.mjs PRELUDE.js
import { readFileSync } from "node:fs";
import vm from "node:vm";
import assert from "node:assert/strict";

const prelude = readFileSync(process.argv[2], "utf8");

// Runs a script as the engine does; `answer(op, args)` is the host.
async function run(script, answer = () => ({ ok: true, result: null })) {
  const sent = [];
  const logs = [];
  let report;
  const context = vm.createContext({
    __host(op, args, line) {
      assert.equal(typeof op, "string");
      assert.equal(typeof args, "string");
      assert.equal(typeof line, "number");
      if (op === "platform") return JSON.stringify({ ok: true, result: "windows" });
      const parsed = JSON.parse(args);
      sent.push({ op, args: parsed, line });
      return JSON.stringify(answer(op, parsed));
    },
    __done(text) {
      if (report === undefined) report = text;
    },
    __log(level, text) {
      logs.push([level, text]);
    },
  });
  new vm.Script('"use strict";' + prelude, { filename: "prelude.js" }).runInContext(context);
  const settle = new vm.Script("(() => { const s = globalThis.__settle; delete globalThis.__settle; return s; })()").runInContext(context);
  const promise = new vm.Script("(async () => {" + script + "\n})()", { filename: "script.js" }).runInContext(context);
  settle(promise);
  for (let i = 0; i < 50 && report === undefined; i++) await new Promise((r) => setImmediate(r));
  assert.notEqual(report, undefined, "no settle report for " + script);
  return { report: JSON.parse(report), sent, logs };
}

const app = { pid: 7, window_id: 12, app: "Notepad", title: "Untitled" };
const host = (op, args) => {
  if (op === "get_app") return { ok: true, result: { ...app, ...(args.window_id ? { window_id: args.window_id } : {}) } };
  if (op === "get_window_state") return { ok: true, result: { snapshot_id: "s9" } };
  if (op === "launch_app") return { ok: true, result: args.name === "nopid" ? { launched: true } : { pid: 7 } };
  return { ok: true, result: { done: op } };
};

let cases = 0;
async function check(name, fn) {
  await fn();
  cases++;
}

await check("no host globals; only console, zor and nothing else", async () => {
  const { report } = await run(
    "return [typeof __host, typeof __done, typeof __log, typeof __settle, typeof zor, typeof console, zor.computer.target]"
  );
  assert.deepEqual(report.value, ["undefined", "undefined", "undefined", "undefined", "object", "object", "windows"]);
});

await check("writing to zor fails in strict code and changes nothing otherwise", async () => {
  const { report } = await run(
    "zor.getApp = 1; const a = typeof zor.getApp;" +
      "try { (function () { 'use strict'; zor.computer.target = 'x'; })(); } catch (e) { return [a, e.name, zor.computer.target] }"
  );
  assert.deepEqual(report.value, ["function", "TypeError", "windows"]);
});

await check("a number target needs getState; then it is snapshot:N", async () => {
  const { report, sent } = await run(
    "const app = await zor.getApp('Notepad');\n" +
      "let first; try { await app.click(3) } catch (e) { first = e.message }\n" +
      "await app.getState(); await app.click(3); return first",
    host
  );
  assert.equal(report.value, "element 3 needs a getState() first, or pass a token string or {role, name}");
  assert.deepEqual(sent.map((s) => s.op), ["get_app", "get_app", "get_window_state", "click"]);
  assert.deepEqual(sent[3].args, { pid: 7, element_token: "s9:3" });
  assert.deepEqual(sent[2].args, { pid: 7, window_id: 12 });
  assert.equal(sent[0].line, 1);
  assert.equal(sent[3].line, 3);
});

await check("keys: a chord becomes hotkey, one key or an array of one stays press_key", async () => {
  const { sent } = await run(
    "const app = await zor.getApp({pid: 7});\n" +
      "await app.pressKey('ctrl + shift + s'); await app.pressKey('enter'); await app.pressKey(['enter']);" +
      "await app.hotkey('alt+ +f4');",
    host
  );
  assert.deepEqual(sent.slice(1), [
    { op: "hotkey", args: { pid: 7, keys: ["ctrl", "shift", "s"] }, line: 2 },
    { op: "press_key", args: { pid: 7, key: "enter" }, line: 2 },
    { op: "press_key", args: { pid: 7, key: "enter" }, line: 2 },
    { op: "hotkey", args: { pid: 7, keys: ["alt", "f4"] }, line: 2 },
  ]);
});

await check("launch: a dotted id is a bundle id, a plain name a name, no pid the raw result", async () => {
  const { report, sent } = await run(
    "const a = await zor.launch('com.example-app.Note_pad');\n" +
      "await zor.launch('Notepad', {args: ['x']});\n" +
      "const raw = await zor.launch('nopid'); await zor.launch('a.');\n" +
      "return [a.pid, a.pinned, raw]",
    host
  );
  assert.deepEqual(report.value, [7, false, { launched: true }]);
  assert.deepEqual(sent[0], { op: "launch_app", args: { bundle_id: "com.example-app.Note_pad" }, line: 1 });
  assert.deepEqual(sent[1], { op: "get_app", args: { pid: 7, timeout_ms: 5000 }, line: 1 });
  assert.deepEqual(sent[2].args, { name: "Notepad", args: ["x"] });
  assert.deepEqual(sent.filter((s) => s.op === "launch_app").map((s) => s.args), [
    { bundle_id: "com.example-app.Note_pad" },
    { name: "Notepad", args: ["x"] },
    { name: "nopid" },
    { name: "a." },
  ]);
});

await check("a pid alone is unpinned; a pid and windowId pin every call", async () => {
  const { report, sent } = await run(
    "const loose = await zor.getApp({pid: 7}); const pinned = await zor.getApp({pid: 7, windowId: 44});\n" +
      "await loose.click('t1'); await pinned.click([5, 6]); await pinned.typeText('hi', {role: 'Edit', extra: 1});\n" +
      "return [loose.pinned, pinned.pinned, pinned.windowId]",
    host
  );
  assert.deepEqual(report.value, [false, true, 44]);
  assert.deepEqual(sent[1].args, { pid: 7, window_id: 44 });
  assert.deepEqual(sent[2].args, { pid: 7, element_token: "t1" });
  assert.deepEqual(sent[3].args, { pid: 7, window_id: 44, x: 5, y: 6 });
  assert.deepEqual(sent[4].args, { pid: 7, window_id: 44, role: "Edit", text: "hi" });
});

await check("scroll: the amount argument beats the options", async () => {
  const { sent } = await run(
    "const app = await zor.getApp({pid: 7}); await app.scroll(null, undefined, 5, {amount: 2, direction: 'up'});",
    host
  );
  assert.deepEqual(sent[1].args, { pid: 7, direction: "up", amount: 5 });
});

await check("getApp without an app throws before any call", async () => {
  const { report, sent } = await run("await zor.getApp()", host);
  assert.equal(report.ok, false);
  assert.equal(report.message, "getApp needs an app name, bundle id, or {pid, windowId}");
  assert.equal(sent.length, 0);
  const target = await run("const app = await zor.getApp({pid: 7}); await app.click(true)", host);
  assert.equal(target.report.message, "cannot target true");
});

await check("outcomes: cyclic values, undefined, thrown strings and failed calls", async () => {
  const cyclic = await run("const a = {}; a.a = a; return a");
  assert.equal(cyclic.report.ok, true);
  assert.equal(cyclic.report.value, "[object Object]");
  assert.match(cyclic.report.note, /^not JSON: TypeError: /);
  assert.deepEqual((await run("return undefined")).report, { ok: true, value: null });
  assert.deepEqual((await run("throw 'boom'")).report, {
    ok: false, name: null, message: "boom", line: null, op: null, code: null, call: null,
  });
  const failed = await run("\nawait zor.call('click', {x: 1})", () => ({ ok: false, error: "no", code: "nope", call: 3 }));
  assert.deepEqual(failed.report, {
    ok: false, name: "ZorError", message: "click failed: no", line: 2, op: "click", code: "nope", call: 3,
  });
  const noCall = await run("await zor.call('click')", () => ({ ok: false, error: "x", code: "", call: 0 }));
  assert.equal(noCall.report.code, null);
  assert.equal(noCall.report.call, null);
});

await check("console joins text forms at its levels", async () => {
  const { logs } = await run("console.log('a', 1, {b: 2}); console.warn(new TypeError('t')); console.debug()");
  assert.deepEqual(logs, [["log", 'a 1 {"b":2}'], ["warn", "TypeError: t"], ["debug", ""]]);
});

console.log(`prelude: ${cases} cases passed`);
