#!/usr/bin/env python3
"""Every folder that holds sources has a README.md.

A source is C++, C, TypeScript or JavaScript, Python, a shell script, a
CMakeLists.txt or a .cmake file. Not counted: a unit's private headers
(`internal/`), a unit's own `tests/` folder
and what is below it (the unit's README covers its tests; the top-level
`tests/` and `web/tests/` trees are counted), fixtures and golden data,
installed packages (`node_modules`), build output and hidden folders.

    check_readmes.py [root]       exit 1 and list the folders without one
"""
import os
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".ts", ".tsx", ".mjs",
                   ".js", ".cjs", ".py", ".sh", ".cmake")
PRUNED = {"node_modules", "fixtures", "golden", "dist", "__pycache__", "test-results",
          "playwright-report"}


def is_source(name):
    return name == "CMakeLists.txt" or name.endswith(SOURCE_SUFFIXES)


def counted(rel):
    parts = rel.split("/")
    # A unit's private headers (`internal/`) are its README's too.
    if "internal" in parts:
        return False
    if parts[0] == "tests" or parts[:2] == ["web", "tests"]:
        return True
    return "tests" not in parts


def folders_needing_readme(root):
    """(folder, has README.md) for every counted folder holding sources."""
    found = []
    for here, dirs, files in os.walk(root):
        rel = os.path.relpath(here, root).replace(os.sep, "/")
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and d not in PRUNED
                         and not (rel == "." and d.startswith("build")))
        if rel == "." or not counted(rel):
            continue
        if any(is_source(f) for f in files):
            found.append((rel, "README.md" in files))
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    folders = folders_needing_readme(root)
    missing = [f for f, has in folders if not has]
    for f in missing:
        print(f"{f}/: holds sources and has no README.md (a few lines: what the folder holds "
              "and for whom, its main header or entry point)")
    print(f"{len(folders)} source folders, {len(missing)} without a README.md")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
