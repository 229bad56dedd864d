#pragma once

// Regular expressions of the "pattern" keyword.
//
// JSON Schema patterns are ECMA-262 regular expressions, matched anywhere in
// the string (not anchored), with the Unicode flag as validators use it: the
// pattern and the instance are sequences of code points. We match them with
// RE2, which runs in time linear in the instance and uses no recursion on it,
// so an agent's string cannot make a match slow or deep. A pattern is
// translated once, when its schema is compiled:
//
//   ECMA-262                     RE2
//   .                            [^\n\r\x{2028}\x{2029}]  (line terminators excluded)
//   ^  $                         ^  $   (RE2 without (?m): start and very end of
//                                       the text; "1\n" does not match ^1$)
//   \d \D \w \W \b \B            the same (ASCII in both)
//   \s \S                        the ECMA-262 white space and line terminator set
//                                (TAB VT FF SP NBSP U+FEFF, Zs, LF CR U+2028 U+2029)
//   \t \n \v \f \r \0 \cX        the character
//   \xHH \uHHHH \u{H...}         the code point (a surrogate pair written as two
//                                \u escapes is one code point)
//   \^ \$ \\ \. \* \+ \? \( \) \[ \] \{ \} \| \/   the character
//   [...] [^...] with ranges     a class of \x{...} code points; [] matches
//                                nothing and [^] any code point
//   (...) (?:...) (?<name>...)   a non-capturing group
//   * + ? {n} {n,} {n,m}, lazy   the same (RE2 allows counts up to 1000)
//
// Refused, with a message naming the construct, because RE2 cannot match them
// in linear time or they mean something else there: backreferences (\1, \k<>),
// lookahead and lookbehind, \p{...} property classes, \S inside a class, group
// names beyond ASCII identifiers, and what ECMA-262 refuses under the Unicode
// flag (a lone { } or ], an unknown identity escape such as \a or \- outside
// a class, a quantifier with nothing to repeat, an empty group name).

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace zor::driver::contract::jsonschema {

// Translates an ECMA-262 pattern into RE2 syntax with the same matches, or
// answers why it cannot ("... at offset N").
std::expected<std::string, std::string> translate_ecma_pattern(std::string_view pattern);

namespace detail {
struct AsciiSequence;
}

// A compiled "pattern": immutable, safe to share between threads.
//
// Patterns anchored with ^ that are a plain sequence of ASCII characters and
// ASCII classes under quantifiers (the form of identifiers and tokens:
// "^[0-9]+$", "^s[0-9a-f]{8}:[0-9]+$") also get a bit-parallel matcher of
// their own, which runs them in a few nanoseconds per byte where a call into
// RE2 costs far more than the match itself. Both answer the same;
// `use_fast_path` false keeps to RE2 (tests compare the two).
class EcmaPattern {
 public:
  static std::expected<EcmaPattern, std::string> compile(std::string_view pattern, bool use_fast_path = true);

  // True when the pattern matches somewhere in `text` (UTF-8).
  bool search(std::string_view text) const;

  const std::string& source() const { return source_; }
  bool has_fast_path() const { return fast_ != nullptr; }

 private:
  EcmaPattern(std::string source, std::shared_ptr<const re2::RE2> regex,
              std::shared_ptr<const detail::AsciiSequence> fast);
  std::string source_;
  std::shared_ptr<const re2::RE2> regex_;
  std::shared_ptr<const detail::AsciiSequence> fast_;
};

}  // namespace zor::driver::contract::jsonschema
