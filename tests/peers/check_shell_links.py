"""Every shortcut our writer makes, and every shortcut of the demo desktop's
fixture, must read back through liblnk's lnkinfo to the same target and
arguments as through the simulated desktop's own shell link reader."""
import json
import os
import re
import subprocess
import sys
import tempfile

writer, lnkinfo, demo_fixture = sys.argv[1:4]

CASES = [
    ("C:\\Windows\\System32\\notepad.exe", None),
    ("C:\\Program Files\\App\\app.exe", " -x  "),
    ("C:\\Apps\\UPPER.EXE", "--profile \"Work 1\" --new-window"),
    ("C:\\Apps\\run.bat", ""),
    ("C:\\Users", None),
    ("D:\\Caf\u00e9\\caf\u00e9.exe", "--lang=fr"),
]


def lnkinfo_fields(path):
    out = subprocess.run([lnkinfo, path], check=True, capture_output=True, text=True).stdout
    fields = {}
    for line in out.splitlines():
        match = re.match(r"^\s*(Local path|Command line arguments)\s*:\s?(.*)$", line)
        if match:
            fields[match.group(1)] = match.group(2)
    return fields.get("Local path", ""), fields.get("Command line arguments", "")


def ours(path):
    out = subprocess.run([writer, "--read", path], check=True, capture_output=True, text=True).stdout
    target, arguments = out.split("\n")[:2]
    return target, arguments


failures = 0
checked = 0
with tempfile.TemporaryDirectory() as folder:
    files = []
    for i, (target, arguments) in enumerate(CASES):
        path = os.path.join(folder, f"case{i}.lnk")
        command = [writer, path, target] + ([arguments] if arguments is not None else [])
        subprocess.run(command, check=True)
        files.append((path, (target, arguments or "")))
    with open(demo_fixture, encoding="utf-8") as f:
        demo = json.load(f)
    for entry in demo.get("volume", {}).get("entries", []):
        if "content_hex" in entry and entry["path"].lower().endswith(".lnk"):
            path = os.path.join(folder, f"demo{len(files)}.lnk")
            with open(path, "wb") as out:
                out.write(bytes.fromhex(entry["content_hex"]))
            files.append((path, None))
    for path, expected in files:
        checked += 1
        peer = lnkinfo_fields(path)
        mine = ours(path)
        # lnkinfo trims nothing but prints no value for empty arguments.
        if peer != mine or (expected is not None and mine != expected):
            failures += 1
            print(f"{path}: lnkinfo {peer!r}, ours {mine!r}, written {expected!r}")
print(f"checked {checked} shortcuts, {failures} differing")
sys.exit(1 if failures or checked == 0 else 0)
