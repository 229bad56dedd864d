#pragma once

// Unicode-aware character classes for RE2 patterns.
//
// RE2's Perl classes and POSIX classes match ASCII only: `\s` misses U+2003
// EM SPACE, so `^\S+$` lets "calc.exe<U+2003>/c" through; `\d` misses "٣",
// `\w` misses "é". Patterns that decide what an agent may do must not be
// that easy to slip past, so before compiling they are rewritten:
//
//   \s  [:space:]   Unicode White_Space (is_unicode_space, written out as
//                   ranges: tab..CR, space, U+0085, U+00A0, U+1680,
//                   U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000)
//   \S  [:^space:]  every other code point, written out as ranges (exact
//                   inside any bracket class, negated or not)
//   \d  [:digit:]   \p{Nd}        \D  [:^digit:]  \P{Nd}
//   \w  [:word:]    \p{L} \p{M} \p{Nd} \p{Pc}
//   \W              [^\p{L}\p{M}\p{Nd}\p{Pc}], outside bracket classes only
//
// Refused, with a text saying why (fail closed rather than guess):
//   * \b and \B: RE2 has only ASCII word boundaries and no look-around to
//     build a Unicode one;
//   * \W and [:^word:] inside a bracket class: RE2 cannot subtract classes,
//     and the complement of the word classes cannot be written as a union of
//     \p and \P classes;
//   * every other POSIX class ([:alpha:], [:alnum:], [:upper:], [:punct:],
//     ...): ASCII only, with no exact Unicode counterpart in RE2 syntax.
//
// Escapes are honoured: `\\s` is a backslash then "s", and text between \Q
// and \E is literal. Everything else is copied as written; the pattern is
// expected to have compiled as written already (its own syntax errors are
// RE2's to report).

#include <expected>
#include <string>
#include <string_view>

namespace zor::text {

// The pattern with its ASCII-only classes rewritten, or why it cannot be.
std::expected<std::string, std::string> unicode_regex_classes(std::string_view pattern);

}  // namespace zor::text
