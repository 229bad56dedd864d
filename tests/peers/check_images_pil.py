"""Every PNG and JPEG the image module writes, decoded by Python's PIL.

    check_images_pil.py <image_dump>

The dump program writes the images and a manifest into a fresh folder. PIL
must read each one fully, as the format, size and channels the manifest
states; lossless images must decode to exactly the pixels they were made
from. The resized images of the Lanczos lines must have the stated size.
"""
import os
import subprocess
import sys
import tempfile

from PIL import Image

MODES = {3: "RGB", 4: "RGBA"}


def check(folder: str, fields: list, failures: list) -> int:
    """Checks one manifest line; returns how many images it read."""
    if fields[0] == "lanczos":
        _, source, ours, width, height = fields
        with Image.open(os.path.join(folder, ours)) as image:
            image.load()
            if image.size != (int(width), int(height)):
                failures.append(f"{ours}: size {image.size}, expected {width}x{height}")
        with Image.open(os.path.join(folder, source)) as image:
            image.load()
        return 2
    name, fmt, width, height, channels, raw = fields
    with Image.open(os.path.join(folder, name)) as image:
        image.load()
        found = (image.format, image.size, image.mode)
        expected = (fmt, (int(width), int(height)), MODES[int(channels)])
        if found != expected:
            failures.append(f"{name}: {found}, expected {expected}")
        elif raw != "-":
            with open(os.path.join(folder, raw), "rb") as pixels:
                if image.tobytes() != pixels.read():
                    failures.append(f"{name}: pixels differ from {raw}")
    return 1


def main() -> int:
    dump = sys.argv[1]
    failures = []
    checked = 0
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([dump, folder], check=True)
        with open(os.path.join(folder, "manifest.tsv"), encoding="utf-8") as manifest:
            lines = [line.rstrip("\n").split("\t") for line in manifest if line.strip()]
        for fields in lines:
            try:
                checked += check(folder, fields, failures)
            except OSError as error:  # PIL could not read an image
                failures.append(f"{fields[0] if fields[0] != 'lanczos' else fields[2]}: {error}")
    for failure in failures:
        print(failure)
    print(f"PIL: checked {checked} images, {len(failures)} failed")
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
