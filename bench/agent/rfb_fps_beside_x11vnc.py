#!/usr/bin/env python3
"""Updates a second of the screen stream beside x11vnc on Xvfb.

  rfb_fps_beside_x11vnc.py AGENT_RFB_SERVER RFB_WS_RELAY VNCCLIENT_PEER [SECONDS]

(the bench preset builds the three as build/bench/bench/bench_agent_rfb_server,
bench_rfb_ws_relay and bench_rfb_vncclient_peer)

The same scripted change on both: on a 1920 x 1080 screen, a 560 x 340
window with a marker frame moves 8 pixels every 33 ms. Ours is the
websocket harness over the simulated desktop (moved through its "move"
command), reached through the TCP relay; x11vnc serves Xvfb, whose
framebuffer (Xvfb -fbdir) gets the same pictures the simulated desktop
composes, written row by row. The viewer on both is the libvncclient peer
asking Tight with JPEG quality level 5; it counts FramebufferUpdates for
SECONDS (default 10), the library asking for the next incremental one after
each.
"""
import mmap
import os
import select
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

from PIL import Image

TOKEN = "bench-token"
WIDTH, HEIGHT = 1920, 1080
STEP_S = 0.033


class Process:
    def __init__(self, argv):
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1,
                                     env=env, stderr=subprocess.DEVNULL)
        self.lock = threading.Lock()

    def line(self, timeout=60):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        if not ready:
            sys.exit("%s gave no answer" % self.proc.args[0])
        return self.proc.stdout.readline().strip()

    def ask(self, command, timeout=60):
        with self.lock:
            self.proc.stdin.write(command + "\n")
            self.proc.stdin.flush()
            return self.line(timeout)

    def close(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(timeout=10)
        except Exception:
            self.proc.kill()


def positions(count):
    out = []
    x, y, dx = 40, 30, 8
    for _ in range(count):
        out.append((x, y))
        x += dx
        if x + 560 > WIDTH or x < 0:
            dx = -dx
            x += 2 * dx
    return out


def drive(step, stop):
    """Calls step(i) every STEP_S seconds until stop is set."""
    i = 0
    next_at = time.monotonic()
    while not stop.is_set():
        step(i)
        i += 1
        next_at += STEP_S
        delay = next_at - time.monotonic()
        if delay > 0:
            time.sleep(delay)


def count_updates(peer_path, port, seconds, step):
    peer = Process([peer_path, port, "tight", "5"])
    ready = peer.line()
    if not ready.startswith("ready"):
        sys.exit("peer: " + ready)
    stop = threading.Event()
    driver = threading.Thread(target=drive, args=(step, stop))
    driver.start()
    answer = peer.ask("fps %d" % seconds, timeout=seconds + 60)
    stop.set()
    driver.join()
    peer.close()
    return int(answer.split()[1]) / seconds


def ours(server_path, relay_path, peer_path, seconds, frames):
    server = Process([server_path, "--token", TOKEN, "--size", "%dx%d" % (WIDTH, HEIGHT)])
    ws_port = int(server.line().split()[1])
    relay = Process([relay_path, str(ws_port), TOKEN])
    tcp_port = relay.line().split()[1]
    # The pictures the other side shows: the simulated desktop's own.
    with tempfile.TemporaryDirectory() as folder:
        for i, (x, y) in enumerate(positions(frames)):
            server.ask("move app %d %d %d %d" % (x, y, x + 560, y + 340))
            path = os.path.join(folder, "f.rgb")
            server.ask("screen " + path)
            with open(path, "rb") as f:
                pictures.append(Image.frombytes("RGB", (WIDTH, HEIGHT), f.read()).tobytes("raw", "BGRX"))
    moves = positions(frames)

    def step(i):
        x, y = moves[i % frames]
        server.ask("move app %d %d %d %d" % (x, y, x + 560, y + 340))

    fps = count_updates(peer_path, "127.0.0.1:" + tcp_port, seconds, step)
    relay.close()
    server.close()
    return fps


pictures = []


def x11vnc(peer_path, seconds, frames):
    folder = tempfile.mkdtemp(prefix="rfb-xvfb-")
    display = ":%d" % (90 + os.getpid() % 9)
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "%dx%dx24" % (WIDTH, HEIGHT), "-fbdir", folder,
                             "-nolisten", "tcp"], stderr=subprocess.DEVNULL)
    path = os.path.join(folder, "Xvfb_screen0")
    deadline = time.monotonic() + 20
    while not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.05)
    port = 5900 + 40 + os.getpid() % 50
    vnc = subprocess.Popen(["x11vnc", "-display", display, "-rfbport", str(port), "-localhost", "-nopw", "-forever",
                            "-shared", "-quiet", "-noxdamage"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        with open(path, "r+b") as f:
            fb = mmap.mmap(f.fileno(), 0)
            header = struct.unpack(">25I", fb[:100])
            header_size, bytes_per_line, ncolors = header[0], header[12], header[19]
            offset = header_size + ncolors * 12
            row = WIDTH * 4

            def show(i):
                picture = pictures[i % frames]
                for y in range(HEIGHT):
                    at = offset + y * bytes_per_line
                    fb[at:at + row] = picture[y * row:(y + 1) * row]

            show(0)
            # x11vnc's start: until its port takes connections.
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    break
                except OSError:
                    time.sleep(0.1)
            return count_updates(peer_path, "127.0.0.1:%d" % port, seconds, show)
    finally:
        # x11vnc now and then ignores SIGTERM on its way out (the count was
        # taken by then): it is killed after 5 s instead of waited for.
        for process in (vnc, xvfb):
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def main():
    server_path, relay_path, peer_path = sys.argv[1:4]
    seconds = int(sys.argv[4]) if len(sys.argv) > 4 else 10
    frames = 60
    with open("/proc/loadavg") as f:
        print("load before: " + f.read().strip())
    ours_fps = ours(server_path, relay_path, peer_path, seconds, frames)
    print("ours (websocket via the relay): %.1f updates/s" % ours_fps)
    theirs = x11vnc(peer_path, seconds, frames)
    print("x11vnc on Xvfb: %.1f updates/s" % theirs)
    with open("/proc/loadavg") as f:
        print("load after: " + f.read().strip())


if __name__ == "__main__":
    main()
