"""Differential test of our JSON Schema validator against two independent ones.

Feeds the table of jsonschema_cases.py to three validators and fails on any
disagreement about valid and invalid:

  ours    zor_jsonschema_verdicts (the C++ validator)
  python  jsonschema's Draft202012Validator (Debian python3-jsonschema)
  ajv     ajv's 2020-12 build (tests/peers/node_modules), jsonschema_differential.mjs

Usage: jsonschema_differential.py <zor_jsonschema_verdicts> <node> [<contract_dump>]

With contract_dump, the cases of jsonschema_published_cases.py are added: the
same comparison on the schemas the contract publishes.
"""
import json
import os
import subprocess
import sys
import tempfile

from jsonschema import Draft202012Validator

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from jsonschema_cases import CASES  # noqa: E402
from jsonschema_published_cases import PUBLISHED_CASES  # noqa: E402

PEERS = ("ours", "python", "ajv")


def python_verdicts(table):
    out = []
    for case in table["cases"]:
        row = {"name": case["name"], "compile_error": None}
        try:
            Draft202012Validator.check_schema(case["schema"])
            validator = Draft202012Validator(case["schema"])
        except Exception as error:  # the schema itself is refused
            row["compile_error"] = str(error)
            out.append(row)
            continue

        def verdict(instance):
            error = next(iter(validator.iter_errors(instance)), None)
            return True if error is None else error.message

        row["valid"] = [verdict(i) for i in case.get("valid", [])]
        row["invalid"] = [verdict(i) for i in case.get("invalid", [])]
        row["deviations"] = [verdict(d["instance"]) for d in case.get("deviations", [])]
        out.append(row)
    return {"cases": out}


def run_json(command):
    done = subprocess.run(command, capture_output=True, text=True, encoding="utf-8")
    if done.returncode != 0:
        sys.exit(f"{command[0]} failed ({done.returncode}): {done.stderr}")
    return json.loads(done.stdout)


def resolve_pointer(document, pointer):
    node = document
    for part in pointer.split("/")[1:]:
        part = part.replace("~1", "/").replace("~0", "~")
        node = node[int(part)] if isinstance(node, list) else node[part]
    return node


def published_cases(contract_dump):
    schemas = run_json([contract_dump])["schemas"]
    out = []
    for case in PUBLISHED_CASES:
        resolved = dict(case)
        resolved["schema"] = resolve_pointer(schemas[case["published"]], case.get("pointer", ""))
        out.append(resolved)
    return out


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    verdicts_tool, node = sys.argv[1], sys.argv[2]
    cases = CASES + (published_cases(sys.argv[3]) if len(sys.argv) == 4 else [])
    table = {"cases": cases}
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False, encoding="utf-8") as f:
        json.dump(table, f, ensure_ascii=False)
        path = f.name
    try:
        results = {
            "ours": run_json([verdicts_tool, path]),
            "python": python_verdicts(table),
            "ajv": run_json([node, os.path.join(HERE, "jsonschema_differential.mjs"), path]),
        }
    finally:
        os.unlink(path)

    problems = []
    checked = 0
    for index, case in enumerate(cases):
        name = case["name"]
        rows = {peer: results[peer]["cases"][index] for peer in PEERS}
        compile_errors = {peer: row["compile_error"] for peer, row in rows.items() if row["compile_error"]}
        if compile_errors:
            problems.append(f"{name}: schema refused: {compile_errors}")
            continue
        expectations = [("valid", i, True, None) for i in range(len(case.get("valid", [])))]
        expectations += [("invalid", i, False, None) for i in range(len(case.get("invalid", [])))]
        expectations += [("deviations", i, d["valid"], d["peer"]) for i, d in enumerate(case.get("deviations", []))]
        for kind, i, standard, deviating in expectations:
            checked += 1
            instance = case[kind][i]["instance"] if kind == "deviations" else case[kind][i]
            for peer in PEERS:
                verdict = rows[peer][kind][i]
                expected = (not standard) if peer == deviating else standard
                if (verdict is True) != expected:
                    shown = json.dumps(instance, ensure_ascii=True)
                    if len(shown) > 120:
                        shown = shown[:120] + "..."
                    if peer == deviating:
                        problems.append(f"{name}: {peer} no longer deviates on {shown} "
                                        f"({case[kind][i]['reason']}); move the instance to the plain lists")
                    else:
                        said = "valid" if verdict is True else f"invalid ({verdict})"
                        problems.append(f"{name}: {peer} says {said} for {shown}, "
                                        f"expected {'valid' if expected else 'invalid'}")
    for problem in problems:
        print(problem)
    print(f"checked {checked} instances against {len(cases)} schemas with {', '.join(PEERS)}: "
          f"{len(problems)} disagreements")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
