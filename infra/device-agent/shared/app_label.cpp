#include "infra/device-agent/shared/app_label.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "common/utf8.h"

namespace zor::infra::device_agent::shared {

namespace {

bool label_keeps(UChar32 c) {
  if (u_isUAlphabetic(c)) {
    return true;
  }
  switch (u_charType(c)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

// The full lower-case mapping of one character (root locale), which may be
// more than one character ("İ" is "i" and a combining dot).
void append_lower(std::string& out, UChar32 c) {
  UChar source[2];
  std::int32_t length = 0;
  U16_APPEND_UNSAFE(source, length, c);
  UChar lowered[8];
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t written = u_strToLower(lowered, 8, source, length, "", &status);
  if (U_FAILURE(status) || written > 8) {
    append_utf8(out, static_cast<char32_t>(u_tolower(c)));
    return;
  }
  for (std::int32_t i = 0; i < written;) {
    UChar32 unit = 0;
    U16_NEXT(lowered, i, written, unit);
    append_utf8(out, static_cast<char32_t>(unit));
  }
}

}  // namespace

std::string app_label(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto length = static_cast<std::int32_t>(name.size());
  bool pending_dash = false;
  for (std::int32_t at = 0; at < length;) {
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(bytes, at, length, c);
    if (label_keeps(c)) {
      if (pending_dash) {
        out.push_back('-');
        pending_dash = false;
      }
      append_lower(out, c);
    } else if (!out.empty()) {
      pending_dash = true;
    }
  }
  return out.empty() ? std::string("app") : out;
}

}  // namespace zor::infra::device_agent::shared
