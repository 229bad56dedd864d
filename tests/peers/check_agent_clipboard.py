"""The device agent's clipboard pictures, made and read by PIL.

    check_agent_clipboard.py <agent_clipboard_dump>

A screenshot another application copied as CF_DIBV5 alone (a BITMAPV5HEADER
with bit fields and an alpha mask, rows bottom up, the pixels from PIL) must
read as a PNG of the same pixels. A 16-bit RGBA PNG (PIL reads 16-bit RGBA
but does not write it, so its chunks are put together here with zlib) must
land as 8-bit RGBA both in CF_DIBV5 and in the "PNG" format, with the pixels
PIL reads from the 16-bit file.
"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import zlib

from PIL import Image

WIDTH, HEIGHT = 5, 3


def pattern():
    image = Image.new("RGBA", (WIDTH, HEIGHT))
    for y in range(HEIGHT):
        for x in range(WIDTH):
            image.putpixel((x, y), (40 * x, 60 * y + 10, 255 - 30 * x, 80 + 50 * y))
    return image


def dibv5_block(image):
    header = struct.pack("<IiiHHIIiiII", 124, image.width, image.height, 1, 32, 3,
                         image.width * image.height * 4, 2835, 2835, 0, 0)
    header += struct.pack("<IIII", 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
    header += struct.pack("<I", 0x73524742) + bytes(36) + bytes(12)
    header += struct.pack("<IIII", 4, 0, 0, 0)
    assert len(header) == 124
    rows = image.transpose(Image.Transpose.FLIP_TOP_BOTTOM).tobytes("raw", "BGRA")
    return header + rows


def png16_rgba():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b""
    for y in range(HEIGHT):
        raw += b"\0"
        for x in range(WIDTH):
            for value in (0x1234 * (x + 1), 0xFFFF - 0x0F0F * y, 0x8000 + 0x0101 * x, 0x00FF + 0x3000 * y):
                raw += struct.pack(">H", value & 0xFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 16, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def main() -> int:
    dump = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as out:
        source = pattern()
        with open(os.path.join(out, "block.dib"), "wb") as f:
            f.write(dibv5_block(source))
        png16 = os.path.join(out, "rgba16.png")
        with open(png16, "wb") as f:
            f.write(png16_rgba())
        with Image.open(png16) as wide:
            wide.load()
            expected16 = wide.convert("RGBA").tobytes()
        lines = subprocess.run([dump, os.path.join(out, "block.dib"), png16, out], check=True,
                               capture_output=True, text=True).stdout.splitlines()
        cases = {case["case"]: case for case in map(json.loads, lines)}
        read = cases["read_dibv5"]
        if read["media_type"] != "image/png":
            failures.append(f"read_dibv5: media type {read['media_type']!r}")
        with Image.open(read["png"]) as image:
            image.load()
            if image.format != "PNG" or image.mode != "RGBA" or image.size != (WIDTH, HEIGHT):
                failures.append(f"read_dibv5: {image.format} {image.mode} {image.size}")
            elif image.tobytes() != source.tobytes():
                failures.append("read_dibv5: the pixels differ from the copied screenshot's")
        written = cases["write_png"]
        if not written["closed"] or written["live_blocks"] != 0:
            failures.append(f"write_png: left open or allocated: {written}")
        for name in ("bmp", "png"):
            with Image.open(written[name]) as image:
                image.load()
                if image.mode != "RGBA" or image.size != (WIDTH, HEIGHT):
                    failures.append(f"write_png {name}: {image.mode} {image.size}")
                elif image.tobytes() != expected16:
                    failures.append(f"write_png {name}: the pixels differ from the 16-bit PNG's")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
