#!/usr/bin/env python3
"""Reads a screenshot of the demo desktop with PIL.

stdin: JSON {"png": base64 PNG, "boxes": {name: [left, top, right, bottom]},
"texts": {name: {"box": [left, top, right, bottom], "text": t, "size": px}},
"colours": {name: {"box": [left, top, right, bottom], "rgb": "#RRGGBB"}}}
with the boxes in the screenshot's pixels. For each box: how many dark
pixels (ink, darker than the light theme's borders) lie inside it. For each text: the ink's extent inside its box,
and the width PIL's own FreeType gives the text at that size in DejaVu
Sans, so the caller can tell the drawn text is that text. For each colour:
how many pixels of the box have exactly it.
Prints JSON: {"size": [w, h], "boxes": {name: ink}, "texts": {name:
{"ink": n, "ink_width": w, "pil_width": w}}, "colours": {name: n}}.
"""
import base64
import io
import json
import sys

from PIL import Image, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def clipped(image, box):
    left, top, right, bottom = box
    return (max(0, left), max(0, top), min(image.width, right), min(image.height, bottom))


def ink(image, box):
    """The dark pixels inside box: their count and horizontal extent."""
    left, top, right, bottom = clipped(image, box)
    count, xs = 0, []
    for y in range(top, bottom):
        for x in range(left, right):
            r, g, b = image.getpixel((x, y))[:3]
            if (r + g + b) / 3 < 180:
                count += 1
                xs.append(x)
    return count, (max(xs) + 1 - min(xs)) if xs else 0


def main():
    request = json.load(sys.stdin)
    image = Image.open(io.BytesIO(base64.b64decode(request["png"]))).convert("RGB")
    out = {"size": [image.width, image.height], "boxes": {}, "texts": {}, "colours": {}}
    for name, box in request.get("boxes", {}).items():
        out["boxes"][name] = ink(image, box)[0]
    for name, spec in request.get("texts", {}).items():
        count, width = ink(image, spec["box"])
        font = ImageFont.truetype(FONT, int(round(spec["size"])))
        out["texts"][name] = {"ink": count, "ink_width": width, "pil_width": font.getlength(spec["text"])}
    for name, spec in request.get("colours", {}).items():
        want = tuple(int(spec["rgb"][i:i + 2], 16) for i in (1, 3, 5))
        left, top, right, bottom = clipped(image, spec["box"])
        out["colours"][name] = sum(1 for y in range(top, bottom) for x in range(left, right)
                                   if image.getpixel((x, y))[:3] == want)
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
