#!/usr/bin/env python3
"""The own-includes check on a small tree: each case writes the tree with one file changed and expects the
check's verdict (passing, or the lines it must print).

    check_own_includes_test.py <check_own_includes.py>
"""
import os
import subprocess
import sys
import tempfile

ROWS_H = '''#pragma once
#include <vector>
namespace zor::rows {
struct RowTable {
  int size = 0;
};
std::vector<int> element_values(const RowTable& table);
inline constexpr int kRowLimit = 4;
}  // namespace zor::rows
'''
FILES = {
    'a/rows.h': ROWS_H,
    'a/rows.cpp': '#include "a/rows.h"\nnamespace zor::rows {\nstd::vector<int> element_values(const RowTable&) '
                  '{ return {}; }\n}\n',
    'b/mid.h': '#pragma once\n#include "a/rows.h"\n',
    'b/use.cpp': '#include "a/rows.h"\nnamespace zor::b {\nint count(const rows::RowTable& t) '
                 '{ return static_cast<int>(rows::element_values(t).size()) + rows::kRowLimit; }\n}\n',
    'c/command.h': '#pragma once\nnamespace zor::rows {\nstruct RowTable;\n}\nnamespace zor::c {\n'
                   'void run(rows::RowTable& table);\n}\n',
    'e/paths.h': '#pragma once\nnamespace zor::paths {\nextern const char peers_dir[];  // tests/peers\n}\n',
    'd/alias.cpp': '#include <filesystem>\nnamespace fs = std::filesystem;\nnamespace zor::d {\n'
                   'bool there(const char* p) { return fs::exists(p); }\n}\n',
}
USE_WITHOUT_INCLUDE = FILES['b/use.cpp'].replace('#include "a/rows.h"\n', '')
CASES = [
    # (what, file, its new text, the lines the check must print; None: it passes)
    ('the tree as it is', None, None, None),
    ('a name through an included header', 'b/use.cpp', FILES['b/use.cpp'].replace('a/rows.h', 'b/mid.h'), None),
    ('a name nothing in reach declares', 'b/use.cpp', USE_WITHOUT_INCLUDE, [
        'b/use.cpp: uses RowTable and includes nothing that declares it (a/rows.h, c/command.h)',
        'b/use.cpp: uses element_values and includes nothing that declares it (a/rows.h)',
        'b/use.cpp: uses kRowLimit and includes nothing that declares it (a/rows.h)']),
    ('a header without its forward declaration', 'c/command.h',
     '#pragma once\nnamespace zor::c {\nvoid run(rows::RowTable& table);\n}\n',
     ['c/command.h: uses RowTable and includes nothing that declares it (a/rows.h)']),
    ('names only in comments, texts and test names', 'e/notes_test.cpp',
     '#include <gtest/gtest.h>\n// element_values(RowTable)\nconst char* kText = "kRowLimit";\n'
     'TEST(RowTable, element_values) {}\n', None),
    ('a name some file also declares as a local is not judged', 'e/local.cpp',
     'void f() { int element_values = 0; (void)element_values; }\n',
     ['b/use.cpp: uses RowTable and includes nothing that declares it (a/rows.h, c/command.h)',
      'b/use.cpp: uses kRowLimit and includes nothing that declares it (a/rows.h)']),
    ('a namespace alias another file declares', 'd/use_alias.cpp',
     '#include <filesystem>\nnamespace zor::d {\nbool gone(const char* p) { return !fs::exists(p); }\n}\n',
     ['d/use_alias.cpp: uses fs:: and includes nothing that declares the alias']),
    ('chrono literals without their using-directive', 'd/wait.cpp',
     '#include <chrono>\nauto kWait = 10ms;\n',
     ['d/wait.cpp: uses chrono literals with no using-directive for them in reach']),
    ('a name used above the include that declares it', 'b/use.cpp',
     'namespace zor::b {\nint limit() { return rows::kRowLimit; }\n}\n' + FILES['b/use.cpp'],
     ['b/use.cpp:2: uses kRowLimit above the include that declares it (a/rows.h, line 4)']),
    ('an extern array of a header used above its include, as a test once did', 'e/paths_test.cpp',
     'namespace zor::e {\nconst char* peers() { return zor::paths::peers_dir; }\n}\n#include "e/paths.h"\n',
     ['e/paths_test.cpp:2: uses peers_dir above the include that declares it (e/paths.h, line 4)']),
    ('the same array used below its include', 'e/paths_test.cpp',
     '#include "e/paths.h"\nnamespace zor::e {\nconst char* peers() { return zor::paths::peers_dir; }\n}\n',
     None),
    ('chrono literals with it', 'd/wait.cpp',
     '#include <chrono>\nusing namespace std::chrono_literals;\nauto kWait = 10ms;\n', None),
]


def run(check, changed, text):
    with tempfile.TemporaryDirectory() as root:
        files = dict(FILES)
        if changed:
            files[changed] = text
        # The local-variable case plants its file while b/use.cpp lacks its include.
        if changed == 'e/local.cpp':
            files['b/use.cpp'] = USE_WITHOUT_INCLUDE
        for path, content in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), 'w') as out:
                out.write(content)
        done = subprocess.run([sys.executable, check, root], capture_output=True, text=True)
        return done.returncode, [line for line in done.stdout.splitlines() if ': ' in line]


def main():
    check = sys.argv[1]
    failures = 0
    for what, changed, text, expected in CASES:
        code, lines = run(check, changed, text)
        wanted = expected or []
        if (code != 0) != bool(expected) or lines != wanted:
            failures += 1
            print(f'{what}: exit {code}, printed {lines}, wanted {wanted}')
    print(f'{len(CASES) - failures} of {len(CASES)} cases as expected')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
