"""The device agent writes JSON, floats, texts and error messages the way
Python does: each is checked against this very Python.

  check_agent_py_json.py <agent_py_dump>

- json.dumps of random values, with and without sort_keys;
- repr() of random doubles (every bit pattern) and of the edge values;
- repr() of random texts with controls, format and private-use characters,
  separators, astral and unassigned code points. ICU and this Python may know
  different Unicode versions: only code points both put in the same general
  category are drawn (the tool reports ICU's);
- OSError's text and subclass for every errno, with paths that need quoting.
"""
import errno
import json
import math
import os
import random
import struct
import subprocess
import sys
import unicodedata

tool = sys.argv[1]
seed = int(os.environ.get("ZOR_PEER_SEED", "20240229"))
rng = random.Random(seed)
failures = []


def run(commands):
    text = "".join(f"{command}\t{json.dumps(payload)}\n" for command, payload in commands)
    result = subprocess.run([tool], input=text.encode("utf-8"), capture_output=True, check=True)
    lines = result.stdout.decode("utf-8").split("\n")
    assert lines[-1] == "", "output must end with a line break"
    assert len(lines) - 1 == len(commands), (len(lines) - 1, len(commands))
    return lines[:-1]


def compare(what, inputs, ours, theirs):
    for given, mine, python in zip(inputs, ours, theirs):
        if mine != python:
            failures.append(f"{what} {given!r}:\n  ours   {mine!r}\n  python {python!r}")


def no_surrogate(cp):
    return not 0xD800 <= cp <= 0xDFFF


def random_code_point():
    pools = [
        (0x20, 0x7E), (0x00, 0x1F), (0x7F, 0xFF), (0x100, 0x2FFF), (0x3000, 0xD7FF),
        (0xE000, 0xFFFF), (0x10000, 0x1FFFF), (0x20000, 0x10FFFF),
    ]
    while True:
        low, high = rng.choice(pools)
        cp = rng.randint(low, high)
        if no_surrogate(cp):
            return cp


def random_text(length=None):
    length = rng.randint(0, 12) if length is None else length
    return "".join(chr(random_code_point()) if rng.random() < 0.6 else rng.choice("ab\"'\\/ ") for _ in range(length))


def random_double():
    while True:
        value = struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0]
        if math.isfinite(value):
            return value


def random_value(depth=0):
    kinds = ["null", "bool", "int", "uint", "float", "nice_float", "text"]
    if depth < 6:
        kinds += ["list", "dict"] * 2
    kind = rng.choice(kinds)
    if kind == "null":
        return None
    if kind == "bool":
        return rng.random() < 0.5
    if kind == "int":
        return rng.randint(-(2 ** 63), 2 ** 63 - 1)
    if kind == "uint":
        return rng.randint(0, 2 ** 64 - 1)
    if kind == "float":
        return random_double()
    if kind == "nice_float":
        return round(rng.uniform(-1e6, 1e6), rng.randint(0, 8)) * 10.0 ** rng.randint(-12, 20)
    if kind == "text":
        return random_text()
    if kind == "list":
        return [random_value(depth + 1) for _ in range(rng.randint(0, 5))]
    return {random_text(rng.randint(0, 4)): random_value(depth + 1) for _ in range(rng.randint(0, 5))}


# json.dumps, both key orders.
values = [random_value() for _ in range(600)]
values += [{"b": 1, "a": 2, "ab": 3, "\u00e9": 4, "\U0001F600": 5, "": 6}, [], {}, [[]], 1e16, -0.0, 5e-324]
for sort_keys in (False, True):
    command = "dumps_sorted" if sort_keys else "dumps"
    ours = run([(command, value) for value in values])
    compare(command, values, ours, [json.dumps(value, sort_keys=sort_keys) for value in values])

# repr(float) over bit patterns, and the values where the form changes.
doubles = [random_double() for _ in range(20000)]
doubles += [1e16, 1e15, 1e-05, 1.5e-07, -0.0, 0.0, 5e-324, 1.7976931348623157e308, 0.0001, 9999999999999998.0,
            0.1, 1.0, 100.0, 1e22, 1e-4 * 0.999999, float("nan"), float("inf"), float("-inf")]
doubles += [10.0 ** k for k in range(-30, 31)]
ours = run([("float", struct.pack(">d", value).hex()) for value in doubles])
compare("repr(float)", doubles, ours, [repr(value) for value in doubles])

# repr(str): first the code points ICU and this Python categorise alike.
candidates = set(rng.sample(range(0x110000), 30000))
candidates |= set(range(0x00, 0x100)) | {0x2028, 0x2029, 0x200B, 0x200E, 0xFEFF, 0x3000, 0x1680, 0x205F, 0xE000,
                                          0xF8FF, 0xF0000, 0x10FFFD, 0xE0001, 0x0378, 0xFFFF, 0x1F600, 0x10FFFF}
candidates = sorted(cp for cp in candidates if no_surrogate(cp))
icu = run([("category", chr(cp)) for cp in candidates])
alike = [cp for cp, category in zip(candidates, icu) if category == unicodedata.category(chr(cp))]
differing = len(candidates) - len(alike)
# The Unicode versions differ by a few thousand new characters out of a
# million code points; far more means the categories are read wrongly.
if differing > len(candidates) // 50:
    failures.append(f"{differing} of {len(candidates)} code points differ in category between ICU and Python")
by_category = {}
for cp in alike:
    by_category.setdefault(unicodedata.category(chr(cp)), []).append(cp)
special = [cp for category in ("Cc", "Cf", "Co", "Cn", "Zs", "Zl", "Zp") for cp in by_category.get(category, [])]
texts = ["", "'", '"', "'\"", "it's", 'say "hi"', "a\\b", "\t\n\r", "plain"]
for _ in range(3000):
    pool = special if rng.random() < 0.5 else alike
    texts.append("".join(chr(rng.choice(pool)) if rng.random() < 0.7 else rng.choice("a'\" \\") for _ in
                         range(rng.randint(1, 16))))
ours = run([("repr", text) for text in texts])
compare("repr(str)", texts, ours, [repr(text) for text in texts])

# OSError texts and subclasses for this host's error numbers.
named = {"PermissionError", "FileExistsError", "NotADirectoryError", "IsADirectoryError", "InterruptedError"}
# Paths are quoted by repr(), so they too are drawn from the code points
# categorised alike.
cases = [(code, rng.choice(["/tmp/a", "/tmp/it's", "/tmp/\"q\"", "/tmp/caf\u00e9\n",
                            "/" + "".join(chr(rng.choice(alike)) for _ in range(6))]))
         for code in range(1, 134)]
ours = run([("errno", [code, path]) for code, path in cases])
expected = []
for code, path in cases:
    name = type(OSError(code, "")).__name__
    kind = "404" if code == errno.ENOENT else (name if name in named else "OSError")
    expected.append(f"{kind}\t{OSError(code, os.strerror(code), path)}")
compare("OSError", cases, ours, expected)

for failure in failures[:40]:
    print(failure)
print(f"seed {seed}: {len(values) * 2} dumps, {len(doubles)} floats, {len(texts)} texts "
      f"({differing} code points left out as categorised apart), {len(cases)} errnos; {len(failures)} differ")
sys.exit(1 if failures else 0)
