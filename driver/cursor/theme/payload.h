#pragma once

// The payload inside a cursor-theme artifact: one `CursorTheme` in a compact
// binary form without field names. Unsigned integers in 7-bit groups, least
// significant first, the high bit set on every byte but the last (16-bit at
// most 3 bytes, the third at most 3; 32-bit at most 5, the fifth at most 15;
// counts and lengths at most 10, the tenth at most 1); 8-bit values one raw
// byte; floats their 4 little-endian IEEE bytes; booleans and option
// markers one byte 0 or 1; texts a length then UTF-8 bytes; sequences and
// maps a count then the elements (a repeated map key replaces the earlier
// value); a shape its kind number (32-bit) then its fields. Bytes after the
// last field are ignored.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "driver/cursor/theme/theme.h"

namespace zor::driver::cursor {

// The payload of `theme`.
std::string encode_cursor_theme_payload(const CursorTheme& theme);

// The theme the payload holds, or the fault: "input ended early", "malformed
// variable-length integer", "invalid boolean", "invalid option marker",
// "invalid UTF-8", "unknown shape kind {n}". A forged count reserves no
// more than the payload can fill.
std::expected<CursorTheme, std::string> parse_cursor_theme_payload(std::span<const std::uint8_t> payload);

}  // namespace zor::driver::cursor
