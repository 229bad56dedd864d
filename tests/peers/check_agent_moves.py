"""The device agent's file view, push, pull and remove against Python, PIL,
openssl and curl, through the real agent on a test home folder:

  check_agent_moves.py <agent_files_server> <fixture> <curl>

- View: every picture answer decoded by PIL (a 2,000 x 1,000 PNG shrinks to
  1568 x 784, 1,000 x 500 keeps its size, transparent areas come out white).
- Push and pull against a Python storage server on 127.0.0.1, over http and
  over https with a test authority made by openssl here: content-length and
  the caller's string headers in order; a 150 MB sparse file refused without
  connecting; a 500 and a 404; exactly 100,000,000 bytes pulled, one more
  refused with no file left; missing folders made; a redirect not followed;
  two pulls to one path leave one whole file; a 90 MB push and pull keep the
  agent's memory bounded.
- The storage link rules per storage host state; a round trip view, push,
  pull, read back byte for byte; a path outside the owner's folders refused
  before any handler.
"""
import base64
import hashlib
import http.server
import io
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading

from PIL import Image

server_path, fixture, curl = sys.argv[1:4]
GUARD = 120  # seconds: a guard against hangs, not a timing check
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


class Storage(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    stored = {}
    requests = []

    def log_message(self, *args):
        pass

    def do_PUT(self):
        Storage.requests.append(("PUT", self.path, list(self.headers.items())))
        length = int(self.headers.get("content-length", "0"))
        digest = hashlib.sha256()
        left = length
        while left:
            chunk = self.rfile.read(min(left, 1 << 20))
            if not chunk:
                break
            digest.update(chunk)
            if self.path.startswith("/keep/"):
                Storage.stored.setdefault(self.path[6:], bytearray()).extend(chunk)
            left -= len(chunk)
        Storage.stored["sha:" + self.path] = digest.hexdigest()
        status = 500 if self.path == "/fail" else 200
        self.send_response(status)
        self.send_header("content-length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def do_GET(self):
        Storage.requests.append(("GET", self.path, list(self.headers.items())))
        if self.path == "/redirect":
            self.send_response(302)
            self.send_header("location", "/bytes/10")
            self.send_header("content-length", "0")
            self.end_headers()
            return
        if self.path.startswith("/keep/"):
            body = bytes(Storage.stored.get(self.path[6:], b""))
            self.send_response(200)
            self.send_header("content-length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if not self.path.startswith("/bytes/"):
            self.send_response(404)
            self.send_header("content-length", "0")
            self.end_headers()
            return
        size, _, fill = self.path[7:].partition("/")
        size = int(size)
        block = (fill.encode() or b"x") * 65536
        self.send_response(200)
        self.send_header("content-length", str(size))
        self.end_headers()
        left = size
        while left:
            piece = block[:min(left, len(block))]
            self.wfile.write(piece)
            left -= len(piece)


def serve(context=None):
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Storage)
    if context:
        httpd.socket = context.wrap_socket(httpd.socket, server_side=True)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    return httpd, httpd.server_address[1]


def start(home, *options):
    agent = subprocess.Popen([server_path, fixture, home, *options], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    port, token = agent.stdout.readline().decode().split()
    return agent, f"http://127.0.0.1:{port}", token


def stop(agent):
    agent.stdin.close()
    agent.wait(timeout=GUARD)


def post(base, token, path, body):
    result = subprocess.run([curl, "--silent", "--max-time", str(GUARD), "-w", "\n%{http_code}", "-X", "POST",
                             "-H", f"Authorization: Bearer {token}", "-H", "Content-Type: application/json",
                             "--data-binary", json.dumps(body), f"{base}{path}"], capture_output=True,
                            timeout=GUARD * 2)
    body_bytes, _, status = result.stdout.rpartition(b"\n")
    return int(status or b"0"), json.loads(body_bytes) if body_bytes else None


def peak_memory(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return 0


def sparse(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


with tempfile.TemporaryDirectory() as scratch:
    home = os.path.realpath(os.path.join(scratch, "home"))
    os.makedirs(home)
    certs = os.path.join(scratch, "certs")
    os.makedirs(certs)

    # A test authority and a certificate for 127.0.0.1 and localhost.
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=certs, timeout=GUARD)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=agent test authority")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=localhost")
    with open(os.path.join(certs, "ext.cnf"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(certs, "server.pem"), os.path.join(certs, "server.key"))

    plain, plain_port = serve()
    secure, secure_port = serve(context)
    http_base = f"http://127.0.0.1:{plain_port}"
    https_base = f"https://127.0.0.1:{secure_port}"
    authority = os.path.join(certs, "ca.pem")

    # Pictures, texts and files of the test home folder.
    Image.new("RGB", (2000, 1000), (200, 30, 30)).save(os.path.join(home, "wide.png"))
    Image.new("RGB", (1000, 500), (30, 200, 30)).save(os.path.join(home, "small.png"))
    clear = Image.new("RGBA", (40, 20), (0, 0, 0, 0))
    clear.paste((0, 0, 255, 255), (0, 0, 20, 20))
    clear.save(os.path.join(home, "clear.png"))
    with open(os.path.join(home, "note.txt"), "wb") as f:
        f.write("a note to move, é\n".encode() * 1000)

    agent, base, token = start(home, "--storage=any", f"--authority={authority}")
    try:
        for name, size in (("wide.png", (1568, 784)), ("small.png", (1000, 500)), ("clear.png", (40, 20))):
            status, answer = post(base, token, "/files/view", {"path": name})
            ok = check(status == 200 and answer.get("as") == "picture" and answer.get("mediaType") == "image/png"
                       and list(answer)[:5] == ["path", "name", "mediaType", "bytes", "as"], f"view {name}: {status}")
            if ok:
                picture = Image.open(io.BytesIO(base64.b64decode(answer["data"])))
                check(picture.format == "JPEG" and picture.size == size, f"view {name}: {picture.format} {picture.size}")
                if name == "clear.png":
                    r, g, b = picture.convert("RGB").getpixel((30, 10))
                    check(min(r, g, b) >= 245, f"the transparent half is not white: {(r, g, b)}")
                    r, g, b = picture.convert("RGB").getpixel((5, 10))
                    check(b >= 200 and r <= 40, f"the opaque half changed: {(r, g, b)}")

        # Push: content-length and the caller's headers in order.
        Storage.requests.clear()
        status, answer = post(base, token, "/files/push", {
            "path": "note.txt", "url": f"{http_base}/keep/note",
            "headers": {"x-first": "1", "x-skipped": 5, "X-Second": "two", "x-null": None}})
        check(status == 200 and answer == {"path": f"{home}/note.txt", "bytes": 19000}, f"push: {status} {answer}")
        sent = [(k.lower(), v) for k, v in Storage.requests[-1][2]] if Storage.requests else []
        names = [k for k, _ in sent]
        check(("content-length", "19000") in sent, f"push headers: {sent}")
        check([n for n in names if n.startswith("x-")] == ["x-first", "x-second"], f"caller headers: {names}")
        check(bytes(Storage.stored.get("note", b"")) == open(os.path.join(home, "note.txt"), "rb").read(),
              "the pushed bytes differ")
        status, answer = post(base, token, "/files/push", {"path": "note.txt", "url": f"{http_base}/x",
                                                             "headers": ["not", "an", "object"]})
        check(status == 200, f"a push with non-object headers: {status} {answer}")
        status, answer = post(base, token, "/files/push", {"path": "note.txt", "url": f"{http_base}/fail"})
        check(status == 500 and answer["error"].startswith("PushError: the shop's storage didn't take it: "),
              f"push to a 500: {status} {answer}")
        sparse(os.path.join(home, "huge.bin"), 150_000_000)
        before = len(Storage.requests)
        status, answer = post(base, token, "/files/push", {"path": "huge.bin", "url": f"{http_base}/x"})
        check(status == 400 and answer == {"error": f"{home}/huge.bin is 150 MB; files over 100 MB stay on the computer"}
              and len(Storage.requests) == before, f"push of 150 MB: {status} {answer}")

        # Pull: the limit, folders, a redirect, a 404, over https too.
        status, answer = post(base, token, "/files/pull", {"path": "in/deep/exact.bin",
                                                             "url": f"{http_base}/bytes/100000000"})
        check(status == 200 and answer == {"path": f"{home}/in/deep/exact.bin", "bytes": 100_000_000},
              f"pull of exactly 100,000,000: {status} {answer}")
        check(os.path.getsize(os.path.join(home, "in/deep/exact.bin")) == 100_000_000, "the pulled file's size")
        os.remove(os.path.join(home, "in/deep/exact.bin"))
        status, answer = post(base, token, "/files/pull", {"path": "in/over.bin", "url": f"{http_base}/bytes/100000001"})
        check(status == 400 and answer == {"error": "it's over 100 MB"}, f"pull of one byte more: {status} {answer}")
        check(sorted(os.listdir(os.path.join(home, "in"))) == ["deep"] and os.listdir(os.path.join(home, "in/deep")) == [],
              f"a refused pull left {os.listdir(os.path.join(home, 'in'))}")
        status, answer = post(base, token, "/files/pull", {"path": "r.bin", "url": f"{http_base}/redirect"})
        check(status == 500 and answer["error"].startswith("PullError: the shop's storage: ")
              and not os.path.exists(os.path.join(home, "r.bin")), f"a redirect: {status} {answer}")
        status, answer = post(base, token, "/files/pull", {"path": "m.bin", "url": f"{http_base}/missing"})
        check(status == 500 and answer["error"].startswith("PullError: the shop's storage: ")
              and not os.path.exists(os.path.join(home, "m.bin")), f"a 404: {status} {answer}")
        status, answer = post(base, token, "/files/pull", {"path": "tls.bin", "url": f"{https_base}/bytes/5/q"})
        check(status == 200 and open(os.path.join(home, "tls.bin"), "rb").read() == b"qqqqq", f"https pull: {status} {answer}")
        status, answer = post(base, token, "/files/push", {"path": "tls.bin", "url": f"{https_base}/keep/tls"})
        check(status == 200 and bytes(Storage.stored.get("tls", b"")) == b"qqqqq", f"https push: {status} {answer}")

        # Two pulls to one path at once: one whole file of one of them.
        results = []
        pulls = [threading.Thread(target=lambda fill: results.append(post(base, token, "/files/pull", {
            "path": "both.bin", "url": f"{http_base}/bytes/20000000/{fill}"})), args=(fill,)) for fill in "AB"]
        for pull in pulls:
            pull.start()
        for pull in pulls:
            pull.join(GUARD)
        check([s for s, _ in results] == [200, 200], f"two pulls: {results}")
        both = open(os.path.join(home, "both.bin"), "rb").read()
        check(both in (b"A" * 20_000_000, b"B" * 20_000_000), "two pulls mixed their bytes")
        check([n for n in os.listdir(home) if n.endswith(".vorn-part")] == [], "a part file was left")

        # A 90 MB push and pull keep the agent's memory bounded.
        sparse(os.path.join(home, "ninety.bin"), 90_000_000)
        start_peak = peak_memory(agent.pid)
        status, _ = post(base, token, "/files/push", {"path": "ninety.bin", "url": f"{http_base}/x"})
        check(status == 200, f"the 90 MB push: {status}")
        status, _ = post(base, token, "/files/pull", {"path": "ninety2.bin", "url": f"{http_base}/bytes/90000000"})
        check(status == 200, f"the 90 MB pull: {status}")
        grown = peak_memory(agent.pid) - start_peak
        check(grown < 24 * 1024 * 1024, f"a 90 MB push and pull grew the agent's peak memory by {grown} bytes")

        # The round trip: viewed, pushed, pulled back, read back.
        status, answer = post(base, token, "/files/view", {"path": "note.txt"})
        check(status == 200 and answer["as"] == "text" and answer["text"].startswith("a note to move"), f"view text: {status}")
        post(base, token, "/files/push", {"path": "note.txt", "url": f"{http_base}/keep/round"})
        status, answer = post(base, token, "/files/pull", {"path": "back/note.txt", "url": f"{http_base}/keep/round"})
        check(status == 200, f"pull back: {status} {answer}")
        status, answer = post(base, token, "/files/read", {"path": "back/note.txt"})
        check(status == 200 and answer["content"].encode() == open(os.path.join(home, "note.txt"), "rb").read(),
              "the file pulled back differs")
        status, answer = post(base, token, "/files/remove", {"path": "back/note.txt"})
        check(status == 200 and answer == {"path": f"{home}/back/note.txt", "removed": True}, f"remove: {status} {answer}")
        status, answer = post(base, token, "/files/remove", {"path": "back"})
        check(status == 400 and answer == {"error": f"{home}/back is a folder, which mv leaves where it is"},
              f"remove of a folder: {status} {answer}")
        status, answer = post(base, token, "/files/pull", {"path": "x.bin", "url": "http://localhost:1/x"})
        check(status == 400 and answer == {"error": "url: a link to the shop's storage"}, f"http localhost: {status}")
    finally:
        stop(agent)

    # The storage host's states.
    link_cases = [
        ([], f"{https_base}/bytes/3", 400),
        (["--storage="], f"{https_base}/bytes/3", 400),
        ([f"--storage=LocalHost:{secure_port}"], f"https://localhost:{secure_port}/bytes/3", 200),
        ([f"--storage=localhost:{secure_port}"], f"https://user@localhost:{secure_port}/bytes/3", 400),
        ([f"--storage=127.0.0.1:{plain_port}"], f"{http_base}/bytes/3", 400),
    ]
    for options, url, expected in link_cases:
        agent, base, token = start(home, *options, f"--authority={authority}")
        try:
            status, answer = post(base, token, "/files/pull", {"path": "link.bin", "url": url})
            check(status == expected, f"{options} {url}: {status} {answer}")
            if expected == 400:
                check(answer == {"error": "url: a link to the shop's storage"}, f"{options} {url}: {answer}")
        finally:
            stop(agent)

    # Without the test authority the https server is not trusted.
    agent, base, token = start(home, "--storage=any")
    try:
        status, answer = post(base, token, "/files/pull", {"path": "t.bin", "url": f"{https_base}/bytes/3"})
        check(status == 500 and answer["error"].startswith("PullError"), f"an unknown authority: {status} {answer}")
    finally:
        stop(agent)

    # The owner's folders: a path outside is refused before any handler.
    os.makedirs(os.path.join(home, "shared"), exist_ok=True)
    agent, base, token = start(home, "--storage=any", os.path.join(home, "shared"))
    try:
        before = len(Storage.requests)
        status, answer = post(base, token, "/files/push", {"path": "note.txt", "url": f"{http_base}/x"})
        check(status == 403 and answer["error"].startswith("Vorn may only use this folder on this computer: ~/shared")
              and len(Storage.requests) == before, f"outside the owner's folders: {status} {answer}")
    finally:
        stop(agent)
    plain.shutdown()
    secure.shutdown()

if failures:
    print("\n".join(failures[:20]))
    sys.exit(1)
print("file moves: all checks passed")
