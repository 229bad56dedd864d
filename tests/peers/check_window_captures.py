"""Window captures of simulated desktops, read by Python's PIL and ImageMagick.

    check_window_captures.py <capture_dump> <identify>

The dump program captures windows of several simulated desktops (the
duplication with the overlay kept out, graphics capture, the window DC,
the screen region of a covered window) and writes one PNG per case with a
JSON line. Each PNG must decode in PIL and in ImageMagick's `identify`
(warnings count as failures), be the size of its `screen_rect`, carry at
the listed points the colours the simulated compositor put there, and lack
the colours listed as absent; both decoders must count the same number of
distinct colours.
"""
import json
import subprocess
import sys
import tempfile

from PIL import Image

from magick_identify import identify_failures


def rgb_text(pixel) -> str:
    return "#{:02X}{:02X}{:02X}".format(*pixel[:3])


def main() -> int:
    dump, identify = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as out:
        lines = subprocess.run([dump, out], check=True, capture_output=True, text=True).stdout.splitlines()
        if len(lines) < 6:
            failures.append(f"expected every case, got {len(lines)} lines")
        for line in lines:
            case = json.loads(line)
            name = case["name"]
            x, y, width, height = case["screen_rect"]
            if case["occluded"] != (name == "screen_region_covered"):
                failures.append(f"{name}: occluded {case['occluded']}")
            with Image.open(case["png"]) as image:
                image.load()
                if image.format != "PNG" or image.mode != "RGBA":
                    failures.append(f"{name}: PIL reads {image.format} {image.mode}")
                    continue
                if image.size != (width, height):
                    failures.append(f"{name}: PIL size {image.size}, screen_rect {width} x {height}")
                    continue
                for point in case["points"]:
                    got = image.getpixel((point["x"], point["y"]))
                    if rgb_text(got) != point["rgb"] or got[3] != 255:
                        failures.append(f"{name}: pixel ({point['x']}, {point['y']}) is {got}, "
                                        f"expected {point['rgb']}")
                colours = {rgb_text(c) for _, c in image.getcolors(maxcolors=width * height)}
                for absent in case["absent"]:
                    if absent in colours:
                        failures.append(f"{name}: {absent} shows in the image")
                pil_count = len(image.getcolors(maxcolors=width * height))
            failures.extend(identify_failures(identify, name, case["png"], width, height, pil_count))
    for failure in failures:
        print(failure)
    print(f"window captures: {len(lines)} images, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
