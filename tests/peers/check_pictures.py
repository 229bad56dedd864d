"""The file view's picture_to_jpeg, every answer read by PIL.

Pictures are made by PIL in each format the view decodes; the answers must
be JPEGs of the expected size, white where the picture was transparent, and
the refusals must be refusals.

Usage: check_pictures.py <picture_dump>
"""
import io
import os
import struct
import subprocess
import sys
import tempfile

from PIL import Image, ImageChops, ImageStat

NONE = 3


def convert(dump, folder, data, max_side):
    src = os.path.join(folder, "in")
    out = os.path.join(folder, "out.jpg")
    if os.path.exists(out):
        os.remove(out)
    with open(src, "wb") as f:
        f.write(data)
    code = subprocess.run([dump, src, str(max_side), out], timeout=120).returncode
    if code == NONE:
        return None
    if code != 0:
        raise RuntimeError(f"picture_dump exited {code}")
    with Image.open(out) as image:
        image.load()
        if image.format != "JPEG" or image.mode != "RGB":
            raise RuntimeError(f"not an RGB JPEG: {image.format} {image.mode}")
        return image.copy()


def encoded(image, fmt, **options):
    buffer = io.BytesIO()
    image.save(buffer, fmt, **options)
    return buffer.getvalue()


def main():
    dump = sys.argv[1]
    failures = []
    checks = 0

    def check(name, ok):
        nonlocal checks
        checks += 1
        if not ok:
            failures.append(name)
            print("FAIL", name)

    with tempfile.TemporaryDirectory() as folder:
        gradient = Image.radial_gradient("L").resize((4000, 3000))
        photo = Image.merge("RGB", [gradient, Image.effect_noise((4000, 3000), 40), gradient.rotate(90, expand=False)])
        for fmt in ["PNG", "JPEG", "GIF", "WEBP", "BMP"]:
            # PIL's fastest deflate for the PNG: the same pixels, a third of its encoding time.
            options = {"compress_level": 1} if fmt == "PNG" else {}
            out = convert(dump, folder, encoded(photo, fmt, **options), 1568)
            check(f"{fmt} 4000x3000 -> 1568x1176", out is not None and out.size == (1568, 1176))
            if fmt == "PNG" and out is not None:
                # Our triangle filter against PIL's on the same picture; the
                # JPEG's own loss stays far below the bound.
                theirs = Image.open(io.BytesIO(encoded(photo.resize((1568, 1176), Image.BILINEAR), "JPEG",
                                                       quality=85)))
                mean = sum(ImageStat.Stat(ImageChops.difference(out, theirs)).mean) / 3
                wrong = Image.open(io.BytesIO(encoded(photo.resize((1568, 1176), Image.NEAREST), "JPEG",
                                                      quality=85)))
                off = sum(ImageStat.Stat(ImageChops.difference(out, wrong)).mean) / 3
                print(f"mean difference from PIL's bilinear {mean:.2f}, from nearest neighbour {off:.2f}")
                check("triangle resize close to PIL's", mean < 2.0 and off > 2 * mean)

        small = Image.new("RGB", (100, 100), (200, 30, 40))
        out = convert(dump, folder, encoded(small, "PNG"), 1568)
        check("100x100 keeps its size", out is not None and out.size == (100, 100))
        if out is not None:
            r, g, b = out.getpixel((50, 50))
            check("colour kept", abs(r - 200) < 8 and abs(g - 30) < 8 and abs(b - 40) < 8)

        clear = Image.new("RGBA", (64, 64), (255, 0, 0, 255))
        for x in range(32):
            for y in range(64):
                clear.putpixel((x, y), (0, 0, 0, 0))
        out = convert(dump, folder, encoded(clear, "PNG"), 1568)
        check("transparent PNG", out is not None)
        if out is not None:
            check("transparent areas are white", min(out.getpixel((8, 32))) >= 250)
            r, g, b = out.getpixel((56, 32))
            check("opaque areas keep their colour", r > 240 and g < 20 and b < 20)

        out = convert(dump, folder, encoded(small, "PNG"), 0)
        check("max side 0 -> 1x1", out is not None and out.size == (1, 1))

        wide = Image.new("L", (70000, 1), 128)
        check("70,000 wide with max side 100,000 -> none",
              convert(dump, folder, encoded(wide, "PNG"), 100000) is None)
        # The JPEG library's own bound is 65,500 a side: past it, the
        # encoder's failure is a none as well.
        out = convert(dump, folder, encoded(wide, "PNG"), 65500)
        check("70,000 wide shrunk to 65,500", out is not None and out.size == (65500, 1))
        check("65,501 wide -> none", convert(dump, folder, encoded(wide, "PNG"), 65501) is None)

        check("text named photo.png -> none", convert(dump, folder, b"just some text\n", 1568) is None)
        png = encoded(photo.resize((400, 300)), "PNG")
        check("truncated PNG -> none", convert(dump, folder, png[: len(png) // 2], 1568) is None)
        gif = bytearray(encoded(Image.new("P", (4, 4)), "GIF"))
        gif[6:10] = struct.pack("<HH", 60000, 60000)
        check("GIF claiming 60,000x60,000 -> none", convert(dump, folder, bytes(gif), 1568) is None)

    print(f"{checks} checks, {len(failures)} failed")
    return 1 if failures or checks < 15 else 0


if __name__ == "__main__":
    sys.exit(main())
