"""The vault fill through the real agent and its driver, against curl and PIL:

  check_agent_fill.py <agent_fill_server> <curl> <node>

On the demo desktop, with the driver's set_value scripted by the harness:

- A login item sealed by the vault's sealing peer (vault_sealer.mjs) to a
  fresh /vault/key and put; POST /vault/fill puts its password into the
  browser window's password field: the answer names the pair filled, and
  the scripted set_value got the value, the window and the element token.
- The next POST /screen/screenshot of that window has the field's
  rectangle, grown by 6 pixels on each side, black, and every other pixel
  as in the screenshot taken before the fill (PIL reads both).
- After the harness moves the agent's clock past the hold's five minutes
  (no real waiting), the same screenshot is the one from before the fill.
"""
import base64
import io
import json
import os
import shutil
import subprocess
import sys

server_path, curl, node = sys.argv[1:4]
try:
    from PIL import Image
except ImportError:
    print("SKIP: Python's PIL is missing (scripts/setup.sh installs python3-pil)")
    sys.exit(77)
for tool in (curl, node):
    if not tool or shutil.which(tool) is None:
        print(f"SKIP: {tool or 'curl or node'} is missing (scripts/setup.sh installs it)")
        sys.exit(77)

HERE = os.path.dirname(os.path.abspath(__file__))
GUARD = 60  # seconds: a guard against hangs, not a timing check
VALUE = "pw-9h4x-Zq77"
USE = "bank sign-in"
BROWSER_PID = 7344  # the demo fixture's browser
# The demo browser's password field on the screen: left, top, right, bottom.
FIELD = (120, 300, 420, 328)
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def request(base, token, method, path, body=None):
    command = [curl, "--silent", "--max-time", str(GUARD), "-w", "\n%{http_code}", "-X", method,
               "-H", f"Authorization: Bearer {token}"]
    if body is not None:
        command += ["-H", "Content-Type: application/json", "--data-binary", json.dumps(body)]
    result = subprocess.run(command + [f"{base}{path}"], capture_output=True, timeout=GUARD * 2)
    body_bytes, _, status = result.stdout.rpartition(b"\n")
    return int(status or b"0"), json.loads(body_bytes) if body_bytes else None


def seal(key, place, item):
    binding = "\n".join(["use", USE, "login", "pc-1", place])
    plaintext = base64.urlsafe_b64encode(json.dumps(item).encode()).rstrip(b"=").decode()
    requests = {"requests": [{"op": "seal", "version": 2, "public": key["public"], "publicPq": key["publicPq"],
                              "binding": binding, "plaintext": plaintext}]}
    run = subprocess.run([node, os.path.join(HERE, "vault_sealer.mjs")], input=json.dumps(requests).encode(),
                         capture_output=True, timeout=GUARD)
    if run.returncode != 0:
        raise RuntimeError("the sealer failed: " + run.stderr.decode(errors="replace"))
    return json.loads(run.stdout)["answers"][0]["text"]


class Harness:
    def __init__(self):
        self.process = subprocess.Popen([server_path], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.process.stdout.readline().decode().split()
        if len(line) != 2:
            raise RuntimeError("the harness did not start")
        self.port, self.token = line

    def command(self, line):
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()
        return self.process.stdout.readline().decode().strip()

    def close(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=GUARD)
        except subprocess.TimeoutExpired:
            self.process.kill()
            failures.append("the harness did not stop")


def picture_of(answer):
    return Image.open(io.BytesIO(base64.b64decode(answer["data"], validate=True)))


harness = Harness()
try:
    base = f"http://127.0.0.1:{harness.port}"
    token = harness.token
    status, listed = request(base, token, "GET", "/windows")
    browser = [w for w in (listed or {}).get("windows", []) if "Start page" in w.get("title", "")]
    if not check(status == 200 and len(browser) == 1, f"/windows: {status} {listed}"):
        raise SystemExit
    browser = browser[0]
    shot_body = {"window": browser["id"], "format": "png", "scale": 1}

    def shot(what):
        status, answer = request(base, token, "POST", "/screen/screenshot", shot_body)
        if not check(status == 200 and answer.get("mediaType") == "image/png", f"{what}: {status} {answer}"):
            return None, None
        picture = picture_of(answer).convert("RGB")
        check(picture.size == (answer["width"], answer["height"]), f"{what}: {picture.size} against the answer")
        return answer, picture

    before_answer, before = shot("the screenshot before the fill")
    if before is None:
        raise SystemExit

    status, key = request(base, token, "POST", "/vault/key", {"use": USE})
    if not check(status == 200, f"/vault/key: {status} {key}"):
        raise SystemExit
    place = key.get("place") or "computer"
    sealed = seal(key, place, {"fields": {"password": VALUE, "username": "ana-k"}})
    status, put = request(base, token, "POST", "/vault/put",
                          {"use": USE, "item": "login", "to": "pc-1", "place": place, "name": "bank",
                           "sealed": sealed})
    check(status == 200, f"/vault/put: {status} {put}")

    check(harness.command("effects confirmed") == "scripted", "the harness took the effect")
    fill = {"item": "login",
            "fill": {"window": {"pid": BROWSER_PID, "windowId": int(browser["id"])},
                     "fields": [{"field": "password", "into": "password-field"}]}}
    status, answer = request(base, token, "POST", "/vault/fill", fill)
    check((status, answer) == (200, {"filled": [{"field": "password", "into": "password-field"}], "missed": [],
                                     "fields": ["password", "username"], "held": True}),
          f"/vault/fill: {status} {answer}")
    calls = json.loads(harness.command("calls"))
    check(len(calls) == 1 and {k: calls[0].get(k) for k in ("pid", "window_id", "element_token", "value")} ==
          {"pid": BROWSER_PID, "window_id": int(browser["id"]), "element_token": "password-field", "value": VALUE},
          f"the scripted set_value's calls: {calls}")

    # The field's rectangle grown by 6 on each side, in the window's
    # picture (its origin the window's own).
    x0, y0 = FIELD[0] - 6 - before_answer["window"]["x"], FIELD[1] - 6 - before_answer["window"]["y"]
    x1, y1 = FIELD[2] + 6 - before_answer["window"]["x"], FIELD[3] + 6 - before_answer["window"]["y"]
    _, covered = shot("the screenshot while the item is held")
    if covered is not None and check(covered.size == before.size, f"covered size {covered.size}"):
        wrong = []
        for y in range(before.height):
            for x in range(before.width):
                want = (0, 0, 0) if x0 <= x < x1 and y0 <= y < y1 else before.getpixel((x, y))
                if covered.getpixel((x, y)) != want:
                    wrong.append((x, y))
        check(not wrong, f"{len(wrong)} pixels differ from the cover expected over columns {x0}..{x1 - 1}, rows "
                         f"{y0}..{y1 - 1}; the first: {wrong[:5]}")
        check(any(before.getpixel((x, y)) != (0, 0, 0) for y in range(y0, y1) for x in range(x0, x1)),
              "the field was not black before the fill")

    check(harness.command("advance 301") == "advanced", "the harness moved its clock")
    _, after = shot("the screenshot after the hold")
    if after is not None:
        check(after.tobytes() == before.tobytes(), "the hold ended, but the screenshot is still covered")
except SystemExit:
    pass
finally:
    harness.close()

if failures:
    for failure in failures:
        print("FAIL:", failure)
    sys.exit(1)
print("the vault fill through the agent and its driver, with the cover: ok")
