"""Desktop-state pictures of simulated desktops, read by Python's PIL and
ImageMagick.

    check_desktop_state_images.py <desktop_state_dump> <identify> <out folder>

The dump program calls get_desktop_state on simulated desktops (inline, capped,
written to a file, with the overlay kept out and left in) and writes one PNG
per case into the out folder, where they stay, with a JSON line. Each PNG must
decode in PIL and in ImageMagick's `identify` (warnings count as failures), be
the size the result reports, carry at the listed points the colours the
simulated compositor put there, and lack the colours listed as absent; an
inline picture's base64 must decode (Python's base64, strictly) to the very
bytes of the file; both decoders must count the same number of colours.
"""
import base64
import json
import os
import subprocess
import sys

from PIL import Image

from magick_identify import identify_failures


def rgb_text(pixel) -> str:
    return "#{:02X}{:02X}{:02X}".format(*pixel[:3])


def main() -> int:
    dump, identify, out = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(out, exist_ok=True)
    failures = []
    lines = subprocess.run([dump, "--images", out], check=True, capture_output=True, text=True).stdout.splitlines()
    if len(lines) < 4:
        failures.append(f"expected every case, got {len(lines)} lines")
    for line in lines:
        case = json.loads(line)
        name = case["name"]
        width, height = case["size"]
        with open(case["png"], "rb") as file:
            stored = file.read()
        if case["base64"] is not None and base64.b64decode(case["base64"], validate=True) != stored:
            failures.append(f"{name}: the inline base64 is not the picture")
        with Image.open(case["png"]) as image:
            image.load()
            if image.format != "PNG" or image.mode != "RGBA":
                failures.append(f"{name}: PIL reads {image.format} {image.mode}")
                continue
            if image.size != (width, height):
                failures.append(f"{name}: PIL size {image.size}, reported {width} x {height}")
                continue
            for point in case["points"]:
                got = image.getpixel((point["x"], point["y"]))
                if rgb_text(got) != point["rgb"] or got[3] != 255:
                    failures.append(f"{name}: pixel ({point['x']}, {point['y']}) is {got}, expected {point['rgb']}")
            colours = image.getcolors(maxcolors=width * height)
            for absent in case["absent"]:
                if absent in {rgb_text(c) for _, c in colours}:
                    failures.append(f"{name}: {absent} shows in the image")
            pil_count = len(colours)
        failures.extend(identify_failures(identify, name, case["png"], width, height, pil_count))
    for failure in failures:
        print(failure)
    print(f"desktop-state pictures: {len(lines)} images in {out}, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
