#!/usr/bin/env python3
"""The screen stream's remote-framebuffer session against real viewers.

  check_rfb_peers.py AGENT_RFB_SERVER RFB_WS_RELAY VNCCLIENT_PEER CHROMIUM

The harness serves the session for a simulated desktop on a loopback
websocket behind a token; the relay gives TCP-only viewers a port. Checked:
  * the token: an upgrade without it, or with a wrong one, is refused 401;
  * vncsnapshot (Tight with JPEG, and Raw) takes a snapshot close to the
    simulated desktop's composed screen (PSNR);
  * a libvncclient program asking Tight at quality level 5 with the cursor
    and DesktopSize gets the 12 x 19 cursor, a framebuffer close to the
    screen, clicks the button "ok" (its click count moves), types a key
    (the desktop's input log shows it), and follows a resolution change
    with a DesktopSize; asking Raw it gets the screen exactly;
  * noVNC in headless Chromium connects with the token subprotocol and
    renders the screen (a page script reads the canvas back);
  * the same viewers through the agent's own stream listener (its token
    gate and websocket sessions, as the program's --streams serves them),
    with an events stream open beside the screen sessions all along;
  * every viewer takes JPEG rectangles wider than 2048 pixels (a tile row of
    a 2600-pixel-wide screen merged into one).
Exits 77 (skipped) when a viewer program is missing.
"""
import base64
import http.server
import math
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

from PIL import Image, ImageChops, ImageStat

TOKEN = "peer-token-5f1c"
GUARD = 30  # seconds any one step may take


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


class Process:
    """A child answering one line per command on its standard output."""

    def __init__(self, argv):
        # libvncclient keeps what it allocates until the process ends.
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1,
                                     env=env)

    def line(self):
        ready, _, _ = select.select([self.proc.stdout], [], [], GUARD)
        if not ready:
            fail("%s gave no answer in %d s" % (self.proc.args[0], GUARD))
        text = self.proc.stdout.readline()
        if not text:
            fail("%s ended (%s)" % (self.proc.args[0], self.proc.poll()))
        return text.strip()

    def ask(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        return self.line()

    def close(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def psnr(a, b):
    if a.size != b.size:
        fail("sizes differ: %s and %s" % (a.size, b.size))
    stat = ImageStat.Stat(ImageChops.difference(a.convert("RGB"), b.convert("RGB")))
    mse = sum(r * r for r in stat.rms) / 3
    return float("inf") if mse == 0 else 10 * math.log10(255 * 255 / mse)


class Harness:
    def __init__(self, server_path, relay_path, size=None, listener=False):
        argv = [server_path, "--token", TOKEN] + (["--size", size] if size else []) + (["--listener"] if listener else [])
        self.server = Process(argv)
        self.ws_port = int(self.server.line().split()[1])
        self.relay = Process([relay_path, str(self.ws_port), TOKEN])
        self.tcp_port = int(self.relay.line().split()[1])

    def screen(self, folder, name):
        path = os.path.join(folder, name + ".rgb")
        width, height = map(int, self.server.ask("screen " + path).split())
        with open(path, "rb") as f:
            return Image.frombytes("RGB", (width, height), f.read())

    def close(self):
        self.relay.close()
        self.server.close()


def check_token(harness):
    def upgrade(extra):
        with socket.create_connection(("127.0.0.1", harness.ws_port), timeout=GUARD) as s:
            s.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" + extra +
                       "\r\n").encode())
            return s.recv(200).decode("latin-1").split("\r\n")[0]
    for extra in ["", "Authorization: Bearer wrong\r\n", "Sec-WebSocket-Protocol: bearer.wrong, binary\r\n"]:
        status = upgrade(extra)
        if " 401 " not in status + " ":
            fail("an upgrade with %r was answered %r" % (extra, status))
    status = upgrade("Sec-WebSocket-Protocol: binary, bearer.%s\r\n" % TOKEN)
    if " 101 " not in status + " ":
        fail("the token subprotocol was answered %r" % status)


class EventsStream:
    """An events websocket held open (a raw client: masked frames)."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=GUARD)
        self.sock.sendall(("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                           "Sec-WebSocket-Protocol: events\r\nAuthorization: Bearer %s\r\n\r\n" % TOKEN).encode())
        self.data = b""
        while b"\r\n\r\n" not in self.data:
            self.data += self.recv()
        head, self.data = self.data.split(b"\r\n\r\n", 1)
        if not head.startswith(b"HTTP/1.1 101 ") or b"Sec-WebSocket-Protocol: events\r\n" not in head + b"\r\n":
            fail("events stream: %r" % head[:200])
        opcode, payload = self.frame()
        if opcode != 1 or not payload.startswith(b"{"):
            fail("events stream: first frame %d %r" % (opcode, payload[:100]))

    def recv(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            fail("the events stream ended")
        return chunk

    def frame(self):
        while len(self.data) < 2:
            self.data += self.recv()
        length = self.data[1] & 0x7F
        at = 2
        if length == 126:
            while len(self.data) < 4:
                self.data += self.recv()
            length, at = int.from_bytes(self.data[2:4], "big"), 4
        elif length == 127:
            while len(self.data) < 10:
                self.data += self.recv()
            length, at = int.from_bytes(self.data[2:10], "big"), 10
        while len(self.data) < at + length:
            self.data += self.recv()
        opcode, payload = self.data[0] & 0x0F, self.data[at:at + length]
        self.data = self.data[at + length:]
        return opcode, payload

    def still_open(self):
        # A ping (masked, as a client sends) answered by its pong.
        self.sock.sendall(bytes([0x89, 0x84, 1, 2, 3, 4]) + bytes(b ^ m for b, m in zip(b"live", [1, 2, 3, 4])))
        for _ in range(1000):
            opcode, payload = self.frame()
            if opcode == 8:
                fail("the events stream closed: %r" % payload)
            if opcode == 0xA and payload == b"live":
                return
        fail("the events stream never answered the ping")

    def close(self):
        self.sock.close()


def check_vncsnapshot(harness, folder, tag, min_jpeg, min_raw):
    screen = harness.screen(folder, "snapshot-screen-" + tag)
    for name, options, floor in [("tight", ["-encodings", "tight raw", "-vncQuality", "5"], min_jpeg),
                                 ("raw", ["-encodings", "raw", "-nojpeg"], min_raw)]:
        out = os.path.join(folder, "snapshot-%s-%s.jpg" % (tag, name))
        run = subprocess.run(["vncsnapshot", "-quiet", "-nocursor", "-quality", "100"] + options +
                             ["127.0.0.1::%d" % harness.tcp_port, out], capture_output=True, text=True,
                             timeout=GUARD)
        if run.returncode != 0:
            fail("vncsnapshot %s %s: %s" % (name, tag, run.stderr.strip()))
        value = psnr(Image.open(out), screen)
        print("vncsnapshot %s %s: PSNR %.1f dB" % (tag, name, value))
        if value < floor:
            fail("vncsnapshot %s %s: PSNR %.1f below %.1f" % (tag, name, value, floor))


def frame_of(path, width, height):
    with open(path, "rb") as f:
        return Image.frombytes("RGB", (width, height), f.read())


def until(what, test):
    deadline = time.monotonic() + GUARD
    while time.monotonic() < deadline:
        value = test()
        if value:
            return value
        time.sleep(0.05)
    fail(what)


def check_vncclient(harness, peer_path, folder):
    peer = Process([peer_path, str(harness.tcp_port), "tight", "5"])
    ready = peer.line()
    if ready != "ready 640 400":
        fail("vncclient: %s" % ready)
    screen = harness.screen(folder, "vncclient-screen")
    answer = peer.ask("dump " + os.path.join(folder, "vncclient-1.rgb"))
    value = psnr(frame_of(os.path.join(folder, "vncclient-1.rgb"), 640, 400), screen)
    print("libvncclient tight quality 5: PSNR %.1f dB (%s)" % (value, answer))
    if value < 30:
        fail("libvncclient: PSNR %.1f" % value)
    status = peer.ask("status")
    if not status.startswith("cursor 1 "):
        fail("libvncclient: no 12 x 19 cursor shape: %s" % status)

    # The button "ok" spans (100, 100)-(200, 140).
    peer.ask("click 150 120")
    until("the button saw no click", lambda: harness.server.ask("clicks ok") == "1 0 0")
    peer.ask("key 97")  # 'a'
    def typed():
        import json
        records = json.loads(harness.server.ask("inputs"))
        # A plain character goes in as a Unicode key (KEYEVENTF_UNICODE 4,
        # KEYEVENTF_KEYUP 2), or as its virtual key.
        keys = [(r["vk"] or r["scan"], r["flags"] & 2) for r in records if r["kind"] == "key"]
        return ((0x61, 0) in keys and (0x61, 2) in keys) or ((0x41, 0) in keys and (0x41, 2) in keys)
    until("the key never reached the desktop", typed)

    if harness.server.ask("resize 800 480") != "ok":
        fail("the desktop would not change its resolution")
    size = peer.ask("resized")
    if size != "size 800 480":
        fail("libvncclient after the resolution change: %s" % size)
    screen = harness.screen(folder, "vncclient-screen-2")
    answer = peer.ask("dump " + os.path.join(folder, "vncclient-2.rgb"))
    value = psnr(frame_of(os.path.join(folder, "vncclient-2.rgb"), 800, 480), screen)
    print("libvncclient after DesktopSize 800 x 480: PSNR %.1f dB" % value)
    if value < 30:
        fail("libvncclient after the resize: PSNR %.1f" % value)
    peer.close()

    raw = Process([peer_path, str(harness.tcp_port), "raw", "-1"])
    ready = raw.line()
    if ready != "ready 800 480":
        fail("vncclient raw: %s" % ready)
    raw.ask("dump " + os.path.join(folder, "vncclient-raw.rgb"))
    if frame_of(os.path.join(folder, "vncclient-raw.rgb"), 800, 480).tobytes() != screen.tobytes():
        fail("libvncclient raw: the framebuffer is not the screen")
    print("libvncclient raw: exact")
    raw.close()


def check_wide_vncclient(harness, peer_path, folder):
    peer = Process([peer_path, str(harness.tcp_port), "tight", "5"])
    ready = peer.line()
    if ready != "ready 2600 400":
        fail("vncclient wide: %s" % ready)
    screen = harness.screen(folder, "wide-screen")
    peer.ask("dump " + os.path.join(folder, "wide.rgb"))
    value = psnr(frame_of(os.path.join(folder, "wide.rgb"), 2600, 400), screen)
    print("libvncclient 2600-wide JPEG rows: PSNR %.1f dB" % value)
    if value < 30:
        fail("libvncclient wide: PSNR %.1f" % value)
    peer.close()


PAGE = """<!DOCTYPE html>
<html><body><div id="screen"></div>
<script type="module">
import RFB from "./novnc/core/rfb.js";
const report = (text) => fetch("/result", {method: "POST", body: text});
const rfb = new RFB(document.getElementById("screen"), "ws://127.0.0.1:%(port)d/stream",
                    {wsProtocols: ["binary", "bearer.%(token)s"]});
rfb.qualityLevel = 5;
rfb.addEventListener("disconnect", (e) => report("error disconnected " + JSON.stringify(e.detail)));
rfb.addEventListener("connect", () => {
  const started = Date.now();
  const look = () => {
    const canvas = document.querySelector("#screen canvas");
    const context = canvas.getContext("2d");
    // The application window's fill, away from its frame.
    const probe = context.getImageData(%(probe_x)d, %(probe_y)d, 1, 1).data;
    if (Math.abs(probe[0] - 0x20) + Math.abs(probe[1] - 0x40) + Math.abs(probe[2] - 0x60) < 12) {
      const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
      const rgb = new Uint8Array(canvas.width * canvas.height * 3);
      for (let i = 0, j = 0; i < data.length; i += 4) {
        rgb[j++] = data[i]; rgb[j++] = data[i + 1]; rgb[j++] = data[i + 2];
      }
      let text = "";
      for (let i = 0; i < rgb.length; i += 32768) {
        text += String.fromCharCode.apply(null, rgb.subarray(i, i + 32768));
      }
      report("frame " + canvas.width + " " + canvas.height + " " + btoa(text));
    } else if (Date.now() - started > 20000) {
      report("error the canvas never showed the desktop");
    } else {
      setTimeout(look, 50);
    }
  };
  look();
});
</script></body></html>
"""


def check_novnc(harness, chromium, folder, probe):
    site = os.path.join(folder, "site")
    os.makedirs(site, exist_ok=True)
    if not os.path.exists(os.path.join(site, "novnc")):
        os.symlink("/usr/share/novnc", os.path.join(site, "novnc"))
    with open(os.path.join(site, "index.html"), "w") as f:
        f.write(PAGE % {"port": harness.ws_port, "token": TOKEN, "probe_x": probe[0], "probe_y": probe[1]})
    results = []
    got = threading.Event()

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=site, **kwargs)

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            results.append(self.rfile.read(length).decode("latin-1"))
            self.send_response(204)
            self.end_headers()
            got.set()

        def log_message(self, *args):
            pass

    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    profile = tempfile.mkdtemp(prefix="rfb-chromium-")
    browser = subprocess.Popen([chromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                "--user-data-dir=" + profile,
                                "http://127.0.0.1:%d/index.html" % httpd.server_address[1]],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not got.wait(60):
            fail("noVNC reported nothing within 60 s")
    finally:
        browser.kill()
        browser.wait()
        httpd.shutdown()
        shutil.rmtree(profile, ignore_errors=True)
    result = results[0]
    if not result.startswith("frame "):
        fail("noVNC: " + result[:300])
    _, width, height, data = result.split(" ", 3)
    canvas = Image.frombytes("RGB", (int(width), int(height)), base64.b64decode(data))
    screen = harness.screen(folder, "novnc-screen-%s" % width)
    value = psnr(canvas, screen)
    print("noVNC %s x %s: PSNR %.1f dB" % (width, height, value))
    if value < 30:
        fail("noVNC: PSNR %.1f" % value)


def main():
    server_path, relay_path, peer_path, chromium = sys.argv[1:5]
    missing = [name for name, found in [("vncsnapshot", shutil.which("vncsnapshot")), ("libvncclient", peer_path),
                                        ("chromium", chromium), ("noVNC", os.path.isdir("/usr/share/novnc/core"))]
               if not found]
    if missing:
        print("SKIP: missing " + ", ".join(missing) + " (scripts/setup.sh installs them)")
        sys.exit(77)
    with tempfile.TemporaryDirectory(prefix="rfb-peers-") as folder:
        harness = Harness(server_path, relay_path)
        try:
            check_token(harness)
            check_vncsnapshot(harness, folder, "640", 30, 40)
            check_novnc(harness, chromium, folder, (300, 200))
            check_vncclient(harness, peer_path, folder)
            endings = harness.server.ask("sessions")
            print("sessions: " + endings)
        finally:
            harness.close()
        # A screen 2600 wide whose first tile row is one JPEG rectangle.
        wide = Harness(server_path, relay_path, "2600x400")
        try:
            if wide.server.ask("move app 0 10 2600 390") != "ok":
                fail("could not widen the window")
            check_wide_vncclient(wide, peer_path, folder)
            check_vncsnapshot(wide, folder, "2600", 30, 40)
            check_novnc(wide, chromium, folder, (1300, 200))
        finally:
            wide.close()
        # The agent's own stream listener and sessions, an events stream
        # open beside the screen sessions.
        agent = Harness(server_path, relay_path, listener=True)
        events = None
        try:
            check_token(agent)
            events = EventsStream(agent.ws_port)
            check_vncsnapshot(agent, folder, "listener", 30, 40)
            events.still_open()
            check_novnc(agent, chromium, folder, (300, 200))
            check_vncclient(agent, peer_path, folder)
            events.still_open()
            print("the stream listener: the events stream stayed open beside the screen sessions")
        finally:
            if events:
                events.close()
            agent.close()
    print("OK")


if __name__ == "__main__":
    main()
