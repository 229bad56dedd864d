#!/usr/bin/env python3
"""Namespaces follow folders: the files of a folder open zor:: and the folder's path.

    check_namespaces.py <repository root>

The path's parts join with "::" ('-' becomes '_'); src/ is the
application's (zor::app), and common/ and lib/ are zor itself. A module's subfolder
may share the module's namespace (driver/core/browser/tools/ is
zor::driver::core::browser), or add its own name to it. Test, detail and
foreign namespaces (a file that adds to another unit's namespace) are not
counted; a folder is judged by the namespace most of its files open.
Prints each folder that follows neither and exits 1 if there is any.
"""
import collections
import os
import re
import sys

OPENS = re.compile(r'^namespace\s+(zor[\w:]*)\s*\{', re.M)
NOT_COUNTED = re.compile(r'(testing|_tests?|detail|testing_support)$')
SKIPPED_TOP = {'web', 'tests', 'bench', 'fuzz', '.git', 'node_modules'}
ROOTS = {'src': 'app', 'common': '', 'lib': ''}


def spelled(folder):
    """The namespaces a folder's own path spells."""
    parts = [part.replace('-', '_') for part in folder.split('/')]
    names = {'::'.join(['zor'] + parts)}
    if parts[0] in ROOTS:
        names.add('::'.join(['zor'] + ([ROOTS[parts[0]]] if ROOTS[parts[0]] else []) + parts[1:]))
    return names


def main():
    root = os.path.abspath(sys.argv[1])
    opened = collections.defaultdict(collections.Counter)
    for folder, children, files in os.walk(root):
        relative = os.path.relpath(folder, root)
        if relative == '.':
            children[:] = [c for c in children if c not in SKIPPED_TOP and not c.startswith('build')]
            continue
        children[:] = [c for c in children if c != 'tests']
        owner = relative.replace('/internal', '')
        for name in files:
            if name.endswith(('.h', '.hpp', '.cpp')):
                with open(os.path.join(folder, name), encoding='utf-8', errors='replace') as text:
                    for namespace in OPENS.findall(text.read()):
                        if not NOT_COUNTED.search(namespace):
                            opened[owner][namespace] += 1
    chosen = {}
    faults = []
    for folder in sorted(opened, key=lambda f: (f.count('/'), f)):
        namespace = opened[folder].most_common(1)[0][0]
        chosen[folder] = namespace
        allowed = spelled(folder)
        parent = os.path.dirname(folder)
        if parent:
            above = {chosen[parent]} if parent in chosen else spelled(parent)
            allowed |= above | {f'{name}::{os.path.basename(folder)}' for name in above}
        if namespace not in allowed:
            faults.append(f'{folder}/ opens {namespace} (wanted {" or ".join(sorted(allowed))})')
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
