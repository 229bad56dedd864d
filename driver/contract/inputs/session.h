#pragma once

// The argument schemas of the session tools (`start_session`, `get_session`,
// `list_sessions`, `end_session`) and the deprecated capture-scope value.

#include <cstdint>

#include "common/json.h"
#include "driver/contract/reading.h"

namespace zor::driver::contract::inputs {

// A session's capture-scope policy: a compatibility value; new callers choose
// window or desktop modality on each action.
enum class CaptureScope { auto_, window, desktop };

// {"type":"string","enum":["auto","window","desktop"]}
Json capture_scope_schema();

// `limit` of `list_sessions`. The schema states no bound (only the
// description does), so the list_sessions tool applies both: an omitted limit
// is the default, and one outside 1 to the maximum is refused.
inline constexpr std::uint32_t kListSessionsDefaultLimit = 50;
inline constexpr std::uint32_t kListSessionsMaxLimit = 100;

// Argument schemas as generated (descriptions included, no title).
Json start_session_input_json_schema();
Json get_session_input_json_schema();
Json list_sessions_input_json_schema();
Json end_session_input_json_schema();

}  // namespace zor::driver::contract::inputs

namespace zor::driver::contract {
template <>
struct EnumNames<inputs::CaptureScope> {
  static constexpr std::array<std::string_view, 3> values{"auto", "window", "desktop"};
};
}  // namespace zor::driver::contract
