"""Text units against Python's own UTF-16 encoder.

    check_text_units.py <text_units_dump>

Each line of the dump is a text (its UTF-8 bytes in hexadecimal) and the
units we made of it. Python builds the same list: a tab is a Tab unit, CR an
Enter, LF an Enter unless it follows a CR, and every other character the
code units of its UTF-16 (little-endian) encoding, kind 0.
"""
import subprocess
import sys

ENTER, TAB = 1, 2


def expected_units(text: str) -> list[tuple[int, int]]:
    units = []
    previous = ""
    for ch in text:
        if ch == "\t":
            units.append((TAB, 0))
        elif ch == "\r" or (ch == "\n" and previous != "\r"):
            units.append((ENTER, 0))
        elif ch == "\n":
            pass
        else:
            encoded = ch.encode("utf-16-le")
            for i in range(0, len(encoded), 2):
                units.append((0, int.from_bytes(encoded[i:i + 2], "little")))
        previous = ch
    return units


def main() -> int:
    dump = subprocess.run([sys.argv[1]], capture_output=True, check=True, text=True).stdout
    failures = []
    count = 0
    astral = 0
    for line in dump.splitlines():
        hex_text, _, ours_text = line.partition(" ")
        text = bytes.fromhex(hex_text).decode("utf-8")
        ours = [tuple(int(part, 16) for part in pair.split(":")) for pair in ours_text.split(",") if pair]
        theirs = expected_units(text)
        count += 1
        astral += any(ord(ch) > 0xFFFF for ch in text)
        if ours != theirs:
            failures.append(f"{text!r}: ours {ours}, Python {theirs}")
    if count < 300:
        failures.append(f"only {count} texts in the dump")
    if astral < 5:
        failures.append(f"only {astral} texts with characters above U+FFFF")
    for failure in failures:
        print(failure)
    print(f"checked {count} texts")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
