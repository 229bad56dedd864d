"""Runtime identifiers against Python's own uuid module.

    check_runtime_ids.py <runtime_id_dump>

Every line the dump writes must be a UUID that `uuid.UUID` reads as version
4 with the RFC variant, written in the 36-character lower-case hyphenated
form (the form `str(uuid.UUID(...))` writes back), and no identifier may
repeat.
"""
import subprocess
import sys
import uuid


def main() -> int:
    dump = subprocess.run([sys.argv[1]], capture_output=True, check=True, text=True).stdout
    lines = dump.splitlines()
    failures = []
    for line in lines:
        try:
            parsed = uuid.UUID(line)
        except ValueError as error:
            failures.append(f"{line!r}: {error}")
            continue
        if parsed.version != 4:
            failures.append(f"{line}: version {parsed.version}")
        if parsed.variant != uuid.RFC_4122:
            failures.append(f"{line}: variant {parsed.variant}")
        if str(parsed) != line or len(line) != 36:
            failures.append(f"{line}: not the lower-case hyphenated form {parsed}")
    if len(set(lines)) != len(lines):
        failures.append("an identifier repeats")
    if len(lines) < 1000:
        failures.append(f"only {len(lines)} identifiers in the dump")
    for failure in failures[:20]:
        print(failure)
    print(f"checked {len(lines)} runtime identifiers")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
