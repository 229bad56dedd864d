#pragma once

// Code points shared by every unit: the one UTF-8 decoding step every
// reader of UTF-8 text takes, UTF-8 encoding and validity, and the Unicode
// White_Space property (the one table for trimming and blank tests). Header
// only, with no dependency: the lowest piece of the tree (target zor_utf8).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zor {

// What one decoding step found at a position of UTF-8 text.
struct Utf8Step {
  // The code point of a well-formed sequence; U+FFFD otherwise.
  char32_t code_point = 0xFFFD;
  // The bytes the step covers: a well-formed sequence's length (1 to 4);
  // otherwise its maximal subpart, the longest start of a well-formed
  // sequence found there (1 to 3): what one U+FFFD replaces.
  std::uint8_t length = 1;
  bool valid = false;
  // Not well-formed only because the text ends inside the sequence: every
  // byte up to the end starts a well-formed one.
  bool truncated = false;
};

// Decodes the sequence at `text[at]` (`at` < `text.size()`). Well-formed is
// the Unicode Standard's table of well-formed byte sequences: a lead C2..DF,
// E0..EF or F0..F4 with its continuation bytes, whose second byte also
// excludes overlong forms (E0 80..9F, F0 80..8F), surrogates (ED A0..BF) and
// code points past U+10FFFF (F4 90..BF). C0, C1, F5..FF and a stray
// continuation byte start nothing.
constexpr Utf8Step decode_utf8_step(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    return {lead, 1, true, false};
  }
  std::size_t length = 0;
  char32_t cp = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {};
  }
  const std::size_t left = text.size() - at;
  for (std::size_t k = 1; k < length; ++k) {
    if (k == left) {
      return {0xFFFD, static_cast<std::uint8_t>(k), false, true};
    }
    const unsigned char next = byte(k);
    if (next < low || next > high) {
      return {0xFFFD, static_cast<std::uint8_t>(k), false, false};
    }
    low = 0x80;
    high = 0xBF;
    cp = cp << 6 | (next & 0x3Fu);
  }
  return {cp, static_cast<std::uint8_t>(length), true, false};
}

constexpr bool is_unicode_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Appends `cp` as UTF-8; a surrogate or a value past U+10FFFF is written as
// U+FFFD.
inline void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    cp = 0xFFFD;
  }
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// `cp` as UTF-8 text.
inline std::string utf8_of(char32_t cp) {
  std::string out;
  append_utf8(out, cp);
  return out;
}

// Whether `text` is well-formed UTF-8: no overlong form, no surrogate, no
// code point past U+10FFFF, no sequence cut short.
constexpr bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = decode_utf8_step(text, i);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

// `text` without the Unicode White_Space characters at either end; bytes
// that are not well-formed UTF-8 are kept (they are no white space).
inline std::string_view unicode_trim(std::string_view text) {
  // The code point starting at `i`, and its length; none when malformed.
  const auto decode = [&](std::size_t i, std::size_t& length) -> std::optional<char32_t> {
    const Utf8Step step = decode_utf8_step(text, i);
    if (!step.valid) return std::nullopt;
    length = step.length;
    return step.code_point;
  };
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    const auto cp = decode(begin, length);
    if (!cp || !is_unicode_white_space(*cp)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t length = 0;
    const auto cp = decode(start, length);
    if (!cp || start + length != end || !is_unicode_white_space(*cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace zor
