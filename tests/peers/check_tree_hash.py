"""The tree hash against Python's own hash of bytes.

    check_tree_hash.py <tree_hash_dump>

With hash randomisation off (PYTHONHASHSEED=0), Python hashes bytes with
SipHash-1-3 under zero keys; `hash(text + b"\\xff") & (2**64 - 1)` must
equal the tree hash we wrote for every text of the dump. (Python maps a hash
of -1 to -2; no text of the table comes near that.)
"""
import os
import subprocess
import sys


def main() -> int:
    if os.environ.get("PYTHONHASHSEED") != "0":
        # The hash secret is fixed when the interpreter starts.
        env = dict(os.environ, PYTHONHASHSEED="0")
        return subprocess.run([sys.executable, *sys.argv], env=env, check=False).returncode
    if sys.hash_info.algorithm != "siphash13":
        print(f"this Python hashes bytes with {sys.hash_info.algorithm}, not siphash13")
        return 1
    dump = subprocess.run([sys.argv[1]], capture_output=True, check=True, text=True).stdout
    failures = []
    count = 0
    for line in dump.splitlines():
        ours, _, hex_text = line.partition(" ")
        text = bytes.fromhex(hex_text)
        theirs = hash(text + b"\xff") & (2**64 - 1)
        count += 1
        if int(ours) != theirs:
            failures.append(f"{text[:40]!r} ({len(text)} bytes): ours {ours}, Python {theirs}")
    if count < 50:
        failures.append(f"only {count} texts in the dump")
    for failure in failures:
        print(failure)
    print(f"checked {count} tree hashes")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
