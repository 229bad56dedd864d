#include "lib/rego/text.h"

#include <unicode/uchar.h>

#include "common/utf8.h"

namespace zor::rego {

std::size_t decode_utf8(std::string_view s, std::size_t pos, char32_t& cp, bool* valid) {
  const Utf8Step step = decode_utf8_step(s, pos);
  cp = step.code_point;
  if (!step.valid) {
    if (valid) *valid = false;
    return 1;
  }
  return step.length;
}

std::vector<char32_t> runes(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    i += decode_utf8(s, i, cp, nullptr);
    out.push_back(cp);
  }
  return out;
}

std::size_t rune_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    char32_t cp;
    i += decode_utf8(s, i, cp, nullptr);
  }
  return n;
}

namespace {

// ASCII maps by itself (the simple case mappings change only the 26
// letters of each case there): `kFrom` is the first letter that changes.
template <char kFrom, class Map>
std::string map_case(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      const bool letter = b >= static_cast<unsigned char>(kFrom) && b < static_cast<unsigned char>(kFrom) + 26;
      out.push_back(static_cast<char>(letter ? b ^ 0x20 : b));
      ++i;
      continue;
    }
    char32_t cp;
    i += decode_utf8(s, i, cp, nullptr);  // an invalid byte reads as U+FFFD, which maps to itself
    append_utf8(out, map(cp));
  }
  return out;
}

}  // namespace

std::string to_upper(std::string_view s) {
  return map_case<'a'>(s, [](char32_t c) { return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c))); });
}

std::string to_lower(std::string_view s) {
  return map_case<'A'>(s, [](char32_t c) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); });
}

TextFinder::TextFinder(std::string_view needle) : needle_(needle) {
  // Short needles: the plain search is linear enough and faster.
  if (needle_.size() <= 16) return;
  border_.assign(needle_.size() + 1, 0);
  std::size_t k = 0;
  for (std::size_t i = 1; i < needle_.size(); ++i) {
    while (k > 0 && needle_[i] != needle_[k]) k = border_[k];
    if (needle_[i] == needle_[k]) ++k;
    border_[i + 1] = k;
  }
}

std::size_t TextFinder::find(std::string_view text, std::size_t from) const {
  if (from > text.size()) return std::string_view::npos;
  if (border_.empty()) return text.find(needle_, from);
  std::size_t k = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    while (k > 0 && text[i] != needle_[k]) k = border_[k];
    if (text[i] == needle_[k]) ++k;
    if (k == needle_.size()) return i + 1 - k;
  }
  return std::string_view::npos;
}

}  // namespace zor::rego
