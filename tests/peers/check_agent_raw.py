"""GET /files/raw of the real agent against curl and Python's http.client, on
files of a test home folder (large ones sparse):

  check_agent_raw.py <agent_files_server> <fixture> <curl>

- Whole files and single byte ranges (200, 206, 416 and their headers);
  malformed, listed and foreign units answered whole; the first of two Range
  headers counts; a value with a byte above 126 counts as absent.
- The path: from the query (first "path" pair, "+" and "%20" decoded), the
  folder refusal, a missing file, a path out of home, the owner's folders
  before the file system, the person's pause.
- While a vault item is held: text redacted without accept-ranges (ranged
  answers keep their headers true), pictures streamed unchanged, the 32 MiB
  limit at the limit and one past.
"""
import http.client
import json
import os
import socket
import time
import subprocess
import sys
import tempfile

server_path, fixture, curl = sys.argv[1:4]
GUARD = 60
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def start(home, *options):
    agent = subprocess.Popen([server_path, fixture, home, *options], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    port, token = agent.stdout.readline().decode().split()
    return agent, int(port), token


def command(agent, line, answer):
    agent.stdin.write((line + "\n").encode())
    agent.stdin.flush()
    check(agent.stdout.readline().strip() == answer.encode(), f"the harness did not answer {answer}")


def get(port, token, query, ranges=()):
    """(status, headers as a lower-cased dict, body) through http.client."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=GUARD)
    connection.putrequest("GET", "/files/raw" + query)
    connection.putheader("Authorization", f"Bearer {token}")
    for value in ranges:
        connection.putheader("Range", value)
    connection.endheaders()
    response = connection.getresponse()
    body = response.read()
    headers = {k.lower(): v for k, v in response.getheaders()}
    connection.close()
    return response.status, headers, body


with tempfile.TemporaryDirectory() as scratch:
    home = os.path.realpath(scratch)
    ten = bytes(range(48, 58))
    files = {"ten.bin": ten, "fifty.bin": bytes(range(50)), "three.bin": bytes(300 % 256 for _ in range(300)),
             "empty.bin": b"", "My Doc 1.txt": b"my doc"}
    for name, content in files.items():
        with open(os.path.join(home, name), "wb") as f:
            f.write(content)
    os.makedirs(os.path.join(home, "folder"))
    os.makedirs(os.path.join(home, "shared"))
    with open(os.path.join(home, "note.txt"), "w") as f:
        f.write("the code is hunter2, keep hunter2 safe")
    with open(os.path.join(home, "pic.png"), "wb") as f:
        f.write(b"\x89PNG hunter2 in a picture")
    with open(os.path.join(home, "limit.txt"), "wb") as f:
        f.truncate(33_554_433)
    with open(os.path.join(home, "large.bin"), "wb") as f:
        f.truncate(256 * 1024 * 1024)

    agent, port, token = start(home)
    try:
        status, headers, body = get(port, token, "?path=ten.bin")
        check(status == 200 and body == ten and headers.get("content-length") == "10"
              and headers.get("accept-ranges") == "bytes" and "content-range" not in headers
              and headers.get("content-type") == "application/octet-stream", f"whole: {status} {headers}")
        status, headers, body = get(port, token, "?path=empty.bin")
        check(status == 200 and body == b"" and headers.get("content-length") == "0", f"empty: {status} {headers}")
        ranged = [("ten.bin", "bytes=0-", "bytes 0-9/10", ten), ("three.bin", "bytes=-500", "bytes 0-299/300", None),
                  ("fifty.bin", "bytes=10-1000", "bytes 10-49/50", bytes(range(10, 50))),
                  ("ten.bin", "  bytes=0-9  ", "bytes 0-9/10", ten), ("ten.bin", "bytes=2-4", "bytes 2-4/10", ten[2:5])]
        for name, value, expected, content in ranged:
            status, headers, body = get(port, token, f"?path={name}", [value])
            check(status == 206 and headers.get("content-range") == expected
                  and (content is None or body == content), f"{name} {value!r}: {status} {headers}")
        for name, value in (("ten.bin", "bytes=5-3"), ("ten.bin", "bytes=-0"), ("fifty.bin", "bytes=100-200"),
                            ("empty.bin", "bytes=0-0"), ("ten.bin", "bytes=" + "9" * 50 + "-")):
            status, headers, body = get(port, token, f"?path={name}", [value])
            size = len(files[name])
            check(status == 416 and headers.get("content-range") == f"bytes */{size}" and body == b""
                  and headers.get("content-length") == "0" and "content-type" not in headers
                  and "accept-ranges" not in headers, f"{name} {value!r}: {status} {headers}")
        for value in ("bytes=", "bytes=-", "bytes=0-1,5-6", "bytes= 0-1", "Bytes=0-1", "bytes=+1-2", "items=0-1",
                      "bytes=0-1\xe9"):
            status, headers, body = get(port, token, "?path=ten.bin", [value])
            check(status == 200 and body == ten, f"{value!r} is the whole file: {status}")
        status, headers, body = get(port, token, "?path=ten.bin", ["bytes=1-2", "bytes=3-4"])
        check(status == 206 and body == ten[1:3], f"two Range headers: {status} {body!r}")
        result = subprocess.run([curl, "--silent", "-r", "0-9", "-H", f"Authorization: Bearer {token}",
                                 f"http://127.0.0.1:{port}/files/raw?path=fifty.bin"], capture_output=True, timeout=GUARD)
        check(result.stdout == bytes(range(10)), f"curl -r 0-9: {result.stdout!r}")

        status, _, body = get(port, token, "")
        check(status == 400 and json.loads(body) == {"error": "None is a folder: it downloads as a zip"}, f"no path: {body!r}")
        status, _, body = get(port, token, "?path=&path=ten.bin")
        check(status == 400 and json.loads(body) == {"error": " is a folder: it downloads as a zip"}, f"empty path: {body!r}")
        status, _, body = get(port, token, "?path=My%20Doc+1.txt")
        check(status == 200 and body == b"my doc", f"a decoded path: {status} {body!r}")
        status, _, body = get(port, token, "?path=folder", ["bytes=0-1"])
        check(status == 400 and json.loads(body) == {"error": "folder is a folder: it downloads as a zip"}, f"folder: {body!r}")
        status, _, body = get(port, token, "?path=missing.bin")
        check(status == 404 and json.loads(body) == {"error": "missing.bin is not on the computer"}, f"missing: {body!r}")
        status, _, body = get(port, token, "?path=../x")
        check(status == 403 and json.loads(body) == {"error": "../x is outside the home folder"}, f"out of home: {body!r}")
        command(agent, "pause", "paused")
        status, _, body = get(port, token, "?path=ten.bin")
        check(status == 423, f"paused: {status} {body!r}")
        command(agent, "resume", "resumed")

        # A client that leaves after the first bytes: the reader stops and
        # closes the file, so the agent's descriptors are back to their count.
        descriptors = lambda: len(os.listdir(f"/proc/{agent.pid}/fd"))
        before = descriptors()
        leaving = socket.create_connection(("127.0.0.1", port), timeout=GUARD)
        leaving.sendall(f"GET /files/raw?path=large.bin HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {token}\r\n\r\n"
                        .encode())
        received = b""
        while len(received) < 300_000:
            received += leaving.recv(65536)
        check(received.startswith(b"HTTP/1.1 200 "), f"the large file: {received[:60]!r}")
        leaving.close()
        deadline = time.monotonic() + 20
        while descriptors() > before and time.monotonic() < deadline:
            time.sleep(0.05)
        check(descriptors() <= before, f"descriptors after a client left: {descriptors()} (before: {before})")

        # Nothing held: text streams with accept-ranges.
        status, headers, body = get(port, token, "?path=note.txt")
        check(status == 200 and b"hunter2" in body and headers.get("accept-ranges") == "bytes", f"text, nothing held: {status}")
        command(agent, "hold door hunter2", "held")
        status, headers, body = get(port, token, "?path=note.txt")
        check(status == 200 and body == b"the code is {{door}}, keep {{door}} safe" and "accept-ranges" not in headers
              and headers.get("content-length") == str(len(body)), f"redacted: {status} {headers} {body!r}")
        status, headers, body = get(port, token, "?path=note.txt", ["bytes=12-18"])
        check(status == 206 and body == b"{{door}}" and headers.get("content-range") == "bytes 12-19/*",
              f"a redacted range: {status} {headers} {body!r}")
        status, headers, body = get(port, token, "?path=note.txt", ["bytes=0-3"])
        check(status == 206 and body == b"the " and headers.get("content-range") == "bytes 0-3/38",
              f"a range the redaction left alone: {status} {headers} {body!r}")
        status, headers, body = get(port, token, "?path=pic.png")
        check(status == 200 and b"hunter2" in body and headers.get("accept-ranges") == "bytes", f"a picture: {status}")
        status, headers, body = get(port, token, "?path=limit.txt", ["bytes=0-33554431"])
        check(status == 206 and len(body) == 33_554_432 and "accept-ranges" not in headers, f"32 MiB: {status} {len(body)}")
        status, _, body = get(port, token, "?path=limit.txt")
        check(status == 409 and json.loads(body) == {"error": "a text file this big can't be read while something from "
                                                     "the person's vault is on this computer, five minutes at most"},
              f"one byte more: {status} {body[:200]!r}")
    finally:
        agent.stdin.close()
        agent.wait(timeout=GUARD)

    # The owner's folders come before the file system.
    agent, port, token = start(home, os.path.join(home, "shared"))
    try:
        status, _, body = get(port, token, "?path=missing.bin")
        check(status == 403 and json.loads(body)["error"].startswith("Vorn may only use this folder"), f"limits: {body!r}")
    finally:
        agent.stdin.close()
        agent.wait(timeout=GUARD)

if failures:
    print("\n".join(failures[:30]))
    sys.exit(1)
print("raw files: all checks passed")
