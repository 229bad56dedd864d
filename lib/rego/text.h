#pragma once

// UTF-8 helpers of the Rego evaluator. Strings are byte strings that are
// normally UTF-8; where a built-in counts or slices characters, an invalid
// byte counts as one character (U+FFFD), as in the reference language.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"

namespace zor::rego {

// Decodes the code point at `pos` (which must be < s.size()); returns the
// number of bytes it takes. An invalid or truncated sequence decodes as
// U+FFFD of length 1 and sets *valid (when given) to false.
std::size_t decode_utf8(std::string_view s, std::size_t pos, char32_t& cp, bool* valid);

// The code points of `s` (invalid bytes as U+FFFD).
std::vector<char32_t> runes(std::string_view s);
std::size_t rune_count(std::string_view s);

// Simple (one-to-one) Unicode case mapping of every code point.
std::string to_upper(std::string_view s);
std::string to_lower(std::string_view s);

// Substring search in time linear in the text and the needle, whatever
// the text (a plain search can take text size times needle size).
class TextFinder {
 public:
  explicit TextFinder(std::string_view needle);
  // The first occurrence at or after `from`, or npos. An empty needle is
  // found at `from`.
  std::size_t find(std::string_view text, std::size_t from = 0) const;

 private:
  std::string_view needle_;
  std::vector<std::size_t> border_;  // longest proper border of each prefix
};

}  // namespace zor::rego
