#!/usr/bin/env python3
"""The agent's stream listener and websocket handshakes against Python's
`websockets` client and raw sockets.

  check_ws_handshakes.py AGENT_RFB_SERVER RFB_WS_RELAY [ZOR [VNCCLIENT_PEER]]

Against the test harness's listener (the agent's own stream listener over a
small simulated desktop, which the harness can pause):
  * routes: "/events" opens the events stream (its first message a JSON
    object); "/Events", "/events/" and "/audio" the screen stream (its first
    message the RFB version);
  * subprotocols: an offer of "binary, events" on "/events" gets "events";
    "Events" alone gets none and the stream still opens; no offer on
    "/audio/mic" still upgrades;
  * Sec-WebSocket-Version 8: no bytes, the connection dropped;
  * the token gate: none, a wrong one or one in the query → 401; the header
    or the "bearer." item → served, the item never echoed; a plain HTTP
    request on the stream port is never routed;
  * paused: the three audio paths answer exactly the 423 bytes and
    "websocket: " is logged, while "/events" and "/" still open.
Against the program when it is named (`zor --listen 0 --streams 0`, the
demo desktop): the
events and screen routes, vncsnapshot through the relay taking a picture
close to the agent's own screenshot of the same screen, a libvncclient
viewer's click making the topmost window active, and a viewer that follows
the window the agent looked at until its app is killed, then the screen.
Exits 77 (skipped) when `websockets` or vncsnapshot is missing.
"""
import asyncio
import base64
import io
import json
import math
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

try:
    import websockets
except ImportError:
    print("SKIP: Python's websockets is missing (scripts/setup.sh installs python3-websockets)")
    sys.exit(77)
from PIL import Image, ImageChops, ImageStat

TOKEN = "ws-table-token-91ab"
GUARD = 30
# The demo desktop's drawing app (what launch_app starts and kill_app may end).
SKETCH = "C:\\Program Files\\Sketch\\sketch.exe"
PAUSED = b"HTTP/1.1 423 Locked\r\n\r\nthe person has paused Vorn on this computer"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)
    return ok


class Child:
    def __init__(self, argv, env=None):
        self.log = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log, env=env)
        self.pending = b""

    def line(self):
        # Read by hand: a buffered reader would hold lines select() cannot see.
        deadline = time.monotonic() + GUARD
        while b"\n" not in self.pending:
            ready, _, _ = select.select([self.proc.stdout], [], [], max(0, deadline - time.monotonic()))
            chunk = os.read(self.proc.stdout.fileno(), 65536) if ready else b""
            if not chunk:
                raise SystemExit("FAIL: no answer from %s within %d s" % (self.proc.args[0], GUARD))
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode()

    def ask(self, command):
        self.proc.stdin.write((command + "\n").encode())
        self.proc.stdin.flush()
        return self.line()

    def logged(self):
        self.log.seek(0)
        return self.log.read().decode("utf-8", "replace")

    def close(self):
        if self.proc.stdin:
            self.proc.stdin.close()
        self.proc.terminate()
        try:
            self.proc.wait(timeout=GUARD)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def raw(port, path, headers, token=TOKEN, version="13"):
    """An upgrade by hand; answers everything the server sent until it
    closed or went quiet for a second."""
    lines = ["GET %s HTTP/1.1" % path, "Host: 127.0.0.1", "Upgrade: websocket", "Connection: Upgrade",
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Version: " + version]
    if token:
        lines.append("Authorization: Bearer " + token)
    with socket.create_connection(("127.0.0.1", port), timeout=GUARD) as s:
        s.sendall(("\r\n".join(lines + headers) + "\r\n\r\n").encode())
        got = b""
        s.settimeout(1.0)
        while True:
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                return got, False
            except ConnectionResetError:
                return got, True
            if not chunk:
                return got, True
            got += chunk


async def first_message(port, path, subprotocols=None, token=TOKEN, bearer_item=False):
    headers = {} if bearer_item else {"Authorization": "Bearer " + token}
    offers = list(subprotocols or [])
    if bearer_item:
        offers.append("bearer." + token)
    async with websockets.connect("ws://127.0.0.1:%d%s" % (port, path), extra_headers=headers,
                                  subprotocols=offers or None, open_timeout=GUARD, max_size=None,
                                  compression=None) as ws:
        chosen = ws.subprotocol
        response_headers = dict(ws.response_headers)
        try:
            message = await asyncio.wait_for(ws.recv(), GUARD)
        except websockets.ConnectionClosed as closed:
            message = ("closed", closed.code, closed.reason)
        return chosen, message, response_headers


def kind(message):
    if isinstance(message, bytes) and message.startswith(b"RFB 003.008\n"):
        return "screen"
    if isinstance(message, str) and message.startswith("{"):
        return "events"
    return repr(message)[:120]


def check_routes(port, what):
    for path, expected in [("/events", "events"), ("/Events", "screen"), ("/events/", "screen"),
                           ("/audio", "screen"), ("/", "screen")]:
        _, message, _ = asyncio.run(first_message(port, path))
        check(kind(message) == expected, "%s: %s opened %s, not the %s stream" % (what, path, kind(message), expected))


def check_subprotocols(port):
    chosen, message, _ = asyncio.run(first_message(port, "/events", ["binary", "events"]))
    check(chosen == "events" and kind(message) == "events", "offer binary, events: %r %s" % (chosen, kind(message)))
    chosen, message, _ = asyncio.run(first_message(port, "/events", ["Events"]))
    check(chosen is None and kind(message) == "events", "offer Events: %r %s" % (chosen, kind(message)))
    chosen, message, _ = asyncio.run(first_message(port, "/audio/mic"))
    check(chosen is None, "no offer on /audio/mic: %r" % chosen)
    chosen, message, headers = asyncio.run(first_message(port, "/events", ["events"], bearer_item=True))
    check(chosen == "events" and "bearer." not in json.dumps(headers),
          "the bearer item: chosen %r, response headers %r" % (chosen, headers))
    got, dropped = raw(port, "/events", [], version="8")
    check(got == b"" and dropped, "Sec-WebSocket-Version 8: %r, dropped %s" % (got[:80], dropped))


def check_token_gate(port):
    for label, token, path in [("no token", None, "/events"), ("a wrong token", "wrong", "/events"),
                               ("the token in the query", None, "/events?token=" + TOKEN)]:
        got, _ = raw(port, path, [], token=token)
        check(got.startswith(b"HTTP/1.1 401 "), "%s: %r" % (label, got[:80]))
    got, _ = raw(port, "/events", [])
    check(got.startswith(b"HTTP/1.1 101 "), "the token header: %r" % got[:80])
    # A plain request with the token is not an upgrade: never routed.
    with socket.create_connection(("127.0.0.1", port), timeout=GUARD) as s:
        s.sendall(("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer %s\r\n\r\n" % TOKEN).encode())
        s.settimeout(2.0)
        try:
            got = s.recv(4096)
        except (socket.timeout, ConnectionResetError):
            got = b""
    check(not got.startswith(b"HTTP/1.1 200"), "a plain GET /health on the stream port was answered %r" % got[:80])


def check_paused(harness, port):
    check(harness.ask("pause") == "ok", "pause")
    for path in ["/audio/speakers", "/audio/mic", "/audio/capture?from=room"]:
        got, dropped = raw(port, path, [])
        check(got == PAUSED and dropped, "paused %s: %r" % (path, got[:120]))
    check("websocket: " in harness.logged(), "paused: nothing logged as 'websocket: …'")
    for path, expected in [("/events", "events"), ("/", "screen")]:
        _, message, _ = asyncio.run(first_message(port, path))
        check(kind(message) == expected, "paused %s: %s" % (path, kind(message)))
    check(harness.ask("resume") == "ok", "resume")


def psnr(a, b):
    stat = ImageStat.Stat(ImageChops.difference(a.convert("RGB"), b.convert("RGB")))
    mse = sum(r * r for r in stat.rms) / 3
    return float("inf") if mse == 0 else 10 * math.log10(255 * 255 / mse)


def agent_get(base, token, path):
    request = urllib.request.Request(base + path, headers={"Authorization": "Bearer " + token})
    with urllib.request.urlopen(request, timeout=GUARD) as answer:
        return json.load(answer)


def check_program_click(base, token, peer_path, tcp_port):
    """A libvncclient viewer clicks the topmost window of the demo desktop,
    which the agent's window list then shows active."""
    windows = [w for w in agent_get(base, token, "/windows")["windows"] if not w["hidden"]]
    target = windows[0]
    if not check(not target["active"], "the demo's topmost window is active already: %s" % target["name"]):
        return
    peer = Child([peer_path, str(tcp_port), "tight", "5"])
    try:
        ready = peer.line()
        check(ready == "ready 1920 1080", "libvncclient on the program: %s" % ready)
        peer.ask("click %d %d" % (target["x"] + target["width"] // 2, target["y"] + target["height"] // 2))
        deadline = time.monotonic() + GUARD
        while time.monotonic() < deadline:
            now = {w["id"]: w for w in agent_get(base, token, "/windows")["windows"]}
            if now[target["id"]]["active"]:
                print("libvncclient clicked %s on the program's demo desktop: now active" % target["name"])
                return
            time.sleep(0.05)
        check(False, "the click on %s never made it active" % target["name"])
    finally:
        peer.close()


def mcp_call(base, token, name, arguments):
    message = {"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {"name": name, "arguments": arguments}}
    request = urllib.request.Request(base + "/mcp", data=json.dumps({"message": message}).encode(), method="POST",
                                     headers={"Authorization": "Bearer " + token,
                                              "Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=GUARD) as answer:
        return json.load(answer)["result"]


def check_followed_window_closes(base, token, tcp_port, folder):
    """The screen viewer follows the window the agent last looked at (a
    picture of it); once that window's app is killed, a viewer that
    connects gets the whole screen instead of a refusal."""
    launched = mcp_call(base, token, "launch_app", {"path": SKETCH})
    windows = launched.get("structuredContent", {}).get("windows") or []
    if not check(not launched.get("isError") and windows, "launch_app of Sketch: %s" % launched):
        return
    window = {"window_id": windows[0]["window_id"], "pid": launched["structuredContent"]["pid"]}
    request = urllib.request.Request(base + "/screen/screenshot", data=json.dumps({"window": str(window["window_id"])}).encode(),
                                     method="POST", headers={"Authorization": "Bearer " + token,
                                                             "Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=GUARD) as answer:
        json.load(answer)
    before = os.path.join(folder, "following.jpg")
    run = subprocess.run(["vncsnapshot", "-quiet", "-nocursor", "-encodings", "raw", "-nojpeg",
                          "127.0.0.1::%d" % tcp_port, before], capture_output=True, text=True, timeout=GUARD)
    # While it is open, a viewer sees that window alone (Sketch opens at 800 x 600).
    if not check(run.returncode == 0 and Image.open(before).size == (800, 600),
                 "vncsnapshot while the viewer follows Sketch: %s" % run.stderr.strip()):
        return
    killed = mcp_call(base, token, "kill_app", {"pid": window["pid"]})
    if not check(not killed.get("isError"), "kill_app of Sketch: %s" % killed):
        return
    out = os.path.join(folder, "after-close.jpg")
    run = subprocess.run(["vncsnapshot", "-quiet", "-nocursor", "-encodings", "raw", "-nojpeg",
                          "127.0.0.1::%d" % tcp_port, out], capture_output=True, text=True, timeout=GUARD)
    if check(run.returncode == 0, "vncsnapshot after the followed window closed: %s" % run.stderr.strip()):
        size = Image.open(out).size
        check(size == (1920, 1080), "the viewer after the followed window closed: %s" % (size,))
        print("a viewer followed Sketch's window (800 x 600); after kill_app, a new one got the whole screen: %s"
              % (size,))


def check_program(program, relay_path, folder, peer_path=""):
    home = os.path.join(folder, "home")
    os.mkdir(home)
    env = dict(os.environ, HOME=home)
    for name in ["ZOR_DRIVER_POLICY_FILE", "ZOR_DRIVER_MANAGED_POLICY_FILE", "ZOR_DRIVER_FAST_PATH"]:
        env.pop(name, None)
    zor = Child([program, "--listen", "0", "--streams", "0"], env=env)
    relay = None
    try:
        token = base = streams = None
        deadline = time.monotonic() + GUARD
        while streams is None and time.monotonic() < deadline:
            line = zor.line()
            if line.startswith("The device agent serves "):
                base = line.split()[4].rsplit("/mcp", 1)[0]
            elif line.startswith("Bearer token: "):
                token = line.split(": ", 1)[1]
            elif line.startswith("Its screen, events and audio websockets: ws://127.0.0.1:"):
                streams = int(line.split("ws://127.0.0.1:", 1)[1].split("/", 1)[0])
        if not (token and base and streams):
            raise SystemExit("FAIL: the program printed no address, token or streams port")
        for path, expected in [("/events", "events"), ("/", "screen")]:
            _, message, _ = asyncio.run(first_message(streams, path, token=token))
            check(kind(message) == expected, "program %s: %s" % (path, kind(message)))
        got, _ = raw(streams, "/events", [], token=None)
        check(got.startswith(b"HTTP/1.1 401 "), "program without the token: %r" % got[:80])

        request = urllib.request.Request(base + "/screen/screenshot", data=b"{}", method="POST",
                                         headers={"Authorization": "Bearer " + token,
                                                  "Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=GUARD) as answer:
            shot = json.load(answer)
        screen = Image.open(io.BytesIO(base64.b64decode(shot["data"], validate=True))).convert("RGB")
        relay = Child([relay_path, str(streams), token])
        tcp_port = int(relay.line().split()[1])
        out = os.path.join(folder, "program-raw.jpg")
        run = subprocess.run(["vncsnapshot", "-quiet", "-nocursor", "-quality", "100", "-encodings", "raw",
                              "-nojpeg", "127.0.0.1::%d" % tcp_port, out], capture_output=True, text=True,
                             timeout=GUARD)
        if check(run.returncode == 0, "vncsnapshot of the program: %s" % run.stderr.strip()):
            snapshot = Image.open(out)
            value = psnr(snapshot, screen) if snapshot.size == screen.size else 0
            print("vncsnapshot of the program's demo desktop: %s, PSNR %.1f dB beside its screenshot" %
                  (snapshot.size, value))
            check(snapshot.size == (1920, 1080) and value >= 35, "the program's snapshot: %s %.1f dB" %
                  (snapshot.size, value))
        if peer_path:
            check_program_click(base, token, peer_path, tcp_port)
        check_followed_window_closes(base, token, tcp_port, folder)
    finally:
        if relay:
            relay.close()
        zor.close()


def main():
    server_path, relay_path = sys.argv[1:3]
    program = sys.argv[3] if len(sys.argv) > 3 else ""
    peer = sys.argv[4] if len(sys.argv) > 4 else ""
    if not shutil.which("vncsnapshot"):
        print("SKIP: vncsnapshot is missing (scripts/setup.sh installs it)")
        sys.exit(77)
    harness = Child([server_path, "--token", TOKEN, "--listener"])
    try:
        port = int(harness.line().split()[1])
        check_routes(port, "harness")
        check_subprotocols(port)
        check_token_gate(port)
        check_paused(harness, port)
    finally:
        harness.close()
    if program:
        with tempfile.TemporaryDirectory(prefix="ws-table-") as folder:
            check_program(program, relay_path, folder, peer)
    if failures:
        print("%d failed" % len(failures))
        sys.exit(1)
    print("OK")


if __name__ == "__main__":
    main()
