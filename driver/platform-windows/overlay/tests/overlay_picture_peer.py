"""Checks the overlay's pictures on the simulated screen.

Runs the dump program (first argument) into the output folder (second
argument), then with PIL:
  * every picture is RGBA at the listed size;
  * at every probe the composed screen is the overlay's premultiplied pixel
    blended over the screen without it (the BitBlt), within 2 per channel;
  * the BitBlt and the duplication (overlay excluded) agree with each other
    at every probe, so neither shows the cursors;
  * where the overlay is nearly opaque the composed screen differs from the
    BitBlt, so the cursors are really there, and the probes reach both
    cursors.
The PNGs stay in the output folder for a person to open.
"""

import json
import os
import shutil
import subprocess
import sys

try:
    from PIL import Image
except ImportError:
    print("SKIPPED: Python's PIL is missing (scripts/setup.sh installs python3-pil)")
    sys.exit(77)

TOLERANCE = 2


def load(folder, name, size):
    image = Image.open(os.path.join(folder, name))
    image.load()
    if image.mode != "RGBA" or image.size != size:
        raise SystemExit(f"{name}: mode {image.mode}, size {image.size}, expected RGBA {size}")
    return image


def main() -> int:
    dump, out = sys.argv[1], sys.argv[2]
    if os.path.isdir(out):
        shutil.rmtree(out)
    os.makedirs(out)
    listing = json.loads(subprocess.run([dump, out], check=True, capture_output=True, text=True).stdout)
    size = (listing["width"], listing["height"])
    composed = load(out, listing["composed"], size)
    bitblt = load(out, listing["bitblt"], size)
    duplication = load(out, listing["duplication"], size)
    load(out, listing["overlay"], size)
    failures = []
    opaque_seen = 0
    near = {c["label"]: 0 for c in listing["cursors"]}
    if not any(c["gliding"] for c in listing["cursors"]):
        failures.append("no cursor was gliding when the pictures were taken")
    for probe in listing["probes"]:
        x, y = probe["x"], probe["y"]
        r, g, b, a = probe["overlay"]
        under = bitblt.getpixel((x, y))[:3]
        expected = [min(255, over + (u * (255 - a) + 127) // 255) for over, u in zip((r, g, b), under)]
        got = composed.getpixel((x, y))[:3]
        if any(abs(e - v) > TOLERANCE for e, v in zip(expected, got)):
            failures.append(f"composed at ({x}, {y}): {got}, expected {tuple(expected)}")
        if duplication.getpixel((x, y))[:3] != under:
            failures.append(f"duplication at ({x}, {y}): {duplication.getpixel((x, y))[:3]}, BitBlt {under}")
        if a >= 200:
            opaque_seen += 1
            if max(abs(p - q) for p, q in zip(got, under)) == 0 and expected != list(under):
                failures.append(f"composed at ({x}, {y}) lacks the cursor")
            for c in listing["cursors"]:
                if abs(c["x"] - x) < 200 and abs(c["y"] - y) < 200:
                    near[c["label"]] += 1
    if opaque_seen == 0:
        failures.append("no probe met an opaque overlay pixel")
    for label in ("glider", "rester"):
        if near.get(label, 0) == 0:
            failures.append(f"no opaque probe near the cursor {label}")
    for failure in failures[:40]:
        print("FAIL:", failure)
    print(f"{len(listing['probes'])} probes, {opaque_seen} on opaque cursor pixels; pictures in {out}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
