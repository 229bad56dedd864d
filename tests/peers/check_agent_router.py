"""The device agent's router and request task against curl, through the
router harness (the agent's own router with a test dispatcher).

  check_agent_router.py <agent_router_server> <curl>
"""
import json
import socket
import subprocess
import sys

server_path, curl = sys.argv[1], sys.argv[2]
server = subprocess.Popen([server_path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True)
port = int(server.stdout.readline())
base = f"http://127.0.0.1:{port}"
failures = []
GUARD = 30  # seconds: a guard against hangs, not a timing check
log_lines = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def curl_run(*args, max_time=GUARD):
    """Runs curl; its output is the body, then a line with the status."""
    result = subprocess.run([curl, "--silent", "--path-as-is", "--max-time", str(max_time), "-w", "\n%{http_code}",
                             *args], capture_output=True)
    body, _, status = result.stdout.rpartition(b"\n")
    return result.returncode, int(status or b"0"), body


def ask(method, path, data=None, *extra):
    args = ["-X", method, *extra, f"{base}{path}"]
    if data is not None:
        args[0:0] = ["-H", "Content-Type: application/json", "--data-binary", data]
    return curl_run(*args)


def command(line, answer):
    server.stdin.write(line + "\n")
    server.stdin.flush()
    check(server.stdout.readline().strip() == answer, f"harness did not answer {line!r}")


def wait_log(line):
    """Reads the harness's standard error up to `line`, keeping what it read."""
    while True:
        read = server.stderr.readline()
        if not read:
            return False
        log_lines.append(read.rstrip("\n"))
        if log_lines[-1] == line:
            return True


PAGE = ('<!DOCTYPE HTML>\n<html lang="en">\n    <head>\n        <meta charset="utf-8">\n'
        '        <title>Error response</title>\n    </head>\n    <body>\n        <h1>Error response</h1>\n'
        "        <p>Error code: 501</p>\n        <p>Message: Unsupported method ('{}').</p>\n"
        "        <p>Error code explanation: 501 - Server does not support this operation.</p>\n"
        "    </body>\n</html>\n")

# Methods other than GET and POST, exactly as received.
_, status, body = ask("PUT", "/health")
check(status == 501 and len(body) == 356 and body.decode() == PAGE.format("PUT"), f"PUT /health: {status} {body!r}")
_, status, body = ask("get", "/health")
check(status == 501 and body.decode() == PAGE.format("get"), f"get /health: {status} {body!r}")
_, status, _ = curl_run("--head", f"{base}/health")
check(status == 501, f"HEAD /health: {status}")

# No row for the path and method.
for method, path in (("POST", "/health"), ("GET", "/mcp"), ("GET", "/health/"), ("GET", "/Health"),
                     ("GET", "//health"), ("GET", "/files%2Fraw")):
    _, status, body = ask(method, path)
    expected = {"error": f"no route {method} {path}", "code": "no_route"}
    check(status == 404 and body.decode() == json.dumps(expected), f"{method} {path}: {status} {body!r}")

# The query is not part of the path; GET and POST both reach /audio/sources.
for method, path, answer in (("GET", "/health?verbose=1", {"route": 0}), ("GET", "/audio/sources", {"route": 26}),
                             ("POST", "/audio/sources", {"route": 26})):
    _, status, body = ask(method, path)
    check(status == 200 and json.loads(body) == answer, f"{method} {path}: {status} {body!r}")

# While paused.
command("pause", "paused")
for method, path, expected in (("GET", "/health", 200), ("GET", "/ready", 200), ("GET", "/app/version", 200),
                               ("GET", "/use", 200), ("POST", "/use/release", 423), ("GET", "/files/raw?path=a", 423),
                               ("POST", "/mcp", 423), ("GET", "/nowhere", 404)):
    _, status, body = ask(method, path)
    check(status == expected, f"paused {method} {path}: {status} {body!r}")
    if expected == 423:
        check(body == b'{"error": "the person has paused Vorn on this computer"}', f"paused {path}: {body!r}")
command("resume", "resumed")

# The body: JSON read by the task on every route, an empty body is {}.
for method, path in (("GET", "/use"), ("POST", "/sync"), ("POST", "/use/release")):
    _, status, body = ask(method, path, '{"a": }')
    error = json.loads(body).get("error", "")
    check(status == 500 and error.startswith("JSONDecodeError: ") and error.endswith(" at line 1 column 7"),
          f"{method} {path} with a broken body: {status} {body!r}")
_, status, body = ask("GET", "/use")
check(status == 200 and body == b'{"use": "person", "unattended": false}', f"GET /use: {status} {body!r}")
_, status, body = ask("POST", "/files/read", "")
check(status == 200 and json.loads(body) == {"echo": {}}, f"empty body: {status} {body!r}")

# A declared body past 64 MiB is refused without being read.
_, status, body = ask("POST", "/files/write", "x", "-H", "Content-Length: 67108865")
check(status == 413 and "error" in json.loads(body), f"declared body past the limit: {status} {body!r}")

# The aimed window's refusal through the whole road.
_, status, body = ask("POST", "/screen/read", '{"window": "7", "app": "notepad"}')
check(status == 404 and json.loads(body)["error"] == (
    'window notepad:7 isn\'t open any more. Open now: notepad:1001 "notes.txt - Notepad" (Notepad); '
    'microsoft-word:-2002 "Report \\"Q3\\"" (Microsoft Word)'), f"aimed window: {status} {body!r}")

# A caller that goes away: the stop is requested at once, the route runs to its
# end.
code, status, _ = curl_run("-X", "POST", f"{base}/sync", max_time=1)
check(code == 28, f"curl --max-time 1 on the held route ended with {code}")
check(wait_log("held route: ended"), "the held route never ended")
check("held route: stopped" in log_lines, f"the held route did not see its stop: {log_lines}")

# Held vault secrets are hidden in answers and errors until the hold ends;
# Python errors are logged once, after redaction, the others not.
_, status, _ = ask("POST", "/vault/secret", '{"name": "bank", "value": "hunter22"}')
check(status == 200, f"holding a secret: {status}")
_, status, body = ask("POST", "/files/read", '{"text": "pw hunter22"}')
check(status == 200 and json.loads(body) == {"echo": {"text": "pw {{bank}}"}}, f"held answer: {body!r}")
_, status, body = ask("POST", "/shell/exec", '{"text": "hunter22"}')
check(status == 500 and json.loads(body) == {"error": "RuntimeError: typed {{bank}}"}, f"held error: {body!r}")
_, status, body = ask("POST", "/windows/focus", '{"text": "hunter22"}')
check(status == 400 and json.loads(body) == {"error": "no window {{bank}}"}, f"held refusal: {body!r}")
ask("POST", "/vault/drop", '{"seconds": 300}')
_, status, body = ask("POST", "/files/read", '{"text": "pw hunter22"}')
check(json.loads(body) == {"echo": {"text": "pw hunter22"}}, f"answer after the hold: {body!r}")
_, status, body = ask("POST", "/shell/exec?x=1", '{"text": "hunter22"}')
check(status == 500 and json.loads(body) == {"error": "RuntimeError: typed hunter22"}, f"error after hold: {body!r}")

server.stdin.close()
rest = server.stderr.read()
check(server.wait(timeout=GUARD) == 0, "the harness failed")
log_lines.extend(rest.splitlines())
logged = [line for line in log_lines if line.startswith("vorn-agent: ")]
python_errors = [line for line in logged if "JSONDecodeError" not in line]
check(python_errors == ["vorn-agent: POST /shell/exec: RuntimeError: typed {{bank}}",
                        "vorn-agent: POST /shell/exec?x=1: RuntimeError: typed hunter22"],
      f"log lines: {logged}")
check(len([line for line in logged if "JSONDecodeError" in line]) == 3, f"decode errors logged: {logged}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
