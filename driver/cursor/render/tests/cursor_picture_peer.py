"""Checks the agent cursor's pictures.

Runs the dump program (first argument) into the output folder (second
argument), then for every picture it lists:
  * PIL reads the PNG, which has the listed size; every probe point is
    within 2 of its expected colour in each channel (straight RGBA; a
    transparent expected pixel must have alpha 0); a picture marked empty
    has no pixel with alpha above 0;
  * ImageMagick's `compare -metric RMSE` against the reference of the same
    name in the golden folder (third argument) stays under the threshold;
  * `montage` puts every picture on one contact sheet, contact_sheet.png.
The PNGs and the sheet stay in the output folder for a person to open.
scripts/refresh_cursor_golden.sh copies them over the references once a
person has looked at them.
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

# Normalised RMSE (0..1) a picture may differ from its reference by: cairo
# or FreeType updates move anti-aliased edges by a level or two.
RMSE_THRESHOLD = 0.01
TOLERANCE = 2


def main() -> int:
    dump, out, golden = sys.argv[1], sys.argv[2], sys.argv[3]
    for tool in ("compare", "montage"):
        if shutil.which(tool) is None:
            print(f"SKIPPED: ImageMagick's {tool} is missing (scripts/setup.sh installs imagemagick)")
            return 77
    if os.path.isdir(out):
        shutil.rmtree(out)
    os.makedirs(out)
    listing = subprocess.run([dump, out], check=True, capture_output=True, text=True).stdout
    pictures = [json.loads(line) for line in listing.splitlines() if line.strip()]
    failures = []
    if not pictures:
        failures.append("the dump listed no pictures")

    for picture in pictures:
        name = picture["name"]
        path = os.path.join(out, picture["file"])
        image = Image.open(path)
        image.load()
        if image.mode != "RGBA" or image.size != (picture["width"], picture["height"]):
            failures.append(f"{name}: mode {image.mode}, size {image.size}")
            continue
        if picture["empty"]:
            alpha_max = image.getchannel("A").getextrema()[1]
            if alpha_max != 0:
                failures.append(f"{name}: must be empty, has alpha up to {alpha_max}")
        elif image.getchannel("A").getextrema()[1] == 0:
            failures.append(f"{name}: nothing was painted")
        for probe in picture["probes"]:
            got = image.getpixel((probe["x"], probe["y"]))
            want = probe["rgba"]
            if want[3] == 0:
                ok = got[3] == 0
            else:
                ok = all(abs(g - w) <= TOLERANCE for g, w in zip(got, want))
            if not ok:
                failures.append(f"{name}: {probe['what']} at ({probe['x']}, {probe['y']}): {got}, expected {want}")

        reference = os.path.join(golden, picture["file"])
        if not os.path.exists(reference):
            failures.append(f"{name}: no reference {reference} (run scripts/refresh_cursor_golden.sh after looking)")
            continue
        diff = os.path.join(out, f"{name}.diff.png")
        result = subprocess.run(["compare", "-metric", "RMSE", path, reference, diff],
                                capture_output=True, text=True)
        # "absolute (normalised)" on stderr; exit status 1 just means "differs".
        text = result.stderr.strip()
        try:
            normalised = float(text.split("(")[1].split(")")[0])
        except (IndexError, ValueError):
            failures.append(f"{name}: compare said {text!r}")
            continue
        if normalised > RMSE_THRESHOLD:
            failures.append(f"{name}: RMSE {normalised:.5f} against its reference (limit {RMSE_THRESHOLD})")

    files = [os.path.join(out, p["file"]) for p in pictures]
    # The labels are set in the typeface the program carries (ImageMagick's
    # own default font may not be installed).
    subprocess.run(["montage", "-font", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "-label", "%t", "-background", "#808080", "-geometry", "+4+4", "-tile", "6x",
                    *files, os.path.join(out, "contact_sheet.png")], check=True)

    for failure in failures:
        print(failure)
    print(f"{len(pictures)} pictures in {out}, contact sheet contact_sheet.png")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
