"""The device agent's HTTP/1 connection against real clients: curl, Python's
http.client and raw sockets, through the loopback harness.

  check_agent_http.py <agent_loopback_server> <curl>
"""
import email.utils
import http.client
import json
import re
import socket
import subprocess
import sys
import tempfile

server_path, curl = sys.argv[1], sys.argv[2]
server = subprocess.Popen([server_path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
port = int(server.stdout.readline())
base = f"http://127.0.0.1:{port}"
failures = []
GUARD = 30  # seconds: a guard against hangs, not a timing check


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def connect():
    sock = socket.create_connection(("127.0.0.1", port), timeout=GUARD)
    return sock


def read_until_close(sock):
    data = b""
    while chunk := sock.recv(65536):
        data += chunk
    return data


def read_head(sock):
    data = b""
    while not data.endswith(b"\r\n\r\n"):
        byte = sock.recv(1)
        if not byte:
            break
        data += byte
    return data


def read_response(sock):
    """One answer framed by content-length: (status line, headers, body)."""
    head = read_head(sock).decode("latin-1")
    lines = head.split("\r\n")
    headers = {}
    for line in lines[1:]:
        if line:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
    body = b""
    length = int(headers.get("content-length", "0"))
    while len(body) < length:
        chunk = sock.recv(length - len(body))
        if not chunk:
            break
        body += chunk
    return lines[0], headers, body


def dated(headers, what):
    value = headers.get("date", "")
    ok = re.fullmatch(r"[A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT", value) is not None
    ok = ok and email.utils.parsedate_to_datetime(value) is not None
    return check(ok, f"{what}: no Date in HTTP form: {value!r}")


def curl_run(*args):
    return subprocess.run([curl, "--silent", "--show-error", "--max-time", str(GUARD), *args],
                          capture_output=True, text=True)


# Two requests on one connection, answered in order; curl reuses it.
result = curl_run("--http1.1", "-o", "/dev/null", "-w", "%{num_connects} %{http_code}\n", f"{base}/echo?first",
                  "-o", "/dev/null", "-w", "%{num_connects} %{http_code}\n", f"{base}/echo?second")
check(result.stdout == "1 200\n0 200\n", f"curl, two requests on one connection: {result.stdout!r} {result.stderr!r}")

sock = connect()
sock.sendall(b"GET /echo?1 HTTP/1.1\r\nHost: a\r\n\r\nGET /echo?2 HTTP/1.1\r\nHost: a\r\n\r\n")
first, second = read_response(sock), read_response(sock)
check(json.loads(first[2])["target"] == "/echo?1" and json.loads(second[2])["target"] == "/echo?2",
      f"pipelined requests answered out of order: {first[2]!r} {second[2]!r}")
dated(first[1], "first pipelined answer")
sock.close()

# HTTP/1.0 closes unless it asks to keep the connection.
sock = connect()
sock.sendall(b"GET /echo HTTP/1.0\r\n\r\n")
data = read_until_close(sock)
check(data.startswith(b"HTTP/1.0 200 OK\r\n") and data.endswith(b'"body_length": 0}'),
      f"HTTP/1.0 without keep-alive: {data!r}")
sock.close()
sock = connect()
sock.sendall(b"GET /echo?a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")
status, headers, _ = read_response(sock)
check(headers.get("connection", "").lower() == "keep-alive", f"HTTP/1.0 keep-alive: {headers}")
sock.sendall(b"GET /echo?b HTTP/1.0\r\n\r\n")
status, headers, body = read_response(sock)
check(status == "HTTP/1.0 200 OK" and json.loads(body)["target"] == "/echo?b", f"second HTTP/1.0 request: {status}")
check(sock.recv(1) == b"", "HTTP/1.0 connection left open without keep-alive")
sock.close()

# Expect: 100-continue is answered only when the router reads the body.
with tempfile.NamedTemporaryFile() as payload:
    payload.write(b"x" * 5000)
    payload.flush()
    result = curl_run("-v", "-H", "Expect: 100-continue", "--data-binary", f"@{payload.name}", f"{base}/echo")
    check("HTTP/1.1 100 Continue" in result.stderr and json.loads(result.stdout)["body_length"] == 5000,
          f"curl with Expect: {result.stderr[-400:]!r}")
sock = connect()
sock.sendall(b"POST /no-read HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n")
data = read_until_close(sock)
check(data.startswith(b"HTTP/1.1 200 OK\r\n") and b"100 Continue" not in data and b"connection: close" in data,
      f"answer without reading the body: {data!r}")
sock.close()

# A body fed through a channel goes out chunked, with Date.
connection = http.client.HTTPConnection("127.0.0.1", port, timeout=GUARD)
connection.request("GET", "/stream")
response = connection.getresponse()
check(response.chunked and response.read() == b"one\ntwo\nthree\n", "streamed answer")
dated({"date": response.getheader("date", "")}, "streamed answer")
# Python-style JSON, its length counted after escaping.
connection.request("GET", "/json")
response = connection.getresponse()
body = response.read()
check(int(response.getheader("content-length")) == len(body) and body.isascii(), "json answer length")
check(json.dumps(json.loads(body)) == body.decode(), f"json answer not in json.dumps form: {body!r}")
check(response.getheader("content-type") == "application/json", "json content type")
# The needs-the-front error.
connection.request("POST", "/needs-front", body=b"{}")
response = connection.getresponse()
check(response.status == 409 and json.loads(response.read()) == {"error": "bring the window forward"},
      "needs-the-front answer")
connection.close()

# 100 header fields are served; 101 are refused with 431 and the end.
fields = "".join(f"F{i}: v\r\n" for i in range(99))
sock = connect()
sock.sendall(f"GET /echo HTTP/1.1\r\nHost: a\r\n{fields}\r\n".encode())
status, headers, body = read_response(sock)
check(status == "HTTP/1.1 200 OK" and json.loads(body)["headers"] == 100, f"100 fields: {status}")
sock.sendall(f"GET /echo HTTP/1.1\r\nHost: a\r\nF99: v\r\n{fields}\r\n".encode())
status, headers, body = read_response(sock)
check(status == "HTTP/1.1 431 Request Header Fields Too Large" and body == b"", f"101 fields: {status}")
dated(headers, "431 answer")
check(sock.recv(1) == b"", "connection left open after 431")
sock.close()

# A 65,534-byte target reaches the router; 65,535 bytes are refused.
for length, expected in ((65534, "HTTP/1.1 200 OK"), (65535, "HTTP/1.1 414 URI Too Long")):
    sock = connect()
    target = "/echo?" + "a" * (length - 6)
    sock.sendall(f"GET {target} HTTP/1.1\r\nHost: a\r\n\r\n".encode())
    status, headers, body = read_response(sock)
    if check(status == expected, f"target of {length} bytes: {status}") and length == 65534:
        check(len(json.loads(body)["target"]) == length, "target length seen by the router")
    sock.close()

# Hostile heads: each bounded, each refused with an empty body, then the end.
for request, expected in (
        (b"\x00\x01garbage\r\n\r\n", "HTTP/1.1 400 Bad Request"),
        (b"GET /echo HTTP/1.1\r\nHost: a\r\nX: " + b"v" * 500_000 + b"\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"),
        (b"GET /echo HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 400 Bad Request"),
        (b"GET /echo HTTP/3.0\r\n\r\n", "HTTP/1.1 400 Bad Request")):
    sock = connect()
    sock.sendall(request)
    status, headers, body = read_response(sock)
    check(status == expected and body == b"" and headers.get("content-length") == "0",
          f"{request[:30]!r}: {status} {body!r}")
    dated(headers, status)
    check(read_until_close(sock) == b"", f"{request[:30]!r}: connection left open")
    sock.close()

# A slow head, a byte at a time, is served; a head or body cut off by the
# peer ends quietly, and the harness goes on serving.
sock = connect()
for byte in b"GET /echo?slow HTTP/1.1\r\nHost: a\r\n\r\n":
    sock.send(bytes([byte]))
status, _, body = read_response(sock)
check(status == "HTTP/1.1 200 OK" and json.loads(body)["target"] == "/echo?slow", f"slow head: {status}")
sock.close()
for cut in (b"GET /echo HTTP/1.1\r\nHost:", b"POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"):
    sock = connect()
    sock.sendall(cut)
    sock.close()

# HTTP/2 is not spoken: zero bytes back, also when the preface comes in pieces.
result = curl_run("--http2-prior-knowledge", "-o", "/dev/null", "-w", "%{size_header} %{size_download}",
                  f"{base}/echo")
check(result.returncode != 0 and result.stdout == "0 0", f"curl HTTP/2: {result.stdout!r} {result.stderr!r}")
sock = connect()
sock.sendall(b"PRI * HTTP/2.0\r\n")
sock.sendall(b"\r\nSM\r\n\r\n")
check(read_until_close(sock) == b"", "HTTP/2 preface in pieces got an answer")
sock.close()

# A connection closed before its first byte ends silently.
connect().close()

# A 101 is the last message on the connection.
sock = connect()
sock.sendall(b"GET /upgrade HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n")
head = read_head(sock)
check(head.startswith(b"HTTP/1.1 101 Switching Protocols\r\n") and b"\r\ndate: " in head, f"101: {head!r}")
sock.sendall(b"GET /echo HTTP/1.1\r\n\r\n")
check(read_until_close(sock) == b"", "data after a 101")
sock.close()

# The harness still answers, then ends when its input closes; the only line
# it wrote is the needs-the-front line.
connection = http.client.HTTPConnection("127.0.0.1", port, timeout=GUARD)
connection.request("GET", "/echo?last")
check(connection.getresponse().status == 200, "served after the hostile clients")
connection.close()
_, stderr = server.communicate(input=b"", timeout=GUARD)
check(stderr == b"vorn-agent: needs the front: bring the window forward\n", f"console lines: {stderr!r}")
check(server.returncode == 0, f"harness exit status {server.returncode}")

for failure in failures:
    print(failure)
print(f"{len(failures)} checks failed")
sys.exit(1 if failures else 0)
