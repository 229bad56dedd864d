"""The test pages' web server: serves tests/pages on 127.0.0.1 at a port the
system picks and prints that port on its first line. A path under
/status/NNN/ answers the file after it with the status NNN.

Two routes for downloads: /download/NAME answers DOWNLOAD_BYTES as an
attachment named NAME; /trickle/NAME announces TRICKLE_LENGTH bytes as an
attachment and sends one every 100 ms, 20 in all (2 s), then closes the
connection with the rest unsent.

/elements/N.html answers a page of N elements (at most 100,000) with
Cache-Control: no-store, as most signed-in sites answer; its query is
ignored, so every address is new to the browser's history."""
import http.server
import os
import re
import sys
import time

DOWNLOAD_BYTES = b"zor download bytes\n"
TRICKLE_LENGTH = 1000


class Pages(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=os.path.dirname(os.path.abspath(__file__)), **kwargs)

    def do_GET(self):
        elements = re.match(r"^/elements/(\d{1,6})\.html(\?.*)?$", self.path)
        if elements and int(elements.group(1)) <= 100000:
            return self.send_elements(int(elements.group(1)))
        match = re.match(r"^/(download|trickle)/([A-Za-z0-9._-]{1,64})$", self.path)
        if not match:
            return super().do_GET()
        trickle = match.group(1) == "trickle"
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Disposition", 'attachment; filename="%s"' % match.group(2))
        self.send_header("Content-Length", str(TRICKLE_LENGTH if trickle else len(DOWNLOAD_BYTES)))
        self.end_headers()
        if not trickle:
            self.wfile.write(DOWNLOAD_BYTES)
            return
        self.close_connection = True
        try:
            for _ in range(20):
                self.wfile.write(b"x")
                self.wfile.flush()
                time.sleep(0.1)
        except OSError:
            pass

    def send_elements(self, count):
        rows = "".join(
            '<li><a href="#r%d">Row %d</a> <span class="n">%d</span></li>' % (i, i, i) for i in range(count // 3)
        )
        rest = "".join("<p>Text %d</p>" % i for i in range(count - 3 * (count // 3)))
        body = ("<!doctype html><title>Elements</title><ul>%s</ul>%s" % (rows, rest)).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_response(self, code, message=None):
        match = re.match(r"^/status/(\d{3})/", self.path)
        if match and code == 200:
            code = int(match.group(1))
        super().send_response(code, message)

    def translate_path(self, path):
        return super().translate_path(re.sub(r"^/status/\d{3}/", "/", path))

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Pages)
print(server.server_address[1], flush=True)
sys.stdout.close()
server.serve_forever()
