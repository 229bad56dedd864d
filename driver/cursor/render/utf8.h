#pragma once

// Reading UTF-8 one code point at a time, for the badge label and the
// palette hash.

#include <cstddef>
#include <string_view>

#include "common/utf8.h"

namespace zor::driver::cursor {

// The code point of `text` at byte `at`, moving `at` past it. A byte that
// does not start a well-formed sequence (overlong forms, surrogates and
// values past U+10FFFF included) reads as U+FFFD and is passed alone.
// `at` is below `text.size()`.
inline char32_t next_utf8_code_point(std::string_view text, std::size_t& at) {
  const Utf8Step step = decode_utf8_step(text, at);
  at += step.valid ? step.length : 1;
  return step.code_point;
}

}  // namespace zor::driver::cursor
