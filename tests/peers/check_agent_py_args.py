"""The device agent's int(), float(), str(), repr() and bool() of JSON values
against this very Python.

  check_agent_py_args.py <agent_args_dump>

Each value of the table goes to the dump program as JSON (NaN and the
infinities, which JSON cannot carry, by name) and to Python through
json.loads; for every conversion the two texts must match: "ok " and the
result (str() of an int, repr() of a float), or "Kind: message".

The agent keeps its integers within 64 bits where Python's are unbounded.
The rows noted "known" record where that makes the answers differ; there our
answer must be exactly the one noted, or the row must be revisited.
"""
import json
import subprocess
import sys

tool = sys.argv[1]
BIG = "invalid literal for int() with base 10: "

# (JSON text or a named double, {conversion: our known answer})
table = [
    ('" 42 "', {}),
    ('"+7"', {}),
    ('"-1_000"', {}),
    ('"1__0"', {}),
    ('"_1"', {}),
    ('"1_"', {}),
    ('"+"', {}),
    ('""', {}),
    ('"0x10"', {}),
    ('" 12a "', {}),
    ('"\\u3000\\u001f"', {}),
    ('"\\u00a0 7\\u2003"', {}),
    ('"\\u001c1\\u001d"', {}),
    ('"9223372036854775807"', {}),
    ('"9223372036854775808"', {"int": "ValueError: " + BIG + "'9223372036854775808'"}),
    ('"-9223372036854775807"', {}),
    ('"-9223372036854775808"', {"int": "ValueError: " + BIG + "'-9223372036854775808'"}),
    ('"\\u0661\\u0662"', {"int": "ValueError: " + BIG + "'\u0661\u0662'",
                          "float": "ValueError: could not convert string to float: '\u0661\u0662'"}),
    ("9223372036854775807", {}),
    ("9223372036854775808", {"int": "ok -9223372036854775808"}),
    ("18446744073709551615", {"int": "ok -1"}),
    ("-9223372036854775808", {}),
    ("3.9", {}),
    ("-3.9", {}),
    ("-0.0", {}),
    ("1e300", {"int": "ok 9223372036854775807"}),
    ("-1e300", {"int": "ok -9223372036854775808"}),
    ("9.3e18", {"int": "ok 9223372036854775807"}),
    ("nan", {}),
    ("inf", {}),
    ("-inf", {}),
    ("null", {}),
    ("true", {}),
    ("false", {}),
    ("0", {}),
    ("0.0", {}),
    ('"0"', {}),
    ("[1]", {}),
    ("[]", {}),
    ("{}", {}),
    ('{"a": [1, "x"]}', {}),
    ('{"it\'s": ["say \\"hi\\"", null, true, 2.5, {"k": []}]}', {}),
    ('"tab\\there\\u00e9\\u200b"', {}),
    ('" inf"', {}),
    ('"-Infinity"', {}),
    ('"iNfInItY"', {}),
    ('"+nan"', {}),
    ('"+-inf"', {}),
    ('"--1"', {}),
    ('"1e5"', {}),
    ('" 1_5e-1 "', {}),
    ('"1__5"', {}),
    ('"1_.5"', {}),
    ('"1._5"', {}),
    ('"1e1_0"', {}),
    ('"1e_10"', {}),
    ('".5"', {}),
    ('"5."', {}),
    ('"."', {}),
    ('"e5"', {}),
    ('"1e"', {}),
    ('"1.5E+3"', {}),
    ('"1e400"', {}),
    ('"-1e400"', {}),
    ('"1e-400"', {}),
    ('"0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001e300"', {}),
    ('"1000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000e-20"', {}),
]
conversions = ["int", "float", "str", "repr", "bool"]
named = {"nan": float("nan"), "inf": float("inf"), "-inf": float("-inf")}


def python_answer(conversion, value):
    try:
        if conversion == "int":
            return "ok " + str(int(value))
        if conversion == "float":
            return "ok " + repr(float(value))
        if conversion == "str":
            return "ok " + str(value)
        if conversion == "repr":
            return "ok " + repr(value)
        return "ok " + str(bool(value))
    except Exception as error:  # the kind and message are what is compared
        return f"{type(error).__name__}: {error}"


lines = []
expected = []
for text, known in table:
    for conversion in conversions:
        if text in named:
            lines.append(f"{conversion}_of_float\t{json.dumps(text)}\n")
            value = named[text]
        else:
            lines.append(f"{conversion}\t{text}\n")
            value = json.loads(text)
        expected.append((text, conversion, known.get(conversion), python_answer(conversion, value)))

result = subprocess.run([tool], input="".join(lines).encode("utf-8"), capture_output=True, check=True)
ours = [json.loads(line) for line in result.stdout.decode("utf-8").splitlines()]
assert len(ours) == len(expected), (len(ours), len(expected))

failures = []
for (text, conversion, known, python), mine in zip(expected, ours):
    if known is not None:
        if mine != known:
            failures.append(f"{conversion}({text}): ours {mine!r}, noted {known!r} (python {python!r})")
        elif mine == python:
            failures.append(f"{conversion}({text}): now agrees with python; drop the note")
    elif mine != python:
        failures.append(f"{conversion}({text}):\n  ours   {mine!r}\n  python {python!r}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print(f"{len(expected)} conversions agree with Python {sys.version.split()[0]}")
