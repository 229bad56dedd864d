#pragma once

// The agent's console: lines on the standard error stream, each written
// whole, so lines from different threads never interleave.

#include <cstddef>
#include <string>
#include <string_view>

namespace zor::infra::device_agent::shared {

// A line keeps at most this many bytes of its text.
inline constexpr std::size_t kMaxConsoleLineBytes = 4096;

// Writes `console_line_text(text)` and a line feed.
void agent_console_line(std::string_view text);

// A line as the console writes it. Lines quote what requests carry, so
// bytes that are not UTF-8 are written as \xNN (two upper-case hexadecimal
// digits) instead of raw, and a text longer than kMaxConsoleLineBytes is cut
// at a character boundary at or before that size and ends with
// " [N more bytes]".
std::string console_line_text(std::string_view text);

}  // namespace zor::infra::device_agent::shared
