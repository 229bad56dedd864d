"""The zoom tool's JPEGs, read by Python's PIL and ImageMagick.

    check_zoom_images.py <zoom_dump> <identify> <convert> <out folder>

The dump program zooms into a window of a simulated desktop (at the
captured size, brought down to 500 pixels wide, cut at the image's edges,
tall and narrow) and leaves one JPEG per case in the out folder with a JSON
line. Each must be a JPEG that PIL and ImageMagick's `identify` decode
(warnings count as failures) at the size the result reports, at most 500
pixels wide; its base64 text must decode (strictly) to the very bytes of
the file; at the listed points both decoders must read the colours the
simulated compositor put there, within JPEG's error.
"""
import base64
import json
import os
import subprocess
import sys

from PIL import Image

# Flat areas at quality 75 come back within a few steps; 12 leaves room
# for the chroma subsampling near an edge and still tells the two colours
# of the dump apart by far.
TOLERANCE = 12


def rgb_of(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


def close(got, expected):
    return all(abs(a - b) <= TOLERANCE for a, b in zip(got[:3], expected))


def magick_pixel(convert, path, x, y):
    out = subprocess.run([convert, "-regard-warnings", path, "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"],
                         capture_output=True, text=True)
    if out.returncode != 0:
        return None
    for line in out.stdout.splitlines():
        if line.startswith("0,0:"):
            hex_colour = line.split("#")[1][:6]
            return rgb_of("#" + hex_colour)
    return None


def main() -> int:
    dump, identify, convert, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    failures = []
    lines = subprocess.run([dump, "--images", out], check=True, capture_output=True, text=True).stdout.splitlines()
    if len(lines) < 4:
        failures.append(f"expected every case, got {len(lines)} lines")
    for line in lines:
        case = json.loads(line)
        name, path = case["name"], case["jpeg"]
        width, height = case["width"], case["height"]
        if case["mime_type"] != "image/jpeg":
            failures.append(f"{name}: MIME type {case['mime_type']}")
        with open(path, "rb") as file:
            stored = file.read()
        if base64.b64decode(case["base64"], validate=True) != stored:
            failures.append(f"{name}: the base64 text is not the picture")
        if width > 500:
            failures.append(f"{name}: {width} pixels wide")
        with Image.open(path) as image:
            image.load()
            if image.format != "JPEG" or image.mode != "RGB":
                failures.append(f"{name}: PIL reads {image.format} {image.mode}")
                continue
            if image.size != (width, height):
                failures.append(f"{name}: PIL size {image.size}, reported {width} x {height}")
                continue
            for point in case["points"]:
                expected = rgb_of(point["rgb"])
                got = image.getpixel((point["x"], point["y"]))
                if not close(got, expected):
                    failures.append(f"{name}: PIL pixel ({point['x']}, {point['y']}) is {got}, expected {expected}")
                magick = magick_pixel(convert, path, point["x"], point["y"])
                if magick is None or not close(magick, expected):
                    failures.append(f"{name}: ImageMagick pixel ({point['x']}, {point['y']}) is {magick}, "
                                    f"expected {expected}")
        magick = subprocess.run([identify, "-regard-warnings", "-format", "%m %w %h", path],
                                capture_output=True, text=True)
        if magick.returncode != 0 or magick.stdout.split() != ["JPEG", str(width), str(height)]:
            failures.append(f"{name}: identify reads {magick.stdout.strip()} {magick.stderr.strip()}")
    for failure in failures:
        print(failure)
    print(f"zoom images: {len(lines)} images, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
