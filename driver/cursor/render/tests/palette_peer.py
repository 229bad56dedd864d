"""Computes the palette index of a set of labels on its own and checks that
the C++ side (the program given as the first argument) agrees."""

import subprocess
import sys


def fnv1a_code_points(label: str) -> int:
    h = 2166136261
    for ch in label:
        h ^= ord(ch)
        h = (h * 16777619) & 0xFFFFFFFF
    return h


def palette_index(label: str) -> int:
    cut = max(label.rfind("-"), label.rfind("."), label.rfind("_"))
    suffix = label[cut + 1:] if cut >= 0 else label
    if suffix and suffix != "+":
        digits = suffix[1:] if suffix.startswith("+") else suffix
        if digits and all("0" <= c <= "9" for c in digits):
            value = int(digits)
            if 1 <= value < 2**64:
                return (value - 1) % 9
    if len(suffix) == 1 and suffix.isascii() and suffix.isalpha():
        return (ord(suffix.lower()) - ord("a")) % 9
    return fnv1a_code_points(label) % 9


LABELS = [
    "", "default", "agent", "agent-1", "agent-9", "agent-10", "agent-b", "agent.Z", "s_c", "s.+3", "s-+",
    "s-0", "s-abc", "s-", "s--", "a.b_c-7", "s-+0", "s-00", "s-12345678901234567",
    "s-18446744073709551615", "s-18446744073709551616", "s-99999999999999999999", "42", "+5", "x",
    "r\u00e9sum\u00e9", "\u00e9", "s-\u00e9", "\U0001F600", "\U0001F600-\U0001F601", "team \u65e5\u672c-3",
    "\U00010348\U00010349", "a\u0301", "session one", "s-\uff11",
] + [f"bulk-{chr(0x1F300 + i)}{i}x" for i in range(60)] + [f"w{i}" for i in range(60)]


def main() -> int:
    if len(sys.argv) != 2:
        print("usage: palette_peer.py PALETTE_DUMP", file=sys.stderr)
        return 2
    stdin = "".join(label.encode("utf-8").hex() + "\n" for label in LABELS)
    out = subprocess.run([sys.argv[1]], input=stdin, capture_output=True, text=True, timeout=60, check=True)
    got = out.stdout.split()
    if len(got) != len(LABELS):
        print(f"expected {len(LABELS)} answers, got {len(got)}", file=sys.stderr)
        return 1
    failures = [(l, int(g), palette_index(l)) for l, g in zip(LABELS, got) if int(g) != palette_index(l)]
    for label, mine, theirs in failures:
        print(f"{label!r}: C++ {mine}, Python {theirs}", file=sys.stderr)
    if failures:
        return 1
    print(f"{len(LABELS)} labels agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
