// The shell's page interface: the first script of every page the page host
// serves. It puts one frozen object under globalThis.__VORN_SHELL__ before
// the page's own scripts run, and carries calls and events over the page's
// one bridge websocket.
//
// Wire: page -> host text {"invoke": n, "cmd": name, "args": {...}}; a call
// whose arguments are bytes (an ArrayBuffer or a typed array) goes as one
// binary frame: a 4-byte big-endian length, that many bytes of the JSON
// {"invoke": n, "cmd": name}, then the bytes. host -> page {"answer": n,
// "ok": value} or {"answer": n, "error": value}, and {"event": name,
// "listener": id, "payload": value}.
(() => {
  "use strict";
  const meta = document.querySelector('meta[name="vorn-shell"]');
  if (!meta || globalThis.__VORN_SHELL__) return;
  const label = meta.getAttribute("content") || "";
  const filesOrigin = meta.dataset.files || "";
  const storageKey = "vorn.shell.token";
  let token = new URLSearchParams(location.search).get("t");
  try {
    if (token) sessionStorage.setItem(storageKey, token);
    else token = sessionStorage.getItem(storageKey);
  } catch {
    // No session storage: a reload then has no bridge.
  }

  const callbacks = new Map();
  let nextCallback = 1;
  const pending = new Map();
  let nextInvoke = 1;
  const listenerHandlers = new Map();
  const queued = [];
  let open = false;
  let closed = false;

  const socket = new WebSocket(`ws://${location.host}/__vorn/bridge`, [`bearer.${token || ""}`]);
  socket.binaryType = "arraybuffer";
  socket.addEventListener("open", () => {
    open = true;
    for (const frame of queued.splice(0)) socket.send(frame);
  });
  socket.addEventListener("close", () => {
    closed = true;
    open = false;
    for (const [, call] of pending) call.reject("the page bridge closed");
    pending.clear();
  });
  socket.addEventListener("message", (message) => {
    if (typeof message.data !== "string") return;
    let record;
    try {
      record = JSON.parse(message.data);
    } catch {
      return;
    }
    if (record === null || typeof record !== "object") return;
    if (typeof record.answer === "number") {
      const call = pending.get(record.answer);
      if (!call) return;
      pending.delete(record.answer);
      if ("error" in record) {
        call.reject(record.error);
        return;
      }
      if (call.listenHandler !== undefined && typeof record.ok === "number") {
        listenerHandlers.set(record.ok, call.listenHandler);
      }
      call.resolve(record.ok);
      return;
    }
    if (typeof record.event === "string" && typeof record.listener === "number") {
      const handler = listenerHandlers.get(record.listener);
      if (handler === undefined) return;
      call(handler, { event: record.event, id: record.listener, payload: record.payload });
    }
  });

  function call(id, value) {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.fn(value);
  }

  function send(frame) {
    if (open) socket.send(frame);
    else queued.push(frame);
  }

  function bytesOf(args) {
    if (args instanceof ArrayBuffer) return new Uint8Array(args);
    if (ArrayBuffer.isView(args)) return new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    return null;
  }

  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      if (closed) {
        reject("the page bridge closed");
        return;
      }
      const n = nextInvoke++;
      const entry = { resolve, reject };
      const bytes = bytesOf(args);
      if (bytes) {
        const head = new TextEncoder().encode(JSON.stringify({ invoke: n, cmd: String(command) }));
        const frame = new Uint8Array(4 + head.length + bytes.length);
        new DataView(frame.buffer).setUint32(0, head.length);
        frame.set(head, 4);
        frame.set(bytes, 4 + head.length);
        pending.set(n, entry);
        send(frame.buffer);
        return;
      }
      const sent = args === undefined ? {} : args;
      if (command === "plugin:event|listen" && sent && typeof sent.handler === "number") {
        entry.listenHandler = sent.handler;
      }
      let text;
      try {
        text = JSON.stringify({ invoke: n, cmd: String(command), args: sent });
      } catch (error) {
        reject(String(error));
        return;
      }
      pending.set(n, entry);
      send(text);
    });
  }

  const shell = Object.freeze({
    invoke,
    registerCallback(fn, once) {
      const id = nextCallback++;
      callbacks.set(id, { fn, once: Boolean(once) });
      return id;
    },
    convertFileAddress(path, protocol) {
      return `${filesOrigin}/${encodeURIComponent(protocol)}/${encodeURIComponent(path)}`;
    },
    label() {
      return label;
    },
    listeners: Object.freeze({
      forget(event, id) {
        listenerHandlers.delete(id);
      },
    }),
  });
  Object.defineProperty(globalThis, "__VORN_SHELL__", { value: shell, writable: false, configurable: false });

  // The token has done its work in the address: drop it from the address bar.
  addEventListener("load", () => {
    if (!new URLSearchParams(location.search).has("t")) return;
    history.replaceState(history.state, "", location.pathname + location.hash);
  });
})();
