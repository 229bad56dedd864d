"""The device agent's file and folder routes against Python and curl:

  check_agent_files.py <agent_files_server> <fixture> <curl> <agent_files_dump>

- Times and base64: the agent's iso_utc_time against datetime.fromtimestamp
  in UTC, and its lenient base64 against base64.b64decode, on generated
  tables (valid, wrapped, junk-laden and mis-padded inputs).
- Every file route once through the real agent on a test home folder, with
  curl and the token; the owner's folder check refuses a path that resolves
  outside the shared folder; a link swapped between the check and the open
  (the harness's hook) is refused for read, write and list alike.
"""
import base64
import datetime
import json
import os
import random
import struct
import subprocess
import sys
import tempfile

server_path, fixture, curl, dump_path = sys.argv[1:5]
GUARD = 30  # seconds: a guard against hangs, not a timing check
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def python_iso(seconds):
    text = datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).isoformat()
    return text.replace("+00:00", "Z")


def run_dump(lines):
    result = subprocess.run([dump_path], input="".join(line + "\n" for line in lines).encode(), capture_output=True,
                            timeout=GUARD)
    out = result.stdout.decode().splitlines()
    check(len(out) == len(lines), f"the dump answered {len(out)} lines for {len(lines)}")
    return out


# Times: whole seconds, fractions near rounding ties, carries, before 1970.
rng = random.Random(7)
times = [0.0, 1700000000.25, 1700000000 + 0.1234567, 0.0000005, 0.0000015, 0.0000025, 0.9999995, 0.9999996,
         -0.5, -1.0000004, 951782400.0, 253402300799.0, 1e-7, 86399.9999999]
for _ in range(2000):
    times.append(rng.uniform(-1e9, 4e9))
    times.append(rng.randrange(0, 4 * 10**9) + rng.randrange(0, 10**7) * 100 * 1e-9)
    times.append(rng.randrange(0, 4 * 10**9) + rng.randrange(0, 10**6) / 1e6 + 5e-7)
times = [t for t in times if t > -62135596800 + 86400]
got = run_dump(["iso " + struct.pack(">d", t).hex() for t in times])
for t, text in zip(times, got):
    if not check(text == python_iso(t), f"iso_utc_time({t!r}) = {text!r}, Python {python_iso(t)!r}"):
        break

# Base64: valid, wrapped, junk-laden, mis-padded.
alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
inputs = [b"", b"QQ", b"QQ==", b"QQ=", b"Q", b"QQ==QUJD", b"=QQ==", b"QR==", b"QQ=x=", b"QUJ=D", b"====", b"Q=Q=="]
for _ in range(3000):
    raw = bytes(rng.randrange(256) for _ in range(rng.randrange(0, 40)))
    encoded = base64.b64encode(raw)
    kind = rng.randrange(5)
    if kind == 1:
        encoded = b"\n".join(encoded[i:i + 76] for i in range(0, len(encoded), 76)) + b"\n"
    elif kind == 2:
        text = bytearray(encoded)
        for _ in range(rng.randrange(1, 6)):
            text.insert(rng.randrange(len(text) + 1), rng.choice(b" \t\r\n-_!*.\x00~"))
        encoded = bytes(text)
    elif kind == 3:
        encoded = encoded.rstrip(b"=") + b"=" * rng.randrange(0, 4)
    elif kind == 4:
        encoded = "".join(rng.choice(alphabet + "===") for _ in range(rng.randrange(0, 12))).encode()
    inputs.append(encoded)
got = run_dump(["b64 " + data.hex() for data in inputs])
for data, answer in zip(inputs, got):
    try:
        expected = "ok " + base64.b64decode(data).hex()
    except Exception:  # binascii.Error, whatever its message
        expected = "error Error: Incorrect padding"
    if not check(answer == expected, f"b64decode({data!r}) = {answer!r}, Python {expected!r}"):
        break


def post(base, token, path, body):
    result = subprocess.run([curl, "--silent", "--max-time", str(GUARD), "-w", "\n%{http_code}", "-X", "POST",
                             "-H", f"Authorization: Bearer {token}", "-H", "Content-Type: application/json",
                             "--data-binary", json.dumps(body), f"{base}{path}"], capture_output=True,
                            timeout=GUARD * 2)
    body_bytes, _, status = result.stdout.rpartition(b"\n")
    return int(status or b"0"), json.loads(body_bytes) if body_bytes else None


with tempfile.TemporaryDirectory() as scratch:
    home = os.path.realpath(scratch)
    shared = os.path.join(home, "shared")
    private = os.path.join(home, "private")
    os.makedirs(os.path.join(shared, "inner", "sub"))
    os.makedirs(private)
    with open(os.path.join(shared, "inner", "note.txt"), "w") as f:
        f.write("hello")
    with open(os.path.join(shared, "inner", "sub", "b.bin"), "wb") as f:
        f.write(b"\xff\xfe")
    with open(os.path.join(private, "note.txt"), "w") as f:
        f.write("private")
    os.symlink(private, os.path.join(shared, "out"))

    server = subprocess.Popen([server_path, fixture, home, shared], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
    try:
        port, token = server.stdout.readline().decode().split()
        base = f"http://127.0.0.1:{port}"
        inner = "shared/inner"

        status, answer = post(base, token, "/files/read", {"path": f"{inner}/note.txt"})
        check(status == 200 and answer == {"path": f"{home}/{inner}/note.txt", "mediaType": "text/plain",
                                           "content": "hello"}, f"read: {status} {answer}")
        status, answer = post(base, token, "/files/write", {"path": f"{inner}/new/w.txt", "content": "written"})
        check(status == 200 and answer == {"path": f"{home}/{inner}/new/w.txt", "bytes": 7}, f"write: {status} {answer}")
        check(open(os.path.join(shared, "inner", "new", "w.txt")).read() == "written", "the write did not land")
        status, answer = post(base, token, "/files/list", {"path": inner})
        check(status == 200 and [e["name"] for e in answer["entries"]] == ["new", "note.txt", "sub"],
              f"list: {status} {answer}")
        status, answer = post(base, token, "/files/stat", {"path": f"{inner}/note.txt"})
        check(status == 200 and list(answer) == ["path", "name", "modified", "dir", "bytes", "mediaType"]
              and answer["path"] == f"~/{inner}/note.txt" and answer["bytes"] == 5, f"stat: {status} {answer}")
        mtime = os.stat(os.path.join(shared, "inner", "note.txt")).st_mtime_ns
        expected_time = python_iso(mtime // 10**9 + (mtime % 10**9 // 100) * 100 * 1e-9)
        check(answer.get("modified") == expected_time, f"stat modified {answer.get('modified')} vs {expected_time}")
        status, answer = post(base, token, "/files/entries", {"path": inner})
        check(status == 200 and [e["name"] for e in answer["entries"]] == ["new", "sub", "note.txt"]
              and answer["next"] is None, f"entries: {status} {answer}")
        status, answer = post(base, token, "/files/walk", {"path": inner})
        check(status == 200 and [f["path"] for f in answer["files"]] == ["new/w.txt", "note.txt", "sub/b.bin"]
              and answer["bytes"] == 14 and answer["more"] is False, f"walk: {status} {answer}")
        status, answer = post(base, token, "/files/info", {"path": f"{inner}/sub/"})
        check(status == 200 and answer == {"path": f"{home}/{inner}/sub", "name": "sub", "dir": True, "bytes": 0,
                                           "mediaType": "application/octet-stream"}, f"info: {status} {answer}")

        refusal = {"error": "Vorn may only use this folder on this computer: ~/shared. The owner can change that in "
                            "the Vorn app."}
        status, answer = post(base, token, "/files/read", {"path": "shared/out/note.txt"})
        check(status == 403 and answer == refusal, f"a path resolving outside: {status} {answer}")

        # A link swapped in after the owner's check passed.
        for route, body in (("/files/read", {"path": f"{inner}/note.txt"}),
                            ("/files/write", {"path": f"{inner}/note.txt", "content": "leaked"}),
                            ("/files/list", {"path": inner})):
            target = os.path.join(shared, "inner")
            server.stdin.write(f"swap {target} {private}\n".encode())
            server.stdin.flush()
            check(server.stdout.readline().strip() == b"armed", "the hook was not armed")
            status, answer = post(base, token, route, body)
            check(status == 403 and answer == refusal, f"{route} through a swapped link: {status} {answer}")
            os.unlink(target)
            os.rename(target + ".moved", target)
        check(open(os.path.join(private, "note.txt")).read() == "private", "the private file was changed")
        check([n for n in os.listdir(private) if n.endswith(".vorn-write")] == [], "a new file was left behind")
    finally:
        server.stdin.close()
        server.wait(timeout=GUARD)

if failures:
    print("\n".join(failures[:20]))
    sys.exit(1)
print("file routes: all checks passed")
