// The `zor` API a run_script script sees.
//
// Evaluated once per run, in strict mode, before the script. It takes the
// engine's host functions (__host, __done, __log, and __line where the
// engine has it) into this closure and
// deletes them from the global object, and leaves three names there:
// `console`, `zor` and `__settle` (which the engine takes away before the
// script runs). Everything it uses of the language is captured here, so a
// script that rewrites built-ins cannot change what a call sends. The host
// still checks every request: nothing here is a security boundary.
(function () {
  "use strict";
  const g = globalThis;
  const host = g.__host;
  const done = g.__done;
  const log = g.__log;
  // The engine's own reading of a driver call's line (below), when it has one.
  const nativeLine = g.__line;
  delete g.__host;
  delete g.__done;
  delete g.__log;
  delete g.__line;

  const uncurry = Function.prototype.call.bind(Function.prototype.bind, Function.prototype.call);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const assign = Object.assign;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const isArray = Array.isArray;
  const ErrorCtor = Error;
  const StringCtor = String;
  const NumberCtor = Number;
  const regexpExec = uncurry(RegExp.prototype.exec);
  const stringSplit = uncurry(String.prototype.split);
  const stringTrim = uncurry(String.prototype.trim);
  const promiseThen = uncurry(Promise.prototype.then);
  const LINE_PATTERN = /script\.js:(\d+)/;
  const BUNDLE_PATTERN = /^[\w-]+(\.[\w-]+)+$/;
  const TARGET_KEYS = ["role", "name", "label", "nth", "element_token", "x", "y", "timeout_ms"];

  function setOwn(obj, key, value) {
    defineProperty(obj, key, { value: value, writable: true, enumerable: true, configurable: true });
  }

  function push(list, value) {
    defineProperty(list, list.length, { value: value, writable: true, enumerable: true, configurable: true });
  }

  function isError(value) {
    return value instanceof ErrorCtor;
  }

  // A value's text form: strings as they are, errors as "name: message",
  // anything else as JSON, or the language's string conversion when JSON
  // gives nothing.
  function textOf(value) {
    if (typeof value === "string") return value;
    try {
      if (isError(value)) return StringCtor(value.name) + ": " + StringCtor(value.message);
    } catch (_) {
      // fall through to the other forms
    }
    try {
      const json = stringify(value);
      if (json !== undefined) return json;
    } catch (_) {
      // fall through
    }
    try {
      return StringCtor(value);
    } catch (_) {
      return "[value without a text form]";
    }
  }

  function lineFromStack(stack) {
    if (typeof stack !== "string") return 0;
    const match = regexpExec(LINE_PATTERN, stack);
    return match ? NumberCtor(match[1]) : 0;
  }

  // The script line of a driver call: the first "script.js" line in the
  // stack of an Error made in hostCall's callee. The engine's __line, called
  // from hostCall, reads the same frames without the Error, its stack
  // property or a regular expression.
  function callerLine() {
    return lineFromStack(new ErrorCtor().stack);
  }

  function zorError(op, reply, line) {
    const error = new ErrorCtor(op + " failed: " + reply.error);
    setOwn(error, "name", "ZorError");
    setOwn(error, "op", op);
    setOwn(error, "code", reply.code ? reply.code : null);
    setOwn(error, "call", reply.call ? reply.call : null);
    setOwn(error, "line", line === 0 ? null : line);
    return error;
  }

  // One driver call: synchronous; throws a ZorError when it failed.
  function hostCall(op, args) {
    const line = nativeLine === undefined ? callerLine() : nativeLine();
    const text = args === undefined ? "{}" : stringify(args);
    const reply = parse(host(op, text, line));
    if (reply.ok === false) throw zorError(op, reply, line);
    return reply.result;
  }

  // The element target of an action, as arguments.
  function targetArgs(app, on) {
    if (on === undefined || on === null) return {};
    if (typeof on === "string") return { element_token: on };
    if (typeof on === "number") {
      if (app.snapshotId === null || app.snapshotId === undefined) {
        throw new ErrorCtor(
          "element " + on + " needs a getState() first, or pass a token string or {role, name}"
        );
      }
      return { element_token: app.snapshotId + ":" + on };
    }
    if (isArray(on)) return { x: on[0], y: on[1] };
    if (typeof on === "object") {
      const out = {};
      for (let i = 0; i < TARGET_KEYS.length; i++) {
        const key = TARGET_KEYS[i];
        if (on[key] !== undefined) setOwn(out, key, on[key]);
      }
      return out;
    }
    throw new ErrorCtor("cannot target " + textOf(on));
  }

  function keyParts(keys) {
    if (isArray(keys)) return keys;
    const pieces = stringSplit(StringCtor(keys), "+");
    const parts = [];
    for (let i = 0; i < pieces.length; i++) {
      const part = stringTrim(pieces[i]);
      if (part !== "") push(parts, part);
    }
    return parts;
  }

  function merge() {
    const out = {};
    for (let i = 0; i < arguments.length; i++) assign(out, arguments[i]);
    return out;
  }

  function where(app) {
    return app.pinned ? { pid: app.pid, window_id: app.windowId } : { pid: app.pid };
  }

  // The app's window, refreshed: its id and title are kept on the app.
  function refreshWindow(app) {
    const record = hostCall("get_app", where(app));
    if (record && typeof record === "object") {
      if (record.window_id !== undefined) app.windowId = record.window_id;
      if (typeof record.title === "string" && record.title !== "") app.title = record.title;
    }
    return record;
  }

  async function windowArgs(app) {
    await refreshWindow(app);
    return { pid: app.pid, window_id: app.windowId };
  }

  class App {
    constructor(record, pinned) {
      const r = record && typeof record === "object" ? record : {};
      this.pid = r.pid;
      this.windowId = r.window_id === undefined ? null : r.window_id;
      this.name = r.app === undefined ? null : r.app;
      this.title = r.title === undefined ? null : r.title;
      this.snapshotId = null;
      this.pinned = pinned;
    }

    async window() {
      return refreshWindow(this);
    }

    async getState(options) {
      const args = merge(await windowArgs(this), options);
      const result = hostCall("get_window_state", args);
      if (result && typeof result === "object" && result.snapshot_id !== undefined && result.snapshot_id !== null) {
        this.snapshotId = result.snapshot_id;
      }
      return result;
    }

    async query(selector) {
      return hostCall("find", merge(where(this), selector));
    }

    async waitFor(selector, options) {
      return hostCall("wait_for", merge(where(this), selector, options));
    }

    async verify(expect, options) {
      const list = isArray(expect) ? expect : [expect];
      return hostCall("verify_state", merge(await windowArgs(this), { expect: list }, options));
    }

    async click(on, options) {
      return hostCall("click", merge(where(this), targetArgs(this, on), options));
    }

    async doubleClick(on, options) {
      return hostCall("double_click", merge(where(this), targetArgs(this, on), options));
    }

    async rightClick(on, options) {
      return hostCall("right_click", merge(where(this), targetArgs(this, on), options));
    }

    async typeText(text, on, options) {
      return hostCall("type_text", merge(where(this), targetArgs(this, on), { text: StringCtor(text) }, options));
    }

    async pressKey(key, on, options) {
      const parts = keyParts(key);
      if (parts.length > 1) {
        return hostCall("hotkey", merge(where(this), targetArgs(this, on), { keys: parts }, options));
      }
      const single = parts.length === 1 ? parts[0] : key;
      return hostCall("press_key", merge(where(this), targetArgs(this, on), { key: single }, options));
    }

    async hotkey(keys, on, options) {
      return hostCall("hotkey", merge(where(this), targetArgs(this, on), { keys: keyParts(keys) }, options));
    }

    async scroll(on, direction, amount, options) {
      const args = merge(where(this), targetArgs(this, on), { direction: direction === undefined ? "down" : direction }, options);
      if (amount !== undefined) setOwn(args, "amount", amount);
      return hostCall("scroll", args);
    }

    async setValue(on, value, options) {
      return hostCall("set_value", merge(where(this), targetArgs(this, on), { value: StringCtor(value) }, options));
    }

    async drag(from, to, options) {
      const points = { from_x: from[0], from_y: from[1], to_x: to[0], to_y: to[1] };
      return hostCall("drag", merge(await windowArgs(this), points, options));
    }

    async zoom(rect, options) {
      const box = isArray(rect)
        ? { x1: rect[0], y1: rect[1], x2: rect[2], y2: rect[3] }
        : { x1: rect.x1, y1: rect.y1, x2: rect.x2, y2: rect.y2 };
      return hostCall("zoom", merge(await windowArgs(this), box, options));
    }
  }

  async function getApp(which) {
    if (which === undefined || which === null) {
      throw new ErrorCtor("getApp needs an app name, bundle id, or {pid, windowId}");
    }
    if (typeof which === "object") {
      const args = {};
      if (which.pid !== undefined) setOwn(args, "pid", which.pid);
      const windowId = which.windowId !== undefined ? which.windowId : which.window_id;
      if (windowId !== undefined) setOwn(args, "window_id", windowId);
      if (which.app !== undefined) setOwn(args, "app", which.app);
      if (which.title !== undefined) setOwn(args, "window", which.title);
      const pinned = args.window_id !== undefined || args.window !== undefined;
      return new App(hostCall("get_app", args), pinned);
    }
    return new App(hostCall("get_app", { app: StringCtor(which) }), false);
  }

  async function launch(which, options) {
    let args;
    if (typeof which === "string") {
      args = regexpExec(BUNDLE_PATTERN, which) ? { bundle_id: which } : { name: which };
    } else if (which !== null && typeof which === "object") {
      args = merge(which);
    } else {
      args = { name: StringCtor(which) };
    }
    const result = hostCall("launch_app", merge(args, options));
    if (result && typeof result === "object" && result.pid !== undefined && result.pid !== null) {
      return new App(hostCall("get_app", { pid: result.pid, timeout_ms: 5000 }), false);
    }
    return result;
  }

  async function listApps(options) {
    const result = hostCall("list_apps", options);
    return result && typeof result === "object" && result.apps !== undefined ? result.apps : result;
  }

  async function listWindows(options) {
    const result = hostCall("list_windows", options);
    return result && typeof result === "object" && result.windows !== undefined ? result.windows : result;
  }

  async function sleep(ms) {
    return hostCall("sleep", { ms: ms });
  }

  async function call(tool, args) {
    return hostCall(StringCtor(tool), args === undefined ? {} : args);
  }

  const target = parse(host("platform", "{}", 0)).result;

  function logger(level) {
    return function () {
      let text = "";
      for (let i = 0; i < arguments.length; i++) {
        text += (i === 0 ? "" : " ") + textOf(arguments[i]);
      }
      log(level, text);
    };
  }

  g.console = {
    log: logger("log"),
    info: logger("info"),
    warn: logger("warn"),
    error: logger("error"),
    debug: logger("debug"),
  };

  const zor = freeze({
    computer: freeze({ target: target }),
    App: App,
    getApp: getApp,
    launch: launch,
    listApps: listApps,
    listWindows: listWindows,
    sleep: sleep,
    call: call,
  });
  defineProperty(g, "zor", { value: zor, writable: false, enumerable: false, configurable: false });

  function succeeded(value) {
    let report;
    try {
      report = stringify({ ok: true, value: value === undefined ? null : value });
    } catch (error) {
      report = stringify({ ok: true, value: textOf(value), note: "not JSON: " + textOf(error) });
    }
    done(report);
  }

  function failed(reason) {
    let report;
    try {
      const record = { ok: false, name: null, message: null, line: null, op: null, code: null, call: null };
      if (isError(reason)) {
        record.name = reason.name;
        record.message = reason.message;
      } else {
        record.message = textOf(reason);
      }
      if (reason !== null && typeof reason === "object") {
        const fromStack = lineFromStack(reason.stack);
        if (fromStack !== 0) record.line = fromStack;
        else if (typeof reason.line === "number") record.line = reason.line;
        if (reason.op !== undefined) record.op = reason.op;
        if (reason.code !== undefined) record.code = reason.code;
        if (reason.call !== undefined) record.call = reason.call;
      }
      report = stringify(record);
    } catch (error) {
      report = stringify({ ok: false, name: null, message: textOf(error), line: null, op: null, code: null, call: null });
    }
    done(report);
  }

  defineProperty(g, "__settle", {
    value: function (promise) {
      promiseThen(promise, succeeded, failed);
    },
    writable: true,
    enumerable: false,
    configurable: true,
  });
})();
