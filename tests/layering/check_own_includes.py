#!/usr/bin/env python3
"""Each file names what it uses: a build without unity batches compiles too.

    check_own_includes.py <repository root> [file ...]

A unity batch compiles several sources as one translation unit, so a source
can use a name that only an earlier source of its batch declared or
included, and the build hides it until the batches change (or a build runs
without them). This reads every source and header of the tree, and for each
name it uses that one of our headers declares at namespace scope (a
function, a type, an alias, a constant), it looks for a declaration of that
name in the file itself or in the headers it includes, directly or through
others; likewise for a namespace alias used as a qualifier, and for the
standard library's chrono and string literals (which need their using-
directive). A name with no declaration in reach is printed with the header
that declares it. A name the file does not declare itself must also be
brought in by an include above its first use: an include further down
compiles only in a batch where an earlier source brought the name in
first. The exit status is 1 if there is any fault.

It reads text, not C++: a declaration is what looks like one (a type word
and the name, a class or alias or using line, a macro), anywhere in reach,
whatever its scope; so it errs towards silence, never towards a false
alarm on a file that compiles alone. It does not follow the standard
library's or outside libraries' headers (a missing <chrono> is left to the
compiler). Given files, it reports only on those.
"""
import collections
import os
import re
import sys

SKIPPED_TOP = {'web', '.git', 'node_modules'}
SOURCE = ('.h', '.hpp', '.cpp', '.cc')
HEADER = ('.h', '.hpp')

KEYWORDS = {
    'return', 'co_return', 'co_yield', 'co_await', 'throw', 'else', 'case', 'new', 'delete', 'sizeof',
    'alignof', 'decltype', 'not', 'and', 'or', 'goto', 'typeid', 'noexcept', 'requires', 'static_assert',
    'if', 'while', 'for', 'switch', 'do', 'operator', 'template', 'public', 'private', 'protected', 'explicit',
}
# Words that are never a name of ours.
RESERVED = KEYWORDS | {
    'void', 'bool', 'char', 'int', 'long', 'short', 'unsigned', 'signed', 'float', 'double', 'auto', 'const',
    'volatile', 'static', 'inline', 'extern', 'constexpr', 'consteval', 'constinit', 'typedef', 'virtual',
    'struct', 'class', 'union', 'enum', 'namespace', 'using', 'typename', 'mutable', 'friend', 'this', 'true',
    'false', 'nullptr', 'default', 'final', 'override', 'asm', 'thread_local', 'char8_t', 'char16_t', 'char32_t',
    'wchar_t', 'break', 'continue', 'try', 'catch', 'static_cast', 'dynamic_cast', 'const_cast', 'reinterpret_cast',
}
# Qualifiers of names that are not ours.
FOREIGN = {'std', 'boost', 'asio', 'beast', 'nlohmann', 'testing', 'fmt', 're2', 'icu', 'http', 'websocket',
           'ssl', 'ip', 'tcp', 'posix', 'this_thread', 'chrono', 'filesystem', 'ranges', 'views', 'numbers',
           'pmr', 'execution', 'placeholders', 'literals', 'gmock', 'ICU', 'U_ICU_NAMESPACE', 'absl', 'gsl'}

TOKENS = re.compile(
    r'R"(?P<delim>[^ ()\\]{0,16})\((?:.|\n)*?\)(?P=delim)"'  # raw string
    r'|"(?:\\.|[^"\\\n])*"'  # string
    r"|'(?:\\.|[^'\\\n])*'"  # character
    r'|//[^\n]*'  # line comment
    r'|/\*(?:.|\n)*?\*/')  # block comment


def keep_lines(match):
    return '\n' * match.group(0).count('\n')


def code_of(text):
    """The text without comments; strings and characters become empty ones."""
    def blank(match):
        token = match.group(0)
        if token.startswith('/'):
            return '\n' * token.count('\n')
        return ('""' if token[0] in 'R"' else "''") + '\n' * token.count('\n')
    return TOKENS.sub(blank, text)


INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
# Declarations at namespace scope (column 0 in this tree's layout): what the
# index of our headers holds.
STRICT = [
    re.compile(r'^(?:template\s*<[^;{]*?>\s*)?(?:class|struct|union|enum(?:\s+class|\s+struct)?)\s+'
               r'(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*)\s*(?:final\s*)?[:{;]', re.M),
    re.compile(r'^(?:template\s*<[^;{]*?>\s*)?using\s+([A-Za-z_]\w*)\s*=', re.M),
    re.compile(r'^(?:inline\s+|static\s+)?(?:constexpr|const)\s+[\w:<>, ]+?\s+(k[A-Z]\w*)\s*[={\[]', re.M),
    re.compile(r'^extern\s+(?:const\s+)?[\w:<>]+\s+([A-Za-z_]\w*)\s*(?:\[[^\]]*\])?\s*;', re.M),
    re.compile(r'^(?:template\s*<[^;{]*?>\s*)?(?:\[\[\w+\]\]\s*)?(?:(?:inline|constexpr|static|extern|'
               r'consteval)\s+)*(?:const\s+)?[\w:]+(?:<[^;{()]*>)?(?:\s*[*&]+\s*|\s+)([a-z_]\w*)\s*\(', re.M),
]
# Anything that looks like a declaration of a name, at any depth: what
# counts as "declared in reach".
LOOSE = [
    re.compile(r'\b(?:class|struct|union|enum(?:\s+class|\s+struct)?|namespace|typename|concept)(?:\s*\.\.\.)?\s+(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*)'),
    re.compile(r'\busing\s+([A-Za-z_]\w*)\s*='),
    re.compile(r'\busing\s+(?:typename\s+)?[\w:]*::([A-Za-z_]\w*)\s*;'),
    re.compile(r'^\s*#\s*define\s+([A-Za-z_]\w*)', re.M),
    re.compile(r'\bnamespace\s+[\w:]+::([A-Za-z_]\w*)\s*\{'),
]
TYPED = re.compile(r'(?:\b(\w+)|([>\]*&]))[ \t\n*&]*[ \t\n][ \t\n*&]*([A-Za-z_]\w*)[ \t]*(?=[(=;,{\[)]|$)', re.M)
NAMESPACE_OPEN = re.compile(r'\bnamespace\s+([\w:]+)\s*\{')
NAMESPACE_ALIAS = re.compile(r'\bnamespace\s+([A-Za-z_]\w*)\s*=')
USE = re.compile(r'(?<![\w.])(?<!->)((?:[A-Za-z_]\w*\s*::\s*)*)([A-Za-z_]\w*)\b')
QUALIFIER = re.compile(r'(?<![\w:.])(?<!->)([A-Za-z_]\w*)::(?!\s*~)')
CHRONO_LITERAL = re.compile(r'(?<![\w.])\d+(?:\.\d+)?(?:ms|s|min|h|us|ns)\b')
STRING_LITERAL = re.compile(r'""(s|sv)\b')
CHRONO_DIRECTIVE = re.compile(r'using\s+namespace\s+std::(?:chrono_literals|literals|chrono)\b|'
                              r'using\s+namespace\s+std::literals::chrono_literals\b')
STRING_DIRECTIVE = re.compile(r'using\s+namespace\s+std::(?:string_literals|string_view_literals|literals)\b|'
                              r'using\s+namespace\s+std::literals::string(?:_view)?_literals\b')


ENUM_BODY = re.compile(r'\benum\b[^;{()]*\{([^}]*)\}')
ENUMERATOR = re.compile(r'(?:^|,)\s*([A-Za-z_]\w*)')
DIRECTIVE = re.compile(r'^[ \t]*#(?:[^\n]*\\\n)*[^\n]*', re.M)
INCLUDE_LINE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.M)
# A test's suite and case names are not uses.
TEST_NAMES = re.compile(r'^\s*(?:TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\s*\([^)]*\)', re.M)


class File:
    def __init__(self, path, text):
        self.path = path
        code = code_of(text)
        self.includes = INCLUDE.findall(text)
        self.strict = set()
        for pattern in STRICT:
            self.strict.update(pattern.findall(code))
        self.strict -= RESERVED
        loose = set()
        for pattern in LOOSE:
            loose.update(pattern.findall(code))
        for word, mark, name in TYPED.findall(code):
            if (word or mark) not in KEYWORDS:
                loose.add(name)
        for body in ENUM_BODY.findall(code):
            loose.update(ENUMERATOR.findall(re.sub(r'=[^,]*', '', body)))
        self.loose = loose - RESERVED
        self.namespaces = {part for opened in NAMESPACE_OPEN.findall(code) for part in opened.split('::')}
        self.aliases = set(NAMESPACE_ALIAS.findall(code))
        # Directives and test names go, their line breaks stay, so a use
        # keeps its line.
        body = TEST_NAMES.sub(keep_lines, DIRECTIVE.sub(keep_lines, code))
        self.uses = collections.defaultdict(set)  # name -> its first qualifiers ('' when unqualified)
        self.first_use = {}  # name -> the line of its first use
        for match in USE.finditer(body):
            qualifiers, name = match.groups()
            self.uses[name].add(qualifiers.split('::')[0].strip() if qualifiers else '')
            if name not in self.first_use:
                self.first_use[name] = body.count('\n', 0, match.start(2)) + 1
        # Each quoted include with its line, in order.
        self.include_lines = [(text.count("\n", 0, m.start()) + 1, m.group(1)) for m in INCLUDE_LINE.finditer(text)]
        self.qualifiers = set(QUALIFIER.findall(code))
        self.chrono = bool(CHRONO_LITERAL.search(code))
        self.strings = bool(STRING_LITERAL.search(code))
        self.chrono_directive = bool(CHRONO_DIRECTIVE.search(code))
        self.string_directive = bool(STRING_DIRECTIVE.search(code))


def walk(root):
    for folder, children, names in os.walk(root):
        if folder == root:
            children[:] = [c for c in children if c not in SKIPPED_TOP and not c.startswith('build')]
        children[:] = [c for c in children if c != 'node_modules']
        for name in names:
            if name.endswith(SOURCE):
                yield os.path.relpath(os.path.join(folder, name), root)


def main():
    root = os.path.abspath(sys.argv[1])
    wanted = {os.path.relpath(os.path.abspath(p), root) for p in sys.argv[2:]}
    files = {}
    for path in walk(root):
        with open(os.path.join(root, path), encoding='utf-8', errors='replace') as text:
            files[path] = File(path, text.read())

    def resolve(path, include):
        if include in files:
            return include
        beside = os.path.normpath(os.path.join(os.path.dirname(path), include))
        return beside if beside in files else None

    edges = {path: [r for r in (resolve(path, i) for i in f.includes) if r] for path, f in files.items()}
    reach = {}

    def reach_of(path):
        # Iterative walk of the include graph (cycles are possible through guards).
        if path in reach:
            return reach[path]
        seen = {path}
        stack = [path]
        while stack:
            for child in edges[stack.pop()]:
                if child not in seen:
                    if child in reach:
                        seen |= reach[child]
                    else:
                        seen.add(child)
                        stack.append(child)
        reach[path] = frozenset(seen)
        return reach[path]

    declared_in = collections.defaultdict(set)  # name -> files that declare it, in any way
    reused = set()  # names some file declares other than at namespace scope (a local, a member, a parameter)
    for path, f in files.items():
        for name in f.loose | f.strict:
            declared_in[name].add(path)
        reused |= f.loose - f.strict
    # Only names that always mean one thing: declared at namespace scope in
    # one of our headers, and nowhere as anything else.
    index = collections.defaultdict(set)  # name -> our headers that declare it at namespace scope
    for path, f in files.items():
        if path.endswith(HEADER):
            for name in f.strict - reused:
                index[name].add(path)
    ours = {name for f in files.values() for name in f.namespaces} - FOREIGN - {'detail', 'internal'}
    alias_only = {name for f in files.values() for name in f.aliases} - {
        name for f in files.values() for name in f.namespaces}

    faults = []
    for path in sorted(wanted or files):
        f = files.get(path)
        if f is None:
            continue
        around = reach_of(path)
        for name in sorted(f.uses.keys() & index.keys()):
            # Unqualified, or qualified by one of our namespaces.
            if not any(q == '' or q in ours for q in f.uses[name]):
                continue
            if not (declared_in[name] & around):
                headers = ', '.join(sorted(index[name])[:3])
                faults.append(f'{path}: uses {name} and includes nothing that declares it ({headers})')
                continue
            if name in f.loose or name in f.strict:
                continue  # declared in the file itself (perhaps below: a member's body may use it)
            used = f.first_use[name]
            for line, include in f.include_lines:
                included = resolve(path, include)
                if included and declared_in[name] & reach_of(included):
                    if line > used:
                        faults.append(f'{path}:{used}: uses {name} above the include that declares it '
                                      f'({include}, line {line})')
                    break
        for name in sorted(f.qualifiers & alias_only):
            if not any(name in files[p].aliases or name in files[p].namespaces or name in files[p].loose
                       for p in around):
                faults.append(f'{path}: uses {name}:: and includes nothing that declares the alias')
        if f.chrono and not any(files[p].chrono_directive for p in around):
            faults.append(f'{path}: uses chrono literals with no using-directive for them in reach')
        if f.strings and not any(files[p].string_directive for p in around):
            faults.append(f'{path}: uses string literals ("..."s) with no using-directive for them in reach')
    for fault in faults:
        print(fault)
    if faults:
        print(f'{len(faults)} name(s) a file uses without declaring or including them')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
