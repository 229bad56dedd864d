#include "lib/text/folding.h"

#include <unicode/uchar.h>

#include <cstdint>

#include "lib/text/linear_search.h"
#include "lib/unicode/unicode.h"

namespace zor::text {
namespace {

// The character that ends just before `at`, when the bytes there end a
// well-formed UTF-8 sequence.
bool character_before(std::string_view text, std::size_t at, char32_t& out) {
  std::size_t start = at;
  while (start > 0 && at - start < 4) {
    --start;
    if ((static_cast<std::uint8_t>(text[start]) & 0xC0) != 0x80) break;
  }
  const std::u32string decoded = unicode::utf8_code_points(text.substr(start, at - start));
  if (decoded.size() != 1) return false;
  out = decoded[0];
  return true;
}

}  // namespace

std::string fold_text(std::string_view text) { return unicode::unicode_lower(unicode::trim_unicode_space(text)); }

bool contains_bytes(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  if (needle.size() > haystack.size()) return false;
  return for_each_occurrence(haystack, needle, [](std::size_t) { return true; });
}

bool folded_contains(std::string_view value, std::string_view needle) {
  return contains_bytes(fold_text(value), fold_text(needle));
}

bool is_letter_or_digit(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  const auto code_point = static_cast<UChar32>(c);
  return u_isUAlphabetic(code_point) || (U_GET_GC_MASK(code_point) & U_GC_N_MASK) != 0;
}

bool contains_at_word_start(std::string_view haystack, std::string_view needle) {
  if (needle.empty() || needle.size() > haystack.size()) return false;
  return for_each_occurrence(haystack, needle, [&](std::size_t end) {
    const std::size_t begin = end - needle.size();
    if (begin == 0) return true;
    char32_t before = 0;
    return !character_before(haystack, begin, before) || !is_letter_or_digit(before);
  });
}

}  // namespace zor::text
