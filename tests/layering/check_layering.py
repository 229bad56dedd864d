#!/usr/bin/env python3
"""The layering check: every #include of the tree's own headers follows the units' declared links.

    check_layering.py <repository root> <zor_units.tsv>

The map is what CMake wrote at configure time (zor_write_unit_map): one line
per target with its type, source folder, sources and direct link libraries.

A unit owns the sources it compiles; a header belongs to the library that
compiles the source beside it of the same name, or else to the units with
sources in the nearest folder at or above it (and to the header-only
libraries declared in that folder; a header of a program or a test belongs
to no library, and is not checked). Three rules:

  1. A header under `<folder>/internal/` is private to `<folder>`: only files
     inside `<folder>` include it.
  2. The top folders are layers, lowest first: common/, lib/, platform/,
     driver/, infra/, src/. A file includes headers of its own layer or of a
     lower one, whatever the links allow; the test support above them
     (tests/, bench/, fuzz/) is for test code only (a file in a tests/
     folder, or in one of those). Files outside the layers are not held to
     this rule.
  3. A file of unit A includes a header of unit B only when B is A or A links
     B, directly or through the libraries it links (or A compiles sources of
     the header's folder itself, as a build tool built from a library's
     sources does).

Prints one line per fault (the including file and line, the header, why)
and exits 1 if there is any.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')
SCANNED = ('.h', '.hpp', '.cpp', '.cc', '.inc')
SKIPPED_FOLDERS = {'.git', 'node_modules', 'web', '.cache'}
LIBRARY_TYPES = {'STATIC_LIBRARY', 'SHARED_LIBRARY', 'OBJECT_LIBRARY', 'INTERFACE_LIBRARY'}
LAYERS = ['common', 'lib', 'platform', 'driver', 'infra', 'src']
TEST_SUPPORT = {'tests', 'bench', 'fuzz'}


def layer_of(path):
    """The layer a path of the tree lies in, lowest 0; None outside the layers."""
    top = path.split('/')[0]
    return LAYERS.index(top) if top in LAYERS else None


def is_test_code(path):
    parts = path.split('/')
    return parts[0] in TEST_SUPPORT or 'tests' in parts[:-1]


def layer_fault(path, header):
    """Why `path` may not include `header` by the layers, or None."""
    below = layer_of(path)
    if below is None:
        return None
    above = layer_of(header)
    if above is None:
        if header.split('/')[0] in TEST_SUPPORT and not is_test_code(path):
            return f'is test support ({header.split("/")[0]}/), included by code that is no test'
        return None
    if above > below:
        return f'is in {LAYERS[above]}/, a layer above {LAYERS[below]}/'
    return None


def read_map(root, path):
    units = {}
    with open(path, encoding='utf-8') as lines:
        for line in lines:
            fields = line.rstrip('\n').split('\t')
            if len(fields) != 5:
                continue
            name, kind, folder, sources, links = fields
            files = set()
            for source in filter(None, sources.split(';')):
                full = os.path.normpath(os.path.join(folder, source))
                relative = os.path.relpath(full, root)
                if not relative.startswith('..'):
                    files.add(relative)
            units[name] = {'library': kind in LIBRARY_TYPES, 'header_only': kind == 'INTERFACE_LIBRARY',
                           'folder': os.path.relpath(folder, root), 'files': files,
                           'links': [link for link in links.split(';') if link]}
    return units


def closures(units):
    """Each unit with every unit it reaches through its links (itself included)."""
    reach = {}

    def visit(name, trail):
        if name in reach:
            return reach[name]
        found = {name}
        for link in units[name]['links']:
            if link in units and link not in trail:
                found |= visit(link, trail | {link})
        reach[name] = found
        return found

    for name in units:
        visit(name, {name})
    return reach


class Owners:
    def __init__(self, units):
        self.by_file = {}
        self.by_folder = {}
        self.header_only = {}
        for name, unit in units.items():
            if unit['header_only']:
                self.header_only.setdefault(unit['folder'], set()).add(name)
            for source in unit['files']:
                self.by_file.setdefault(source, set()).add(name)
                self.by_folder.setdefault(os.path.dirname(source), {}).setdefault(
                    unit['library'], set()).add(name)

    def compiling(self, folder):
        """The units that compile a source of this folder."""
        found = self.by_folder.get(folder, {})
        return found.get(True, set()) | found.get(False, set())

    def of(self, path):
        """The units that own a file of the tree (empty when none does)."""
        if path in self.by_file:
            return self.by_file[path]
        stem, extension = os.path.splitext(path)
        if extension in ('.h', '.hpp', '.inc'):
            for source in (stem + '.cpp', stem + '.cc'):
                if source in self.by_file:
                    return self.by_file[source]
        folder = os.path.dirname(path)
        while True:
            found = self.by_folder.get(folder)
            if found:
                # A folder that holds a library's sources and also a
                # program's (src/ holds the program's main.cpp): its headers
                # are the library's, and also the header-only libraries'
                # declared there.
                if found.get(True):
                    return found[True] | self.header_only.get(folder, set())
                return found.get(False)
            if not folder:
                return set()
            folder = os.path.dirname(folder)


def tree_files(root):
    for folder, children, files in os.walk(root):
        relative = os.path.relpath(folder, root)
        children[:] = sorted(child for child in children
                             if child not in SKIPPED_FOLDERS and not child.startswith('build'))
        for name in sorted(files):
            if name.endswith(SCANNED):
                yield os.path.normpath(os.path.join(relative, name))


def main():
    root, unit_map = os.path.abspath(sys.argv[1]), sys.argv[2]
    units = read_map(root, unit_map)
    reach = closures(units)
    owners = Owners(units)
    owners.libraries = {name for name, unit in units.items() if unit['library']}
    owners.programs = set(units) - owners.libraries
    faults = []
    for path in tree_files(root):
        try:
            with open(os.path.join(root, path), encoding='utf-8') as text:
                lines = text.read().splitlines()
        except UnicodeDecodeError:
            continue
        including = None
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            header = os.path.normpath(match.group(1))
            if header.startswith('..') or not os.path.isfile(os.path.join(root, header)):
                continue  # a system, outside or generated header
            where = f'{path}:{number}: "{header}"'
            parts = header.split('/')
            if 'internal' in parts[:-1]:
                private_to = '/'.join(parts[:parts.index('internal')])
                if not path.startswith(private_to + '/'):
                    faults.append(f'{where} is private to {private_to}/')
                    continue
            layered = layer_fault(path, header)
            if layered:
                faults.append(f'{where} {layered}')
                continue
            if including is None:
                including = owners.of(path)
            included = owners.of(header)
            if not included or included <= owners.programs:
                continue  # a program's or a test's own header: it belongs to no library
            if not including or including & included:
                continue
            if any(unit in owners.compiling(os.path.dirname(header)) for unit in including):
                continue  # a program built from a library's sources uses their headers
            # A source compiled into several units must be allowed in each;
            # a header is allowed if one of the units it belongs to may.
            if path in owners.by_file:
                allowed = all(reach[unit] & included for unit in including)
            else:
                allowed = any(reach[unit] & included for unit in including)
            if not allowed:
                faults.append(f'{where}: {" ".join(sorted(including))} does not link '
                              f'{" or ".join(sorted(included))}')
    for fault in faults:
        print(fault)
    if faults:
        print(f'{len(faults)} include(s) break the layering')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
