#!/usr/bin/env python3
"""Reads a window screenshot of the demo calculator with PIL.

stdin: JSON {"png": base64 PNG, "label": [left, top, right, bottom],
"display": [left, top, right, bottom], "digit": "7"} with the boxes in the
screenshot's pixels. Finds the ink (dark pixels) of the label inside its
box, and the ink of the display; renders the digit with PIL's own FreeType
at the display's size from DejaVu Sans and compares the ink's extent.
Prints JSON: {"label_ink": n, "label_inside": bool, "display_ink": [w, h],
"pil_digit": [w, h]}.
"""
import base64
import io
import json
import sys

from PIL import Image, ImageFont, ImageDraw

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def ink_box(image, box):
    """The bounding box of the dark pixels inside box, and how many there are."""
    left, top, right, bottom = box
    xs, ys = [], []
    for y in range(top, bottom):
        for x in range(left, right):
            r, g, b = image.getpixel((x, y))[:3]
            if (r + g + b) / 3 < 110:
                xs.append(x)
                ys.append(y)
    if not xs:
        return None, 0
    return (min(xs), min(ys), max(xs) + 1, max(ys) + 1), len(xs)


def main():
    request = json.load(sys.stdin)
    image = Image.open(io.BytesIO(base64.b64decode(request["png"]))).convert("RGB")
    label = request["label"]
    # The label's ink, looked for in a box twice the frame's size around it:
    # it must all lie inside the frame.
    w, h = label[2] - label[0], label[3] - label[1]
    around = [max(0, label[0] - w // 2), max(0, label[1] - h // 2),
              min(image.width, label[2] + w // 2), min(image.height, label[3] + h // 2)]
    box, count = ink_box(image, label)
    wide, _ = ink_box(image, around)
    inside = box is not None and wide == box
    display, _ = ink_box(image, request["display"])
    font = ImageFont.truetype(FONT, request.get("size", 40))
    canvas = Image.new("L", (200, 200), 255)
    ImageDraw.Draw(canvas).text((20, 20), request["digit"], font=font, fill=0)
    digit, _ = ink_box(canvas.convert("RGB"), [0, 0, 200, 200])
    print(json.dumps({
        "label_ink": count,
        "label_inside": inside,
        "display_ink": None if display is None else [display[2] - display[0], display[3] - display[1]],
        "pil_digit": [digit[2] - digit[0], digit[3] - digit[1]],
    }))


main()
