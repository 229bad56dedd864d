"""The device agent's command routes against Python and curl, through the
harness that serves the agent on the demo desktop:

  check_agent_shell.py <agent_mcp_server> <fixture> <curl> <agent_shell_dump>

- Python's own base64 and UTF-16 decoders read the "-EncodedCommand" argument
  back into the encoding line, a line feed and the command, unchanged, for
  commands with both quotes, line breaks, an accent and an emoji.
- /shell/exec of `Write-Output 'é'` answers "é" and a line break from the
  demo desktop's PowerShell, exit code 0; a command it does not know
  answers PowerShell's not-recognized error on stderr and exit code 1.
- /apps/launch answers a log path whose content (the program's output and
  errors) this test reads once the program has ended.
- A caller that leaves (`curl --max-time 1`) a command that never ends stops
  it: the agent logs "Stopped: the command was stopped after Ns: its caller
  went".
- With running commands switched off, both routes answer 403.
"""
import base64
import json
import os
import re
import select
import subprocess
import sys
import tempfile
import time

server_path, fixture, curl, dump_path = sys.argv[1:5]
GUARD = 30  # seconds: a guard against hangs, not a timing check
ENCODING_LINE = "$OutputEncoding = [Console]::OutputEncoding = [System.Text.Encoding]::UTF8"
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


# The encoded command line, read back by Python.
commands = ["Write-Output \"it's\" 'a \"b\"'", "line one\r\nline two\nthree", "Write-Output 'é'", "😀 and é", ""]
dumped = subprocess.run([dump_path], input=json.dumps(commands).encode(), capture_output=True, timeout=GUARD, check=True)
for command, argv in zip(commands, json.loads(dumped.stdout)):
    check(argv[:6] == ["powershell.exe", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                       "-EncodedCommand"] and len(argv) == 7, f"argument list of {command!r}: {argv!r}")
    script = base64.b64decode(argv[6], validate=True).decode("utf-16-le")
    check(script == ENCODING_LINE + "\n" + command, f"script of {command!r} read back as {script!r}")
    check(base64.b64encode(script.encode("utf-16-le")).decode() == argv[6], f"base64 of {command!r} is not canonical")


def start(log_folder, terminal):
    env = dict(os.environ, TMPDIR=log_folder)
    server = subprocess.Popen([server_path, fixture, "--terminal", terminal], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    port, token = server.stdout.readline().decode().split()
    return server, f"http://127.0.0.1:{port}", token


def post(base, token, path, body, max_time=GUARD):
    result = subprocess.run([curl, "--silent", "--max-time", str(max_time), "-w", "\n%{http_code}", "-X", "POST",
                             "-H", f"Authorization: Bearer {token}", "-H", "Content-Type: application/json",
                             "--data-binary", json.dumps(body), f"{base}{path}"], capture_output=True,
                            timeout=GUARD + max_time)
    body_bytes, _, status = result.stdout.rpartition(b"\n")
    return result.returncode, int(status or b"0"), body_bytes


with tempfile.TemporaryDirectory() as logs:
    server, base, token = start(logs, "1")
    try:
        code, status, body = post(base, token, "/shell/exec", {"command": "Write-Output 'é'"})
        answer = json.loads(body) if status == 200 else {}
        check(status == 200 and list(answer) == ["exitCode", "stdout", "stderr", "timedOut", "seconds"],
              f"/shell/exec answered {status} {body!r}")
        check(answer.get("stdout") == "é\r\n" and answer.get("stderr") == "" and answer.get("exitCode") == 0
              and answer.get("timedOut") is False, f"/shell/exec answered {answer!r}")

        code, status, body = post(base, token, "/shell/exec", {"command": "Get-Date"})
        answer = json.loads(body) if status == 200 else {}
        check(status == 200 and answer.get("exitCode") == 1 and answer.get("stdout") == ""
              and answer.get("stderr") == "Get-Date : The term 'Get-Date' is not recognized as the name of a cmdlet, "
              "function, script file, or operable program. Check the spelling of the name, or if a path was included, "
              "verify that the path is correct and try again.\r\n", f"an unknown command answered {status} {body!r}")

        code, status, body = post(base, token, "/shell/exec", {"command": "x", "cwd": logs + "/none"})
        check(status == 500 and json.loads(body) == {
            "error": f"NotADirectoryError: [WinError 267] The directory name is invalid.: '{logs}/none'"},
            f"a missing folder answered {status} {body!r}")

        code, status, body = post(base, token, "/apps/launch", {"command": "Get-Date; Start-Sleep 1"})
        launched = json.loads(body) if status == 200 else {}
        check(status == 200 and list(launched) == ["pid", "log"] and isinstance(launched.get("pid"), int),
              f"/apps/launch answered {status} {body!r}")
        log = launched.get("log", "")
        check(re.fullmatch(re.escape(logs) + r"/launch-\d+(-\d+)?\.log", log) is not None, f"log path {log!r}")
        content = b""
        deadline = time.monotonic() + GUARD
        while log and time.monotonic() < deadline:
            with open(log, "rb") as f:
                content = f.read()
            if content:
                break
            time.sleep(0.05)
        check(content == b"Friday, 18 December 2026 14:00:00\r\nnote\r\n", f"the launch log holds {content!r}")
        check(os.stat(log).st_mode & 0o777 == 0o600 if log else False, "the launch log is not private")

        code, status, body = post(base, token, "/shell/exec", {"command": "Start-Sleep -Seconds 3600"}, max_time=1)
        check(code == 28, f"curl left a command that never ends with {code}, {status} {body!r}")
        pattern = re.compile(r"vorn-agent: POST /shell/exec: Stopped: the command was stopped after "
                             r"\d+\.\d+s: its caller went")
        seen = []
        pending = b""
        deadline = time.monotonic() + GUARD
        while not (seen and pattern.fullmatch(seen[-1])) and time.monotonic() < deadline:
            ready, _, _ = select.select([server.stderr.fileno()], [], [], max(0.0, deadline - time.monotonic()))
            chunk = os.read(server.stderr.fileno(), 65536) if ready else b""
            if not chunk:
                break
            pending += chunk
            *lines, pending = pending.split(b"\n")
            for line in lines:
                seen.append(line.decode(errors="replace"))
                if pattern.fullmatch(seen[-1]):
                    break
        check(seen and pattern.fullmatch(seen[-1]), f"the agent logged {seen!r}")
    finally:
        server.stdin.close()
        server.wait(timeout=GUARD)

    server, base, token = start(logs, "0")
    try:
        for path in ("/shell/exec", "/apps/launch"):
            code, status, body = post(base, token, path, {"command": "Write-Output 1"})
            check(status == 403 and json.loads(body) == {
                "error": "Running commands is off on this computer; the owner can turn it on in the Vorn app."},
                f"{path} with commands off answered {status} {body!r}")
    finally:
        server.stdin.close()
        server.wait(timeout=GUARD)

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
