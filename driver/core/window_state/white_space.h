#pragma once

// Byte-level Unicode white space for the tree-text parser and the diff text
// (internal to the module).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/utf8.h"

namespace zor::driver::core::window_state::detail {

// The byte length of the white-space code point (Unicode White_Space, the
// table of common/utf8.h) that starts at `at`, or 0. Every White_Space
// code point lies below U+0800 or is a three-byte sequence, and each starts
// at a lead byte, so a byte-wise scan of UTF-8 finds exactly the code
// points; an ill-formed byte is never white space.
inline std::size_t space_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[at + k]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) {
    return lead == ' ' || (lead >= 0x09 && lead <= 0x0D) ? 1 : 0;
  }
  const std::size_t left = text.size() - at;
  if (lead >= 0xC2 && lead <= 0xDF && left >= 2 && (byte(1) & 0xC0) == 0x80) {
    const char32_t c = (char32_t{lead} & 0x1F) << 6 | (byte(1) & 0x3F);
    return is_unicode_white_space(c) ? 2 : 0;
  }
  if (lead >= 0xE0 && lead <= 0xEF && left >= 3 && (byte(1) & 0xC0) == 0x80 && (byte(2) & 0xC0) == 0x80) {
    const char32_t c = (char32_t{lead} & 0x0F) << 12 | char32_t{byte(1) & 0x3Fu} << 6 | (byte(2) & 0x3F);
    return c >= 0x800 && is_unicode_white_space(c) ? 3 : 0;
  }
  return 0;
}

// The number of leading bytes that are white space.
inline std::size_t leading_space(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = space_length(text, at);
    if (length == 0) {
      break;
    }
    at += length;
  }
  return at;
}

// The offset of the first white-space code point, or the text's size.
inline std::size_t first_space(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (space_length(text, at) != 0) {
      return at;
    }
  }
  return text.size();
}

// The length of `text` without its trailing white space.
inline std::size_t without_trailing_space(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 3 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    if (space_length(text.substr(0, end), start) != end - start) {
      break;
    }
    end = start;
  }
  return end;
}

}  // namespace zor::driver::core::window_state::detail
