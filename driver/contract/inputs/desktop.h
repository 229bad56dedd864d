#pragma once

// The argument schemas of the desktop observation tools: `get_desktop_state`,
// `get_screen_size` and `get_cursor_position`, and the typed inputs their
// calls are read into. Every record refuses members it does not name and
// also reads the array form (its fields in declaration order).

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"
#include "driver/contract/reading.h"

namespace zor::driver::contract::inputs {

// {"type":"integer","minimum":0}
Json nonnegative_integer_schema();

// Argument schemas as generated: closed objects, nothing required.
Json get_desktop_state_input_json_schema();
Json get_screen_size_input_json_schema();
Json get_cursor_position_input_json_schema();

struct GetCursorPositionInput {
  std::optional<std::string> session;
};
struct GetScreenSizeInput {
  std::optional<std::string> session;
};
struct GetDesktopStateInput {
  std::optional<std::string> screenshot_out_file;
  std::optional<std::uint32_t> max_image_dimension;
  std::optional<std::string> session;
};

const Record<GetCursorPositionInput>& get_cursor_position_input_record();
const Record<GetScreenSizeInput>& get_screen_size_input_record();
const Record<GetDesktopStateInput>& get_desktop_state_input_record();

}  // namespace zor::driver::contract::inputs
