"""The device agent's screen captures of simulated desktops, read by PIL.

    check_agent_captures.py <agent_capture_dump>

The dump program writes each picture (desktop duplication frames, a window
drawn by itself, a window cut from the screen, displays as shown and
composed from held windows) as a PNG, next to the pixels the simulated
desktop's painter shows for the same area. PIL must read every PNG fully,
at the stated size, with exactly the painter's pixels.
"""
import json
import subprocess
import sys
import tempfile

from PIL import Image


def main() -> int:
    dump = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as out:
        lines = subprocess.run([dump, out], check=True, capture_output=True, text=True).stdout.splitlines()
        if len(lines) != 7:
            failures.append(f"expected 7 cases, got {len(lines)}")
        for line in lines:
            case = json.loads(line)
            name = case["name"]
            with Image.open(case["png"]) as image:
                image.load()
                if image.mode != "RGB":
                    failures.append(f"{name}: mode {image.mode}")
                if image.size != (case["width"], case["height"]):
                    failures.append(f"{name}: size {image.size}")
                pixels = image.convert("RGB").tobytes()
            with open(case["painter"], "rb") as raw:
                expected = raw.read()
            if pixels != expected:
                differing = sum(1 for i in range(0, min(len(pixels), len(expected)), 3)
                                if pixels[i:i + 3] != expected[i:i + 3])
                failures.append(f"{name}: {differing} pixels differ from the painter's "
                                f"({len(pixels)} against {len(expected)} bytes)")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
