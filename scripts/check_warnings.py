#!/usr/bin/env python3
"""Fails when a compile or a link of a build printed a warning.

    check_warnings.py --preset <build preset> [target ...]
    check_warnings.py <build folder> [target ...]

Run after the build. The preset form takes the folder (build/<its configure
preset>) and the targets from CMakePresets.json; without targets, the
build's default ones. Every compile and link is run through
cmake/diagnostics-launcher.sh, which keeps what the command printed beside
its output ("<output>.diagnostics"): ninja prints a command's output only
when it runs it, so a build that finds everything up to date prints nothing,
while these files hold the last run of every command, the compiles replayed
from the compiler cache among them. For each command ninja would run to
build the targets from nothing, it reads that file and fails on:

  - a line with "warning:" (the compiler's, the linker's, the cache's);
  - a command whose file is missing (not built yet, or built before the
    launcher kept it: build again), or a compile or link that does not go
    through the launcher (assembler sources aside: CMake has no launcher
    for them);
  - a flag that silences warnings instead of fixing them: -w, --no-warnings,
    -Wno-everything, the linker's -w or --no-warnings;
  - a C++ compile without -Wall and -Wextra.
"""

import json
import os
import shlex
import subprocess
import sys
from pathlib import Path

LAUNCHER = "diagnostics-launcher.sh"
RECORD = ".diagnostics"
COMPILERS = ("c++", "g++", "gcc", "cc", "clang", "clang++", "ld", "ld.lld", "lld", "ld.gold")
SILENCING = ("-w", "--no-warnings", "-Wno-everything")
LINKER_SILENCING = ("-w", "--no-warnings", "-no-warnings")
SHOWN = 40


def preset_build(root, name):
    """The folder and the targets of build preset `name`."""
    presets = json.loads((root / "CMakePresets.json").read_text())
    build = next((p for p in presets.get("buildPresets", []) if p["name"] == name), None)
    if build is None:
        sys.exit(f"check_warnings: no build preset {name!r} in CMakePresets.json")
    configure = build["configurePreset"]
    return root / "build" / configure, list(build.get("targets", []))


def is_compiler(token):
    base = os.path.basename(token)
    if base in COMPILERS:
        return True
    # Versioned names: clang++-16, g++-12, gcc-12.
    stem, dash, version = base.rpartition("-")
    return bool(dash) and version.isdigit() and stem in COMPILERS


def segments(line):
    try:
        tokens = shlex.split(line)
    except ValueError:
        tokens = line.split()
    segment = []
    for token in tokens:
        if token in ("&&", "||", ";", "|"):
            if segment:
                yield segment
            segment = []
        else:
            segment.append(token)
    if segment:
        yield segment


def output_of(arguments):
    for i, argument in enumerate(arguments[:-1]):
        if argument == "-o":
            return arguments[i + 1]
    return None


def silencers(arguments):
    found = []
    after_xlinker = False
    for argument in arguments:
        if after_xlinker and argument in LINKER_SILENCING:
            found.append(f"-Xlinker {argument}")
        after_xlinker = argument == "-Xlinker"
        if argument in SILENCING:
            found.append(argument)
        elif argument.startswith("-Wl,"):
            found.extend(f"-Wl,{part}" for part in argument[4:].split(",") if part in LINKER_SILENCING)
    return found


def assembles(arguments):
    """An assembler source: CMake runs no launcher on those."""
    at = arguments.index("-c") if "-c" in arguments else -1
    return 0 <= at < len(arguments) - 1 and arguments[at + 1].endswith((".s", ".S", ".asm"))


def is_cxx_compile(arguments):
    at = arguments.index("-c") if "-c" in arguments else -1
    return 0 <= at < len(arguments) - 1 and arguments[at + 1].endswith((".cpp", ".cxx", ".cc"))


def check(folder, targets):
    if not (folder / "build.ninja").is_file():
        sys.exit(f"check_warnings: {folder} has no build.ninja (configure and build it first)")
    cache = (folder / "CMakeCache.txt").read_text(errors="replace").splitlines()
    ninja = next((line.split("=", 1)[1] for line in cache if line.startswith("CMAKE_MAKE_PROGRAM:")), "ninja")
    listed = subprocess.run([ninja, "-C", str(folder), "-t", "commands", *targets],
                            check=True, capture_output=True, text=True).stdout
    warnings = []
    problems = []
    recorded = 0
    for line in listed.splitlines():
        for segment in segments(line):
            at = next((i for i, token in enumerate(segment) if token.endswith(LAUNCHER)), None)
            command = segment[at + 1:] if at is not None else segment
            runs_compiler = any(is_compiler(token) for token in command)
            if not runs_compiler:
                continue
            output = output_of(command)
            if output is None or assembles(command):
                continue
            for flag in silencers(command):
                problems.append(f"{output}: built with {flag}, which silences warnings")
            if is_cxx_compile(command) and not {"-Wall", "-Wextra"} <= set(command):
                problems.append(f"{output}: a C++ compile without -Wall -Wextra")
            if at is None:
                problems.append(f"{output}: compiled or linked outside cmake/{LAUNCHER}")
                continue
            built = Path(output) if os.path.isabs(output) else folder / output
            record = built.with_name(built.name + RECORD)
            try:
                text = record.read_text(errors="replace")
            except FileNotFoundError:
                why = "built before the launcher kept it: build again" if built.exists() else "not built yet"
                problems.append(f"{output}: no {RECORD} file ({why})")
                continue
            recorded += 1
            warnings.extend(f"{output}: {row}" for row in text.splitlines() if "warning:" in row)
    if recorded == 0 and not problems:
        problems.append("no compile or link of the targets was found")
    for row in problems[:SHOWN] + warnings[:SHOWN]:
        print(row)
    hidden = max(0, len(problems) - SHOWN) + max(0, len(warnings) - SHOWN)
    if hidden:
        print(f"... and {hidden} more")
    where = f"{folder}" + (f" ({' '.join(targets)})" if targets else "")
    if problems or warnings:
        print(f"check_warnings: {len(warnings)} warning lines and {len(problems)} other findings in {where};"
              f" each command's whole output is in <output>{RECORD} under {folder}")
        return 1
    print(f"check_warnings: {recorded} compiles and links of {where}, no warning")
    return 0


def main(arguments):
    root = Path(__file__).resolve().parent.parent
    if len(arguments) >= 2 and arguments[0] == "--preset":
        folder, targets = preset_build(root, arguments[1])
        targets = arguments[2:] or targets
    elif arguments and not arguments[0].startswith("-"):
        folder, targets = Path(arguments[0]), arguments[1:]
    else:
        sys.exit(__doc__)
    return check(folder, targets)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
