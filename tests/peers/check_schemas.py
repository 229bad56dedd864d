"""Every schema we publish must be a valid JSON Schema (draft 2020-12)."""
import json
import subprocess
import sys

from jsonschema import Draft202012Validator

dump = json.loads(subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout)
failures = 0
for name, schema in dump["schemas"].items():
    try:
        Draft202012Validator.check_schema(schema)
    except Exception as error:  # report every bad schema, not just the first
        failures += 1
        print(f"{name}: {error}")
print(f"checked {len(dump['schemas'])} schemas, {failures} invalid")
sys.exit(1 if failures else 0)
