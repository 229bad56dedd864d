"""Every structured result a dump program writes must be accepted by Python's
jsonschema against the published output schema of its tool; the control
cases must be rejected (the same dump the ajv check reads)."""
import json
import subprocess
import sys

from jsonschema import Draft202012Validator

dump = json.loads(subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout)
validators = {tool: Draft202012Validator(schema) for tool, schema in dump["schemas"].items()}
failures = 0
accepted = 0
for case in dump["results"]:
    errors = list(validators[case["tool"]].iter_errors(case["structured"]))
    ok = not errors
    accepted += ok
    if ok != case["valid"]:
        failures += 1
        why = "accepted, expected a rejection" if ok else "; ".join(error.message for error in errors)
        print(f"{case['label']} ({case['tool']}): {why}")
print(f"checked {len(dump['results'])} results, {accepted} accepted, {failures} unexpected")
sys.exit(1 if failures or not accepted else 0)
