"""Every output the worker-answer check builds is valid under the published
output schema of parse_visual_regions (draft 2020-12)."""
import json
import subprocess
import sys

from jsonschema import Draft202012Validator

dump = json.loads(subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout)
validator = Draft202012Validator(dump["schema"])
failures = 0
for index, output in enumerate(dump["outputs"]):
    for error in validator.iter_errors(output):
        failures += 1
        print(f"output {index}: {error.message}")
print(f"checked {len(dump['outputs'])} outputs, {failures} failed")
sys.exit(1 if failures or not dump["outputs"] else 0)
