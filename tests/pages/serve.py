"""The test pages' web server: serves tests/pages on 127.0.0.1 at a port the
system picks and prints that port on its first line. A path under
/status/NNN/ answers the file after it with the status NNN."""
import http.server
import os
import re
import sys


class Pages(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=os.path.dirname(os.path.abspath(__file__)), **kwargs)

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
