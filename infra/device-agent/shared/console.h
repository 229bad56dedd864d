#pragma once

// The agent's console: lines on the standard error stream, each written
// whole, so lines from different threads never interleave.

#include <string_view>

namespace zor::infra::device_agent::shared {

// Writes `text` and a line feed.
void agent_console_line(std::string_view text);

}  // namespace zor::infra::device_agent::shared
