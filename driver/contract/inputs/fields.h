#pragma once

// The small field schemas the desktop tools' argument schemas are assembled
// from, the shared input records, and the whole argument schema of `click`.
// Every function returns a new object with its members in their fixed order.

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"
#include "driver/contract/reading.h"

namespace zor::driver::contract::inputs {

Json number_schema();             // {"type":"number"}
Json positive_number_schema();    // {"type":"number","minimum":1}
Json positive_integer_schema();   // {"type":"integer","minimum":1}
Json desktop_scope_schema();      // {"const":"desktop"}
Json input_delivery_mode_schema();
Json click_button_schema();
Json click_count_schema();
Json element_token_schema();
Json nonempty_string_schema();
Json menu_path_schema();
Json scroll_by_schema();
Json scroll_amount_schema();
Json drag_duration_schema();
Json drag_steps_schema();
Json string_schema();
Json string_list_schema();
Json scroll_direction_schema();

enum class ScrollDirection { up, down, left, right };
enum class InputDeliveryMode { background, foreground };

// What a call acts on: a window of a process, or a display of the desktop.
struct WindowTarget {
  std::uint32_t pid = 0;
  std::uint64_t window_id = 0;
};
struct DesktopTarget {
  std::string display_id;  // "primary" is the portable value
};
struct ActionTarget {
  enum class Kind { window, desktop };
  Kind kind = Kind::window;
  WindowTarget window;
  DesktopTarget desktop;
};

Json action_target_json_schema();
// The schema of a property that takes an ActionTarget or nothing.
Json optional_action_target_json_schema();

// Reads an ActionTarget, tagged by `kind`: an object ("kind" beside the
// variant's members; members the variant does not name are passed over, the
// call's target check is the strict one) or an array (the tag, then the
// members in order). Booleans, numbers and strings fail with "invalid type:
// …, expected internally tagged enum ActionTarget".
Read<ActionTarget> read_action_target(const Json& value);
// The same for an optional target: null reads as none.
Read<std::optional<ActionTarget>> deserialize_action_target(const Json& value);

// The argument schema of `click`, as generated (before publication).
Json click_input_json_schema();

}  // namespace zor::driver::contract::inputs

namespace zor::driver::contract {
template <>
struct EnumNames<inputs::ScrollDirection> {
  static constexpr std::array<std::string_view, 4> values{"up", "down", "left", "right"};
};
template <>
struct EnumNames<inputs::InputDeliveryMode> {
  static constexpr std::array<std::string_view, 2> values{"background", "foreground"};
};
}  // namespace zor::driver::contract
