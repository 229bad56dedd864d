"""Images placed on the clipboard, read back by Python's PIL and ImageMagick.

    check_clipboard_images.py <clipboard_image_dump> <convert>

PIL writes source images in every format the clipboard backend decodes; the
dump program places each on the simulated clipboard and writes back the
"PNG" bytes and the CF_DIB and CF_DIBV5 data as BMP files. Each of those
must decode, in PIL and in ImageMagick, to the pixels PIL reads from the
source (RGB only for CF_DIB, whose fourth byte is no alpha channel). The
file-drop list is read with `struct` as a DROPFILES block.
"""
import os
import struct
import subprocess
import sys
import tempfile

from PIL import Image


def sources(folder: str) -> dict:
    """Writes the source images; answers name -> (RGBA bytes PIL reads, lossy)."""
    width, height = 7, 5
    rgba = Image.new("RGBA", (width, height))
    rgba.putdata([((x * 37) % 256, (y * 53) % 256, (x * y * 11) % 256, (x * 29 + y * 7) % 256)
                  for y in range(height) for x in range(width)])
    rgb = rgba.convert("RGB")
    made = {}

    def save(name, image, lossy=False, **options):
        image.save(os.path.join(folder, name), **options)
        with Image.open(os.path.join(folder, name)) as back:
            made[name] = (back.convert("RGBA").tobytes(), lossy)

    save("rgba.png", rgba)
    save("rgb.png", rgb)
    save("gray.png", rgb.convert("L"))
    save("gray_alpha.png", rgba.convert("LA"))
    save("palette.png", rgb.convert("P", palette=Image.ADAPTIVE, colors=8))
    save("interlaced.png", rgba, interlace=1)
    save("photo.jpg", rgb, lossy=True, quality=95)
    save("gray.jpeg", rgb.convert("L"), lossy=True, quality=95)
    paletted = rgb.convert("P", palette=Image.ADAPTIVE, colors=8)
    paletted.info["transparency"] = 0
    save("frame.gif", paletted, transparency=0)
    save("lossless.webp", rgba, lossless=True, exact=True)
    save("rgb24.bmp", rgb)
    save("pal8.bmp", rgb.convert("P", palette=Image.ADAPTIVE, colors=8))
    return made


def matches(got: bytes, mode: str, expected: bytes, tolerance: int) -> bool:
    """Whether decoded pixels (RGBA, or RGB) are the source's RGBA pixels.

    A fully transparent pixel has no colour to keep: decoders differ in what
    they put there, so only its alpha counts (and nothing in RGB)."""
    size = 4 if mode == "RGBA" else 3
    if len(got) != len(expected) // 4 * size:
        return False
    for i in range(len(expected) // 4):
        want = expected[4 * i:4 * i + 4]
        have = got[size * i:size * i + size]
        if want[3] == 0:
            if size == 4 and have[3] != 0:
                return False
            continue
        if any(abs(x - y) > tolerance for x, y in zip(have, want[:size])):
            return False
    return True


def magick(convert: str, path: str, mapping: str) -> bytes:
    return subprocess.run([convert, path, "-depth", "8", f"{mapping}:-"], check=True,
                          capture_output=True).stdout


def main() -> int:
    dump, convert = sys.argv[1], sys.argv[2]
    failures = []
    checked = 0
    with tempfile.TemporaryDirectory() as source_folder, tempfile.TemporaryDirectory() as out:
        made = sources(source_folder)
        names = sorted(made)
        subprocess.run([dump, source_folder, out, *names], check=True)
        for name in names:
            expected, lossy = made[name]
            # Our JPEG decoder and PIL's may round differently.
            tolerance = 3 if lossy else 0
            for suffix, mode in ((".png", "RGBA"), (".dibv5.bmp", "RGBA"), (".dib.bmp", "RGB")):
                path = os.path.join(out, name + suffix)
                with Image.open(path) as image:
                    image.load()
                    if image.mode != mode:
                        failures.append(f"{name}{suffix}: PIL mode {image.mode}, expected {mode}")
                    elif not matches(image.tobytes(), mode, expected, tolerance):
                        failures.append(f"{name}{suffix}: PIL pixels differ from the source")
                if not matches(magick(convert, path, mode), mode, expected, tolerance):
                    failures.append(f"{name}{suffix}: ImageMagick pixels differ from the source")
                checked += 1
        with open(os.path.join(out, "hdrop.bin"), "rb") as block:
            data = block.read()
        offset, x, y, non_client, wide = struct.unpack_from("<IiiII", data)
        if (offset, x, y, non_client, wide) != (20, 0, 0, 0, 1):
            failures.append(f"DROPFILES header {(offset, x, y, non_client, wide)}")
        listed = data[offset:]
        path = ("\\\\?\\C:\\In\\" + names[0]).encode("utf-16-le")
        if listed[:len(path)] != path:
            failures.append(f"DROPFILES path {listed[:len(path)]!r}")
        elif listed[len(path):len(path) + 4] != b"\0" * 4:
            failures.append("DROPFILES path and list not ended by NULs")
    for failure in failures:
        print(failure)
    print(f"clipboard images: checked {checked} placements, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
