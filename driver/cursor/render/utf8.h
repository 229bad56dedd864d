#pragma once

// Reading UTF-8 one code point at a time, for the badge label and the
// palette hash.

#include <cstddef>
#include <string_view>

namespace zor::driver::cursor {

// The code point of `text` at byte `at`, moving `at` past it. A byte that
// does not start a well-formed sequence (overlong forms, surrogates and
// values past U+10FFFF included) reads as U+FFFD and is passed alone.
// `at` is below `text.size()`.
inline char32_t next_utf8_code_point(std::string_view text, std::size_t& at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  std::size_t extra = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    cp = lead & 0x1F;
    min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    cp = lead & 0x0F;
    min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    cp = lead & 0x07;
    min = 0x10000;
  } else {
    ++at;
    return 0xFFFD;
  }
  if (text.size() - at <= extra) {
    ++at;
    return 0xFFFD;
  }
  for (std::size_t i = 1; i <= extra; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[at + i]);
    if ((c & 0xC0) != 0x80) {
      ++at;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++at;
    return 0xFFFD;
  }
  at += extra + 1;
  return cp;
}

}  // namespace zor::driver::cursor
