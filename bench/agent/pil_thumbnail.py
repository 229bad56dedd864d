"""PIL's thumbnail-and-save of a 4000x3000 photo-like picture (a gradient
with noise), beside the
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

from PIL import Image


def main():
    gradient = Image.radial_gradient("L").resize((4000, 3000))
    picture = Image.merge("RGB", [gradient, Image.effect_noise((4000, 3000), 24), gradient.rotate(90)])
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "photo.png")
        picture.save(path)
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
