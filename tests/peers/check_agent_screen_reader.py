"""The screen reader's routes through the real agent on the demo desktop,
against curl:

  check_agent_screen_reader.py <agent_files_server> <fixture> <curl>

- /screen/read of Notepad's window in two pages: the first ends with a
  "next" token, the second continues it (the window's line ending ", going
  on", no line written twice); an old token after a new reading is refused.
- /screen/read without a window reads the window in front; /screen/location
  names it.
- With the screen locked (the input desktop is the secure one) both routes
  answer 423.
"""
import json
import os
import re
import subprocess
import sys
import tempfile

server_path, fixture, curl = sys.argv[1:4]
GUARD = 120  # seconds: a guard against hangs, not a timing check
failures = []
checked = 0


def check(condition, what):
    global checked
    checked += 1
    if not condition:
        failures.append(what)


def request(base, token, method, path, body=None):
    command = [curl, "--silent", "--max-time", str(GUARD), "-w", "\n%{http_code}", "-X", method,
               "-H", f"Authorization: Bearer {token}"]
    if body is not None:
        command += ["-H", "Content-Type: application/json", "--data-binary", json.dumps(body)]
    result = subprocess.run(command + [f"{base}{path}"], capture_output=True, timeout=GUARD * 2)
    body_bytes, _, status = result.stdout.rpartition(b"\n")
    return int(status or b"0"), json.loads(body_bytes) if body_bytes else None


def with_agent(fixture_path, home, run):
    agent = subprocess.Popen([server_path, fixture_path, home], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    try:
        port, token = agent.stdout.readline().decode().split()
        run(f"http://127.0.0.1:{port}", token)
    finally:
        agent.stdin.close()
        agent.wait(timeout=GUARD)


ADDRESSED = re.compile(r"^( +)\[(\d+)\] (.*)$")


def read_pages(base, token):
    status, listed = request(base, token, "GET", "/windows")
    check(status == 200, f"/windows: {status}")
    notepad = [w for w in (listed or {}).get("windows", []) if "Notepad" in w.get("title", "")]
    check(len(notepad) >= 1, f"Notepad is listed: {listed}")
    if not notepad:
        return
    window = notepad[0]["id"]
    status, first = request(base, token, "POST", "/screen/read", {"window": window, "maxNodes": 3})
    check(status == 200, f"first page: {status} {first}")
    if status != 200:
        return
    check(list(first) == ["windows", "tree", "nodes", "truncated", "slow", "next"], f"keys: {list(first)}")
    check(first["nodes"] == 3 and first["truncated"] is True and first["slow"] is False, f"first page: {first}")
    check(isinstance(first["next"], str) and re.fullmatch(r"\d+:\d+(\.\d+)+", first["next"]), f"next: {first}")
    lines = first["tree"].split("\n")
    check(lines[0].startswith('window "notes.txt - Notepad" (app: '), f"window line: {lines[0]!r}")
    check(sum(1 for line in lines if ADDRESSED.match(line)) == 3, f"three addressed lines: {lines}")
    status, second = request(base, token, "POST", "/screen/read",
                             {"window": window, "maxNodes": 400, "after": first["next"]})
    check(status == 200, f"second page: {status} {second}")
    if status == 200:
        more = second["tree"].split("\n")
        check(more[0].endswith(", going on"), f"second window line: {more[0]!r}")
        shown = {ADDRESSED.match(line).group(2) for line in lines if ADDRESSED.match(line)}
        again = {ADDRESSED.match(line).group(2) for line in more if ADDRESSED.match(line)}
        check(second["nodes"] >= 1 and not (shown & again), f"no element twice: {shown} {again}")
        check(second["next"] is None and second["truncated"] is False, f"the last page: {second}")
    status, _ = request(base, token, "POST", "/screen/read", {"window": window, "maxNodes": 3})
    check(status == 200, "a new reading")
    status, stale = request(base, token, "POST", "/screen/read",
                            {"window": window, "maxNodes": 3, "after": first["next"]})
    check((status, stale) == (400, {"error": "that page's reading isn't the last one of this place any more; "
                                             "read the window again"}), f"stale token: {status} {stale}")
    status, bad = request(base, token, "POST", "/screen/read", {"window": window, "after": "7"})
    check((status, bad) == (400, {"error": 'after: "7" isn\'t a page a reading ended with'}),
          f"bad token: {status} {bad}")
    status, front = request(base, token, "POST", "/screen/read", {})
    check(status == 200 and front["tree"].startswith("window "), f"front: {status} {front}")
    status, located = request(base, token, "GET", "/screen/location")
    check(status == 200 and list(located or {}) == ["window", "address"] and isinstance(located["window"], str),
          f"location: {status} {located}")
    if status == 200 and front and status == 200:
        check(front["tree"].split("\n")[0].startswith(f'window "{located["window"]}"'),
              f"the front window is the located one: {located} {front['tree'][:80]!r}")


def locked(base, token):
    status, answer = request(base, token, "POST", "/screen/read", {})
    check(status == 423, f"locked read: {status} {answer}")
    status, answer = request(base, token, "GET", "/screen/location")
    check(status == 423, f"locked location: {status} {answer}")


with tempfile.TemporaryDirectory() as scratch:
    home = os.path.realpath(scratch)
    with_agent(fixture, home, read_pages)
    with open(fixture, encoding="utf-8") as f:
        demo = json.load(f)
    demo.setdefault("self", {})["input_desktop"] = "Winlogon"
    locked_fixture = os.path.join(home, "locked.json")
    with open(locked_fixture, "w", encoding="utf-8") as f:
        json.dump(demo, f)
    with_agent(locked_fixture, home, locked)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print(f"{checked} checks passed")
