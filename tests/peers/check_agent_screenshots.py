"""The device agent's screenshot scaler and encoders against Python and PIL,
and its window, focus, theme, restore, sync and screenshot routes through
the real agent on the demo desktop against curl:

  check_agent_screenshots.py <agent_screenshot_dump> <agent_files_server> <fixture> <curl>

- The scaler equals, byte for byte, the Python below: the filter's formulas
  computed in doubles, the weights rounded half away from zero to 22
  fractional bits, the sums in whole numbers, on random pictures down by 2
  and by 3.7, up by 1.4, and along one axis only.
- White stays white; the result is within 30 dB PSNR of PIL's LANCZOS.
- JPEG answers are baseline JFIF with density 1 x 1 and no unit, three
  components sampled 1 x 1, the Annex K tables scaled for quality 75; PNG
  answers at scale 1 hold the very pixels given.
- Through the agent: /windows, /windows/focus (and the next /windows),
  whole-screen and window screenshots decoded by PIL at the sizes the
  answer gives, the minimised window's refusal, /desktop/theme's refusal
  with nothing written, /restored and /sync.
"""
import base64
import io
import json
import math
import os
import random
import subprocess
import sys
import tempfile

from PIL import Image

dump_path, server_path, fixture, curl = sys.argv[1:5]
GUARD = 120  # seconds: a guard against hangs, not a timing check
failures = []
checked = 0


def check(condition, what):
    global checked
    checked += 1
    if not condition:
        failures.append(what)
    return condition


# The filter, written from its description.

def sinc(t):
    a = math.pi * t
    return math.sin(a) / a


def lanczos(x):
    if x < -3.0 or x >= 3.0:
        return 0.0
    if x == 0.0:
        return 1.0
    return sinc(x) * sinc(x / 3.0)


def round_half_away(v):
    a = abs(v)
    f = math.floor(a)
    r = f + 1 if a - f >= 0.5 else f
    return int(r if v >= 0 else -r)


def weights(in_size, out_size):
    ratio = in_size / out_size
    fs = max(ratio, 1.0)
    support = 3.0 * fs
    table = []
    for i in range(out_size):
        center = (i + 0.5) * ratio
        first = max(int(center - support + 0.5), 0)
        end = min(int(center + support + 0.5), in_size)
        row = []
        total = 0.0
        for j in range(end - first):
            w = lanczos((first + j - center + 0.5) / fs)
            row.append(w)
            total += w
        if total != 0.0:
            row = [w / total for w in row]
        fixed = [max(min(round_half_away(w * 4194304.0), 2**31 - 1), -2**31) for w in row]
        table.append((first, fixed))
    return table


def to_byte(acc):
    return max(0, min(255, acc >> 22))


def across(pixels, width, height, out_width):
    table = weights(width, out_width)
    out = bytearray(out_width * height * 3)
    for y in range(height):
        row = y * width * 3
        for i, (first, ws) in enumerate(table):
            for c in range(3):
                acc = 2097152
                for j, w in enumerate(ws):
                    acc += w * pixels[row + (first + j) * 3 + c]
                out[(y * out_width + i) * 3 + c] = to_byte(acc)
    return bytes(out)


def down(pixels, width, height, out_height):
    table = weights(height, out_height)
    stride = width * 3
    out = bytearray(stride * out_height)
    for i, (first, ws) in enumerate(table):
        for x in range(stride):
            acc = 2097152
            for j, w in enumerate(ws):
                acc += w * pixels[(first + j) * stride + x]
            out[i * stride + x] = to_byte(acc)
    return bytes(out)


def python_scale(pixels, width, height, scale):
    new_width, new_height = int(width * scale), int(height * scale)
    if new_width != width:
        pixels = across(pixels, width, height, new_width)
        width = new_width
    if new_height != height:
        pixels = down(pixels, width, height, new_height)
    return pixels, new_width, new_height


def run_dump(pixels, width, height, scale, fmt):
    head = f"{width} {height} {scale!r} {fmt}\n".encode()
    done = subprocess.run([dump_path], input=head + pixels, capture_output=True, timeout=GUARD)
    return json.loads(done.stdout)


def picture_of(answer):
    return Image.open(io.BytesIO(base64.b64decode(answer["data"], validate=True)))


def psnr(a, b):
    mse = sum((x - y) ** 2 for x, y in zip(a, b)) / len(a)
    return float("inf") if mse == 0 else 10 * math.log10(255 * 255 / mse)


rng = random.Random(20261219)

# Byte for byte against the Python rendering.
for width, height, scale in [(64, 48, 0.5), (97, 61, 1 / 3.7), (50, 40, 1.4), (1, 200, 1.4), (150, 1, 1.9),
                             (33, 20, 0.73), (7, 5, 3.0)]:
    pixels = bytes(rng.randrange(256) for _ in range(width * height * 3))
    answer = run_dump(pixels, width, height, scale, "png")
    expected, new_width, new_height = python_scale(pixels, width, height, scale)
    if check("data" in answer, f"{width}x{height} at {scale}: {answer}"):
        picture = picture_of(answer)
        check(picture.mode == "RGB" and picture.size == (new_width, new_height),
              f"{width}x{height} at {scale}: {picture.mode} {picture.size}, not {(new_width, new_height)}")
        check(picture.tobytes() == expected, f"{width}x{height} at {scale}: the pixels differ from Python's")

# White stays white.
for scale in (0.5, 1 / 3.7, 1.4, 2.0):
    answer = run_dump(b"\xff" * (97 * 61 * 3), 97, 61, scale, "png")
    picture = picture_of(answer)
    check(set(picture.tobytes()) == {255}, f"white at {scale} is not all white")

# Beside PIL's Lanczos, on a photo-like picture.
photo = Image.merge("RGB", [Image.linear_gradient("L").resize((400, 300)),
                            Image.radial_gradient("L").resize((400, 300)),
                            Image.effect_noise((400, 300), 12)])
for scale in (0.5, 1 / 3.7, 1.4):
    answer = run_dump(photo.tobytes(), 400, 300, scale, "png")
    ours = picture_of(answer)
    theirs = photo.resize(ours.size, Image.LANCZOS)
    value = psnr(ours.tobytes(), theirs.tobytes())
    check(value >= 30, f"{scale}: {value:.1f} dB from PIL's LANCZOS")

# Scale 1 keeps the pixels; JPEG's fields.
pixels = bytes(rng.randrange(256) for _ in range(31 * 17 * 3))
check(picture_of(run_dump(pixels, 31, 17, 1.0, "png")).tobytes() == pixels, "scale 1 changed the pixels")
check(picture_of(run_dump(pixels, 31, 17, 0.0, "png")).tobytes() == pixels, "scale 0 changed the pixels")
LUMINANCE = [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69, 56,
             14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
             49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99]
CHROMINANCE = [17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99, 99, 99,
               47, 66, 99, 99, 99, 99, 99, 99] + [99] * 32


def scaled_75(table):
    return [max((t * 50 + 50) // 100, 1) for t in table]


def check_jpeg(answer, size, what):
    if not check(answer.get("mediaType") == "image/jpeg", f"{what}: {answer.get('mediaType')}"):
        return
    picture = picture_of(answer)
    check(picture.format == "JPEG" and picture.size == size, f"{what}: {picture.format} {picture.size}")
    check("jfif" in picture.info and picture.info.get("jfif_density") == (1, 1) and picture.info.get("jfif_unit") == 0,
          f"{what}: JFIF {picture.info}")
    check(not picture.info.get("progressive"), f"{what}: progressive")
    check([(h, v) for _, h, v, _ in picture.layer] == [(1, 1)] * 3, f"{what}: sampling {picture.layer}")
    check(picture.quantization == {0: scaled_75(LUMINANCE), 1: scaled_75(CHROMINANCE)},
          f"{what}: tables {picture.quantization}")
    picture.load()


check_jpeg(run_dump(pixels, 31, 17, 1.0, "jpeg"), (31, 17), "31x17 JPEG")
check_jpeg(run_dump(photo.tobytes(), 400, 300, 0.5, "jpeg"), (200, 150), "photo JPEG at 0.5")
check(run_dump(pixels, 31, 17, 1e6, "png") == {
    "error": "ValueError: the scaled picture must be at most 65535 pixels a side and 100 million in all"},
      "1e6 is not refused")


# The routes through the agent.

def request(base, token, method, path, body=None):
    command = [curl, "--silent", "--max-time", str(GUARD), "-w", "\n%{http_code}", "-X", method,
               "-H", f"Authorization: Bearer {token}"]
    if body is not None:
        command += ["-H", "Content-Type: application/json", "--data-binary", json.dumps(body)]
    result = subprocess.run(command + [f"{base}{path}"], capture_output=True, timeout=GUARD * 2)
    body_bytes, _, status = result.stdout.rpartition(b"\n")
    return int(status or b"0"), json.loads(body_bytes) if body_bytes else None


KEYS = ["id", "app", "label", "name", "title", "x", "y", "width", "height", "active", "hidden"]

with tempfile.TemporaryDirectory() as scratch:
    home = os.path.realpath(scratch)
    agent = subprocess.Popen([server_path, fixture, home], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    try:
        port, token = agent.stdout.readline().decode().split()
        base = f"http://127.0.0.1:{port}"
        status, listed = request(base, token, "GET", "/windows")
        windows = listed["windows"] if status == 200 else []
        check(status == 200 and len(windows) >= 3, f"/windows: {status} {listed}")
        for window in windows:
            check([k for k in window if k != "on"] == KEYS, f"/windows keys: {list(window)}")
            check(window["title"] == (window["app"] + " - " + window["name"] if window["name"] else window["app"]),
                  f"/windows title: {window}")
        shown = [w for w in windows if not w["hidden"] and not w["active"] and w["width"] > 0 and w["height"] > 0]
        minimised = [w for w in windows if w["hidden"]]
        if check(shown and minimised, f"the demo desktop lacks a shown or a minimised window: {windows}"):
            target = shown[0]
            check(request(base, token, "POST", "/windows/focus", {"id": target["id"]}) == (200, {"done": "focused"}),
                  "/windows/focus of a listed window")
            _, after = request(base, token, "GET", "/windows")
            check([w["active"] for w in after["windows"] if w["id"] == target["id"]] == [True],
                  f"the focused window is not active: {after}")

            status, answer = request(base, token, "POST", "/screen/screenshot",
                                     {"window": target["id"], "format": "jpeg", "scale": 0.5})
            if check(status == 200, f"window screenshot: {status} {answer}"):
                check((answer["width"], answer["height"]) == (target["width"], target["height"]) and
                      answer["window"] == {k: target[k] for k in ("x", "y", "width", "height")},
                      f"window screenshot geometry: {answer['width']} {answer['height']} {answer['window']}")
                check_jpeg(answer, (int(target["width"] * 0.5), int(target["height"] * 0.5)), "window screenshot")
            status, answer = request(base, token, "POST", "/screen/screenshot", {"window": minimised[0]["id"]})
            check((status, answer) == (400, {"error": minimised[0]["app"] +
                                             " is minimised or out of sight, so there's nothing of it to see"}),
                  f"minimised window: {status} {answer}")
        status, answer = request(base, token, "POST", "/screen/screenshot", {})
        if check(status == 200 and answer["mediaType"] == "image/png", f"screenshot: {status}"):
            picture = picture_of(answer)
            check(picture.size == (answer["width"], answer["height"]) == (1920, 1080) and answer["window"] is None
                  and answer["scale"] == 1.0, f"screenshot: {picture.size} {answer['window']} {answer['scale']}")
            picture.load()
        check(request(base, token, "POST", "/screen/screenshot", {"scale": None}) ==
              (500, {"error": "TypeError: float() argument must be a string or a real number, not 'NoneType'"}),
              "screenshot scale null")

        check(request(base, token, "POST", "/windows/focus", {"id": 123}) ==
              (500, {"error": "TypeError: expected str, bytes or os.PathLike object, not int"}), "focus id 123")
        check(request(base, token, "POST", "/windows/focus", {"id": ""}) == (400, {"error": "id is required"}),
              "focus id empty")
        check(request(base, token, "POST", "/windows/focus", {"id": "99"}) == (400, {"error": "no window 99"}),
              "focus id 99")

        check(request(base, token, "POST", "/desktop/theme", {"background": "#102030", "accent": "#abcdef"}) ==
              (400, {"error": "not on this computer: the desktop's theme is for Vorn's cloud computer, "
                              "not a Windows PC"}), "theme refusal")
        check(not os.path.exists(os.path.join(home, ".config")), "the theme refusal wrote something")
        check(request(base, token, "POST", "/desktop/theme", {"background": "#abc", "accent": "#abcdef"}) ==
              (400, {"error": "not a #rrggbb colour: '#abc'"}), "theme colour")
        check(request(base, token, "POST", "/restored", {"epochMs": 0, "seed": "a" * 64}) ==
              (400, {"error": "epochMs and a hex seed of at least 32 bytes are required"}), "restored arguments")
        check(request(base, token, "POST", "/restored", {"epochMs": "1700000000000", "seed": "a" * 65}) ==
              (400, {"error": "not on this computer: /restored is for Vorn's cloud computer, not a Windows PC"}),
              "restored refusal")
        check(request(base, token, "POST", "/sync", {}) == (200, {"ok": True}), "sync")
    finally:
        agent.stdin.close()
        agent.wait(timeout=GUARD)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print(f"{checked} checks passed")
