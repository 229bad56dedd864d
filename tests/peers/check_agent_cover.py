"""The device agent's shaping of driver tool results under the secret cover,
its pictures made and read by PIL:

  check_agent_cover.py <agent_cover_dump>

- A get_window_state picture of 400 x 300 with window_bounds (100, 100,
  800 x 600) and a password field at (200, 150, 100 x 20): PNG comes back
  PNG with exactly columns 47 to 102 of rows 22 to 37 black and every other
  pixel as PIL drew it; JPEG comes back JPEG, black there and unchanged
  (within JPEG's error) away from the edges.
- A get_desktop_state picture of 1920 x 1080 for a 1920 x 1200 screen comes
  back black whole.
- A picture PIL cannot read either, a click's picture and a picture
  without an area become the withheld text; other items stay.
"""
import base64
import io
import json
import subprocess
import sys

from PIL import Image

dump = sys.argv[1]
GUARD = 60  # seconds: a guard against hangs, not a timing check
WITHHELD = ("a picture isn't shown while something from the person's vault is on this screen (five minutes "
            "at most): get_window_state or get_desktop_state shows one, with its fields covered")
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def shape(request):
    run = subprocess.run([dump], input=json.dumps(request).encode(), capture_output=True, timeout=GUARD)
    if run.returncode != 0:
        failures.append("the dump failed: " + run.stderr.decode(errors="replace"))
        return None
    return json.loads(run.stdout)


def encoded(picture, fmt):
    out = io.BytesIO()
    picture.save(out, format=fmt, **({"quality": 95} if fmt == "JPEG" else {}))
    return base64.b64encode(out.getvalue()).decode()


def decoded(item):
    return Image.open(io.BytesIO(base64.b64decode(item["data"], validate=True)))


# A picture with some texture, so that an unchanged pixel is told apart.
original = Image.new("RGB", (400, 300))
original.putdata([((x * 5) % 256, (y * 3) % 256, 200) for y in range(300) for x in range(400)])

for fmt, mime in (("PNG", "image/png"), ("JPEG", "image/jpeg")):
    result = {"content": [{"type": "text", "text": "state"},
                          {"type": "image", "mimeType": mime, "data": encoded(original, fmt)}],
              "structuredContent": {"window_bounds": {"x": 100, "y": 100, "width": 800, "height": 600}},
              "isError": False}
    shaped = shape({"result": result, "tool": "get_window_state", "rects": [[200, 150, 100, 20]]})
    if shaped is None:
        continue
    check(shaped["content"][0] == result["content"][0], fmt + ": the text item stays")
    check(shaped["structuredContent"] == result["structuredContent"], fmt + ": the structured content stays")
    item = shaped["content"][1]
    check(item["type"] == "image" and item["mimeType"] == mime, fmt + ": the media type stays")
    picture = decoded(item)
    check(picture.format == fmt, fmt + ": the picture is still " + fmt + ", not " + str(picture.format))
    check(picture.size == (400, 300), fmt + ": the size stays")
    picture = picture.convert("RGB")
    source = Image.open(io.BytesIO(base64.b64decode(result["content"][1]["data"]))).convert("RGB")
    wrong = 0
    for y in range(300):
        for x in range(400):
            black = 47 <= x <= 102 and 22 <= y <= 37
            got = picture.getpixel((x, y))
            if fmt == "PNG":
                wrong += got != ((0, 0, 0) if black else source.getpixel((x, y)))
            else:
                near = 43 <= x <= 106 and 18 <= y <= 41 and not (51 <= x <= 98 and 26 <= y <= 33)
                if near:
                    continue
                want = (0, 0, 0) if black else source.getpixel((x, y))
                wrong += max(abs(a - b) for a, b in zip(got, want)) > 40
    check(wrong == 0, "%s: %d pixels are not as the cover says" % (fmt, wrong))

wide = Image.new("RGB", (1920, 1080), (250, 250, 250))
shaped = shape({"result": {"content": [{"type": "image", "mimeType": "image/png", "data": encoded(wide, "PNG")}],
                           "structuredContent": {"screen_width": 1920, "screen_height": 1200}},
                "tool": "get_desktop_state", "rects": [[10, 10, 5, 5]]})
if shaped is not None:
    picture = decoded(shaped["content"][0]).convert("RGB")
    check(picture.getextrema() == ((0, 0), (0, 0), (0, 0)), "a picture of another shape than its area goes black whole")

small = encoded(Image.new("RGB", (80, 60), (9, 9, 9)), "PNG")
for label, tool, item, structured in (
        ("undecodable", "get_desktop_state", {"type": "image", "mimeType": "image/png", "data": "bm90IGEgcGljdHVyZQ=="},
         {"screen_width": 80, "screen_height": 60}),
        ("a click", "click", {"type": "image", "mimeType": "image/png", "data": small}, {}),
        ("no area", "get_window_state", {"type": "image", "mimeType": "image/png", "data": small}, {})):
    shaped = shape({"result": {"content": [item, {"type": "text", "text": "t"}], "structuredContent": structured},
                    "tool": tool, "rects": [[1, 1, 1, 1]]})
    if shaped is not None:
        check(shaped["content"] == [{"type": "text", "text": WITHHELD}, {"type": "text", "text": "t"}],
              label + ": the picture is withheld, the other item stays")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("the cover's pictures read by PIL: all as expected")
