#!/usr/bin/env python3
"""The agent cursor's motion plans against an independent computation.

Runs the dump program, recomputes the per-move random number (FNV-1a over
UTF-16 code units, one mulberry32 step) and the Fitts durations, checks
the plans' invariants, and draws every plan (its path, and its position
and heading over time) into PNG files in the given folder for a person to
open. Fails when the dump holds no case.
"""
import json
import math
import os
import subprocess
import sys

from PIL import Image, ImageDraw


def seed_random(text):
    data = text.encode("utf-16-le")
    h = 2166136261
    for i in range(0, len(data), 2):
        h ^= data[i] | (data[i + 1] << 8)
        h = (h * 16777619) & 0xFFFFFFFF
    h = (h + (1 if h == 0 else 0) + 1831565813) & 0xFFFFFFFF
    z = ((h ^ (h >> 15)) * (h | 1)) & 0xFFFFFFFF
    z ^= (z + (((z ^ (z >> 7)) * (z | 61)) & 0xFFFFFFFF)) & 0xFFFFFFFF
    return (z ^ (z >> 14)) / 2**32


def fitts_ms(c):
    height = c["height"]
    smaller = c["width"] if height is None else min(c["width"], height)
    w = max(smaller, 4)
    return min(max(c["a"] + c["b"] * math.log2(c["distance"] / w + 1), c["min"]), c["max"]) * c["scale"]


def draw(plan, path):
    samples = plan["samples"]
    xs = [s[1] for s in samples]
    ys = [s[2] for s in samples]
    lo_x, hi_x = min(xs) - 40, max(xs) + 40
    lo_y, hi_y = min(ys) - 40, max(ys) + 40
    scale = 600 / max(hi_x - lo_x, hi_y - lo_y)
    img = Image.new("RGB", (1300, 640), (250, 250, 250))
    d = ImageDraw.Draw(img)
    pt = lambda x, y: (20 + (x - lo_x) * scale, 20 + (y - lo_y) * scale)
    d.line([pt(x, y) for x, y in zip(xs, ys)], fill=(94, 192, 232), width=2)
    for s in samples:
        cx, cy = pt(s[1], s[2])
        d.ellipse([cx - 2, cy - 2, cx + 2, cy + 2], outline=(40, 40, 60))
        d.line([(cx, cy), (cx + 10 * math.cos(s[3]), cy + 10 * math.sin(s[3]))], fill=(200, 80, 80))
    # Right half: distance to the end (blue) and heading (red) over time.
    end = plan["end"]
    total = max(samples[-1][0], 1e-9)
    start_gap = max(math.hypot(end[0] - xs[0], end[1] - ys[0]), 1e-9)
    gaps = [(660 + 620 * s[0] / total, 620 - 580 * math.hypot(end[0] - s[1], end[1] - s[2]) / start_gap) for s in samples]
    heads = [(660 + 620 * s[0] / total, 330 - 90 * math.remainder(s[3], 2 * math.pi)) for s in samples]
    d.line(gaps, fill=(94, 120, 232), width=2)
    d.line(heads, fill=(200, 80, 80), width=1)
    arrival = 660 + 620 * plan["arrival"] / total
    d.line([(arrival, 20), (arrival, 620)], fill=(120, 200, 120))
    d.text((660, 4), f'{plan["style"]} / {plan["timing"]}: {total * 1000:.1f} ms, arrival {plan["arrival"] * 1000:.1f} ms',
           fill=(0, 0, 0))
    img.save(path)


def main():
    dump, folder = sys.argv[1], sys.argv[2]
    data = json.loads(subprocess.run([dump], capture_output=True, check=True, text=True).stdout)
    failures = []
    for row in data["seeds"]:
        if seed_random(row["seed"]) != row["random"]:
            failures.append(f'random of {row["seed"]!r}: {row["random"]} != {seed_random(row["seed"])}')
    for row in data["fitts"]:
        if abs(fitts_ms(row) - row["ms"]) > 1e-9:
            failures.append(f"fitts {row}: {fitts_ms(row)}")
    os.makedirs(folder, exist_ok=True)
    for plan in data["plans"]:
        name = f'{plan["style"]}-{plan["timing"]}'
        samples = plan["samples"]
        times = [s[0] for s in samples]
        if any(b < a for a, b in zip(times, times[1:])):
            failures.append(f"{name}: times decrease")
        if samples[0][1:3] != plan["start"]:
            failures.append(f"{name}: the first sample is not the start")
        if samples[-1][1:3] != plan["end"]:
            failures.append(f"{name}: the last sample is not the end")
        if not times[0] <= plan["arrival"] <= times[-1]:
            failures.append(f"{name}: the arrival lies outside the samples")
        if (plan["lock_time"] is not None) != (plan["style"] == "magnetic"):
            failures.append(f"{name}: lock time {plan['lock_time']}")
        draw(plan, os.path.join(folder, name + ".png"))
    checked = len(data["seeds"]) + len(data["fitts"]) + len(data["plans"])
    if checked == 0:
        failures.append("the dump holds no case")
    for f in failures:
        print("FAIL", f)
    print(f"motion peer: {checked - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
