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
//
// The window's secrets come in its address ("?t=TOKEN&k=FILES-KEY") and stay
// in this script and the window's session storage (per origin, port
// included, so a reload finds them and no other port can read them); never
// in a cookie or the markup. The token is the bridge's subprotocol offer
// "bearer.TOKEN". The files key signs the addresses convertFileAddress makes
// on the files origin: "?w=LABEL&e=EXPIRY&c=MAC", the MAC an HMAC-SHA256
// keyed with the files key's text over "LABEL\nPATH\nEXPIRY" (PATH the
// address's path, EXPIRY seconds since the epoch).
(() => {
  "use strict";
  const meta = document.querySelector('meta[name="vorn-shell"]');
  if (!meta || globalThis.__VORN_SHELL__) return;
  const filesOrigin = meta.dataset.files || "";
  const stored = { token: "vorn.shell.token", files: "vorn.shell.files", label: "vorn.shell.label" };
  const address = new URLSearchParams(location.search);
  // The label comes with the page answer to the window's address; a reload
  // (answered to the asset cookie) names none and finds it stored.
  let label = meta.getAttribute("content") || "";
  let token = address.get("t");
  let filesKey = address.get("k") || "";
  try {
    if (token) {
      sessionStorage.setItem(stored.token, token);
      sessionStorage.setItem(stored.files, filesKey);
      sessionStorage.setItem(stored.label, label);
    } else {
      token = sessionStorage.getItem(stored.token);
      filesKey = sessionStorage.getItem(stored.files) || "";
      label = label || sessionStorage.getItem(stored.label) || "";
    }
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
      const where = `/${encodeURIComponent(protocol)}/${encodeURIComponent(path)}`;
      // Good for 60 to 90 minutes; the same address all through a half
      // hour, so a page drawn again loads nothing again.
      const now = Math.floor(Date.now() / 1000);
      const expiry = String((Math.floor(now / 1800) + 3) * 1800);
      const mac = hmacSha256Hex(filesKey, `${label}\n${where}\n${expiry}`);
      return `${filesOrigin}${where}?w=${encodeURIComponent(label)}&e=${expiry}&c=${mac}`;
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

  // SHA-256 and HMAC-SHA256 (synchronous: convertFileAddress answers at
  // once, which the browser's own asynchronous digest cannot).
  function sha256(bytes) {
    const k = sha256.k || (sha256.k = Uint32Array.from([
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2]));
    const h = Uint32Array.from([
      0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19]);
    // The message, a 0x80 byte, zeros, and its length in bits (big-endian).
    const blocks = Math.ceil((bytes.length + 9) / 64);
    const padded = new Uint8Array(blocks * 64);
    padded.set(bytes);
    padded[bytes.length] = 0x80;
    const view = new DataView(padded.buffer);
    view.setUint32(padded.length - 8, Math.floor(bytes.length / 0x20000000));
    view.setUint32(padded.length - 4, (bytes.length * 8) >>> 0);
    const w = new Uint32Array(64);
    const rotr = (x, n) => (x >>> n) | (x << (32 - n));
    for (let at = 0; at < padded.length; at += 64) {
      for (let i = 0; i < 16; i++) w[i] = view.getUint32(at + i * 4);
      for (let i = 16; i < 64; i++) {
        const s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >>> 3);
        const s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >>> 10);
        w[i] = (w[i - 16] + s0 + w[i - 7] + s1) >>> 0;
      }
      let [a, b, c, d, e, f, g, hh] = h;
      for (let i = 0; i < 64; i++) {
        const t1 = (hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i]) >>> 0;
        const t2 = ((rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c))) >>> 0;
        hh = g;
        g = f;
        f = e;
        e = (d + t1) >>> 0;
        d = c;
        c = b;
        b = a;
        a = (t1 + t2) >>> 0;
      }
      h[0] += a;
      h[1] += b;
      h[2] += c;
      h[3] += d;
      h[4] += e;
      h[5] += f;
      h[6] += g;
      h[7] += hh;
    }
    const out = new Uint8Array(32);
    const outView = new DataView(out.buffer);
    for (let i = 0; i < 8; i++) outView.setUint32(i * 4, h[i]);
    return out;
  }

  function hmacSha256Hex(key, message) {
    const encoder = new TextEncoder();
    let keyBytes = encoder.encode(key);
    if (keyBytes.length > 64) keyBytes = sha256(keyBytes);
    const inner = new Uint8Array(64);
    const outer = new Uint8Array(64);
    inner.set(keyBytes);
    outer.set(keyBytes);
    for (let i = 0; i < 64; i++) {
      inner[i] ^= 0x36;
      outer[i] ^= 0x5c;
    }
    const text = encoder.encode(message);
    const first = new Uint8Array(64 + text.length);
    first.set(inner);
    first.set(text, 64);
    const second = new Uint8Array(64 + 32);
    second.set(outer);
    second.set(sha256(first), 64);
    return Array.from(sha256(second), (byte) => byte.toString(16).padStart(2, "0")).join("");
  }

  // The token has done its work in the address: drop it from the address bar.
  addEventListener("load", () => {
    if (!new URLSearchParams(location.search).has("t")) return;
    history.replaceState(history.state, "", location.pathname + location.hash);
  });
})();
