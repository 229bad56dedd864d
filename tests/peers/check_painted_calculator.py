#!/usr/bin/env python3
"""Reads a window screenshot of the demo calculator with PIL.

stdin: JSON {"png": base64 PNG, "label": [left, top, right, bottom],
"display": [left, top, right, bottom]} with the boxes in the
screenshot's pixels. Finds the ink (dark pixels) of the label inside its
box, and the ink of the display; renders each digit with PIL's own
FreeType at the display's size from DejaVu Sans and measures how well each
matches the display's ink (intersection over union, cropped to the ink).
Prints JSON: {"label_ink": n, "label_inside": bool, "display_matches":
{digit: overlap of the display's ink with PIL's digit}}.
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


def mask(image, box):
    """The dark pixels inside box, as a set of (x, y) from the box's corner."""
    left, top, right, bottom = box
    return {(x - left, y - top) for y in range(top, bottom) for x in range(left, right)
            if sum(image.getpixel((x, y))[:3]) / 3 < 110}


def overlap(a, b):
    """Intersection over union of two masks."""
    return len(a & b) / max(1, len(a | b))


def main():
    request = json.load(sys.stdin)
    image = Image.open(io.BytesIO(base64.b64decode(request["png"]))).convert("RGB")
    label = request["label"]
    # The label's ink lies inside its frame, clear of its edges, centred.
    box, count = ink_box(image, label)
    inside = (box is not None and box[0] >= label[0] + 2 and box[1] >= label[1] + 2 and
              box[2] <= label[2] - 2 and box[3] <= label[3] - 2 and
              abs((box[0] + box[2]) - (label[0] + label[2])) <= 6 and
              abs((box[1] + box[3]) - (label[1] + label[3])) <= 6)
    # The display's ink against digits PIL draws itself from DejaVu Sans at
    # the display's size, each cropped to its ink.
    display, _ = ink_box(image, request["display"])
    shown = mask(image, display) if display else set()
    font = ImageFont.truetype(FONT, request.get("size", 40))
    matches = {}
    for digit in "0123456789":
        canvas = Image.new("RGB", (200, 200), (255, 255, 255))
        ImageDraw.Draw(canvas).text((20, 20), digit, font=font, fill=(0, 0, 0))
        drawn, _ = ink_box(canvas, [0, 0, 200, 200])
        matches[digit] = round(overlap(shown, mask(canvas, drawn)), 3)
    print(json.dumps({"label_ink": count, "label_inside": inside, "label_ink_box": box, "display_matches": matches}))


main()
