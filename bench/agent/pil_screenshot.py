"""PIL's LANCZOS resize of a 1920x1080 picture to 960x540 and its PNG and
JPEG (quality 75, 4:4:4) encoders, beside the screenshot route's own
scaling and encoders of the same picture.

Usage: pil_screenshot.py <agent_screenshot_bench>
Makes a desktop-like picture, writes its raw RGB bytes, times PIL (median
of 5 each), then runs the benchmark on the same bytes.
"""
import io
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

from PIL import Image


def picture():
    random.seed(7)
    image = Image.new("RGB", (1920, 1080), (240, 240, 245))
    gradient = Image.merge("RGB", [Image.linear_gradient("L").rotate(90).resize((480, 270)),
                                   Image.linear_gradient("L").resize((480, 270)),
                                   Image.new("L", (480, 270), 128)])
    for x in range(0, 1920, 480):
        for y in range(0, 1080, 270):
            if (x // 480 + y // 270) % 2:
                image.paste(gradient, (x, y))
    pixels = image.load()
    for y in range(0, 1080):
        if y % 20 >= 12:
            continue
        for x in range(0, 1920, 9):
            if random.randrange(3) == 0:
                for dx in range(6):
                    pixels[x + dx if x + dx < 1920 else 1919, y] = (20, 20, 30)
    return image


def median_ms(work):
    times = []
    for _ in range(5):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1000


def main():
    image = picture()
    print(f"PIL LANCZOS 1920x1080 to 960x540: median {median_ms(lambda: image.resize((960, 540), Image.LANCZOS)):.1f} ms")
    print(f"PIL PNG 1920x1080: median {median_ms(lambda: image.save(io.BytesIO(), 'PNG')):.1f} ms")
    print(f"PIL JPEG 1920x1080 (75, 4:4:4): median "
          f"{median_ms(lambda: image.save(io.BytesIO(), 'JPEG', quality=75, subsampling=0)):.1f} ms")
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "frame.rgb")
        with open(path, "wb") as out:
            out.write(image.tobytes())
        subprocess.run(["taskset", "-c", "0", sys.argv[1]], env=dict(os.environ, ZOR_BENCH_PICTURE=path), check=True)


if __name__ == "__main__":
    main()
