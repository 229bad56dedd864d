"""PIL's thumbnail-and-save of a 4000x3000 photo-like picture, beside the
file view's picture_to_jpeg of the same file.

Usage: pil_thumbnail.py <agent_picture_bench>
Writes the picture as PNG, times PIL (open, thumbnail to 1568 with the
bilinear filter, convert to RGB, save as JPEG of quality 85; median of 5),
then runs the benchmark on the same file and prints both medians.
"""
import io
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy
from PIL import Image


def main():
    rng = numpy.random.default_rng(5)
    y, x = numpy.mgrid[0:3000, 0:4000]
    noise = rng.integers(0, 16, size=(3000, 4000))
    pixels = numpy.stack([(x * 255 // 4000 + noise) & 255, (y * 255 // 3000 + noise) & 255,
                          ((x + y) * 255 // 7000 + noise) & 255], axis=-1).astype(numpy.uint8)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "photo.png")
        Image.fromarray(pixels, "RGB").save(path)
        data = open(path, "rb").read()
        times = []
        for _ in range(5):
            start = time.perf_counter()
            with Image.open(io.BytesIO(data)) as image:
                image.thumbnail((1568, 1568), Image.BILINEAR)
                image.convert("RGB").save(io.BytesIO(), "JPEG", quality=85)
            times.append(time.perf_counter() - start)
        print(f"PIL thumbnail-and-save: median {statistics.median(times) * 1000:.1f} ms")
        env = dict(os.environ, ZOR_BENCH_PICTURE=path)
        subprocess.run([sys.argv[1]], env=env, check=True)


if __name__ == "__main__":
    main()
