#!/usr/bin/env python3
"""The layering check on a small tree: three units low, mid (links low) and top, a test program of mid, and
units in the layer folders (common/ linking lib/x, as the tree's ground floor once linked a library above it;
driver/engine linking infra/pagex, as the browser engine once linked the page layer).

    check_layering_test.py <check_layering.py>

Each case plants one include in a copy of the tree and expects the check's
verdict: passing, or failing with a line that names the include.
"""
import os
import subprocess
import sys
import tempfile

UNITS = [
    # name, type, folder, sources, links
    ('zor_low', 'STATIC_LIBRARY', 'low', 'low.cpp;internal/detail.cpp', 'zor_build_flags'),
    ('zor_mid', 'SHARED_LIBRARY', 'mid', 'mid.cpp', 'zor_build_flags;zor_low;fmt::fmt'),
    ('zor_top', 'STATIC_LIBRARY', 'top', 'top.cpp', 'zor_mid'),
    ('zor_mid_tests', 'EXECUTABLE', 'mid', 'tests/mid_test.cpp', 'zor_mid;GTest::gtest'),
    ('zor_common', 'STATIC_LIBRARY', 'common', 'c.cpp', 'zor_build_flags;zor_x'),
    ('zor_x', 'STATIC_LIBRARY', 'lib/x', 'x.cpp', 'zor_build_flags'),
    ('zor_pagex', 'STATIC_LIBRARY', 'infra/pagex', 'pagex.cpp', 'zor_x;zor_common'),
    ('zor_engine', 'STATIC_LIBRARY', 'driver/engine', 'engine.cpp', 'zor_common;zor_pagex'),
    ('zor_engine_tests', 'EXECUTABLE', 'driver/engine', 'tests/engine_test.cpp', 'zor_engine'),
]
FILES = {
    'low/low.h': '#pragma once\n#include <string>\n',
    'low/low.cpp': '#include "low/low.h"\n#include "low/internal/detail.h"\n',
    'low/only_header.h': '#pragma once\n',
    'low/internal/detail.h': '#pragma once\n',
    'low/internal/detail.cpp': '#include "low/internal/detail.h"\n',
    'mid/mid.h': '#pragma once\n#include "low/low.h"\n',
    'mid/mid.cpp': '#include "mid/mid.h"\n',
    'mid/tests/fixture.h': '#pragma once\n',
    'mid/tests/mid_test.cpp': '#include "mid/mid.h"\n#include "mid/tests/fixture.h"\n',
    'top/top.h': '#pragma once\n',
    'top/top.cpp': '#include "mid/mid.h"\n',
    'common/c.h': '#pragma once\n',
    'common/c.cpp': '#include "common/c.h"\n',
    'lib/x/x.h': '#pragma once\n',
    'lib/x/x.cpp': '#include "lib/x/x.h"\n',
    'infra/pagex/pagex.h': '#pragma once\n#include "lib/x/x.h"\n',
    'infra/pagex/pagex.cpp': '#include "infra/pagex/pagex.h"\n',
    'infra/pagex/tests/peer.h': '#pragma once\n',
    'driver/engine/engine.h': '#pragma once\n#include "lib/x/x.h"\n',
    'driver/engine/engine.cpp': '#include "driver/engine/engine.h"\n',
    'driver/engine/tests/engine_test.cpp': '#include "driver/engine/engine.h"\n',
    'tests/support/peer.h': '#pragma once\n',
}
CASES = [
    # (what, file, planted include, the fault it must report or None)
    ('the tree as it is', None, None, None),
    ('through a linked unit\'s links', 'top/top.cpp', 'low/low.h', None),
    ('a header-only header of a linked unit', 'mid/mid.cpp', 'low/only_header.h', None),
    ('a test\'s own header from another test', 'top/top.cpp', 'mid/tests/fixture.h', None),
    ('a unit\'s own internal header', 'low/low.h', 'low/internal/detail.h', None),
    ('up the links', 'low/low.cpp', 'mid/mid.h', 'low/low.cpp:3: "mid/mid.h": zor_low does not link zor_mid'),
    ('up the links from a header', 'low/low.h', 'mid/mid.h', 'low/low.h:3: "mid/mid.h": zor_low does not link zor_mid'),
    ('another unit\'s internal header', 'mid/mid.cpp', 'low/internal/detail.h',
     'mid/mid.cpp:2: "low/internal/detail.h" is private to low/'),
    ('a test program including what its unit does not link', 'mid/tests/mid_test.cpp', 'top/top.h',
     'mid/tests/mid_test.cpp:3: "top/top.h": zor_mid_tests does not link zor_top'),
    ('a layer including a lower one it links', 'infra/pagex/pagex.cpp', 'lib/x/x.h', None),
    ('the ground floor including a library above it that it links', 'common/c.cpp', 'lib/x/x.h',
     'common/c.cpp:2: "lib/x/x.h" is in lib/, a layer above common/'),
    ('the driver including the page layer it links', 'driver/engine/engine.cpp', 'infra/pagex/pagex.h',
     'driver/engine/engine.cpp:2: "infra/pagex/pagex.h" is in infra/, a layer above driver/'),
    ('a header of the driver including the page layer', 'driver/engine/engine.h', 'infra/pagex/pagex.h',
     'driver/engine/engine.h:3: "infra/pagex/pagex.h" is in infra/, a layer above driver/'),
    ('a driver test including a page layer test\'s header', 'driver/engine/tests/engine_test.cpp',
     'infra/pagex/tests/peer.h',
     'driver/engine/tests/engine_test.cpp:2: "infra/pagex/tests/peer.h" is in infra/, a layer above driver/'),
    ('a test including the test support', 'driver/engine/tests/engine_test.cpp', 'tests/support/peer.h', None),
    ('code that is no test including the test support', 'driver/engine/engine.cpp', 'tests/support/peer.h',
     'driver/engine/engine.cpp:2: "tests/support/peer.h" is test support (tests/), included by code that is no test'),
]


def run(check, planted_file, planted_include):
    with tempfile.TemporaryDirectory() as root:
        for path, text in FILES.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            if path == planted_file:
                text += f'#include "{planted_include}"\n'
            with open(os.path.join(root, path), 'w') as out:
                out.write(text)
        with open(os.path.join(root, 'units.tsv'), 'w') as out:
            for name, kind, folder, sources, links in UNITS:
                out.write(f'{name}\t{kind}\t{os.path.join(root, folder)}\t{sources}\t{links}\n')
        result = subprocess.run([sys.executable, check, root, os.path.join(root, 'units.tsv')],
                                capture_output=True, text=True)
        return result.returncode, result.stdout


def main():
    check = sys.argv[1]
    failures = 0
    for what, planted_file, planted_include, fault in CASES:
        status, output = run(check, planted_file, planted_include)
        expected = 1 if fault else 0
        if status != expected or (fault and fault not in output):
            failures += 1
            print(f'FAILED: {what}: status {status}, wanted {expected}{", " + fault if fault else ""}\n{output}')
    print(f'{len(CASES) - failures} of {len(CASES)} cases as expected')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
