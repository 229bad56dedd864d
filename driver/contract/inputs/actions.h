#pragma once

// Argument schemas of the pointer, window and keyboard action tools, as the
// generator writes their records (before publication), and the property
// texts several of them share, and the typed inputs of `move_cursor` and
// `scroll`. `click` has its own in fields.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "driver/contract/inputs/fields.h"
#include "driver/contract/reading.h"

namespace zor::driver::contract::inputs {

// The `target` of the tools that take an optional ActionTarget.
inline constexpr std::string_view kTargetText =
    "Preferred per-call target: an exact window (`kind=\"window\"`, `pid`, `window_id`) or the\n"
    "primary desktop (`kind=\"desktop\"`, `display_id=\"primary\"`).";
// The `scope` that survives from the flat desktop form.
inline constexpr std::string_view kScopeText = "Deprecated flat desktop target retained for wire compatibility.";
// The public session label.
inline constexpr std::string_view kSessionText =
    "For multi-call work, prefer a short public session label and repeat it on every call that\naccepts it.";

Json move_cursor_input_json_schema();       // MoveCursorInput
Json set_window_frame_input_json_schema();  // SetWindowFrameInput
Json invoke_menu_input_json_schema();       // InvokeMenuInput
Json drag_input_json_schema();              // DragInput
Json scroll_input_json_schema();            // ScrollInput
Json type_text_input_json_schema();         // TypeTextInput
Json press_key_input_json_schema();         // PressKeyInput
Json hotkey_input_json_schema();            // HotkeyInput

// The flat scope of the tools that still read it after the target check
// turned `target` into it.
enum class ActionScope { window, desktop };
enum class ScrollBy { line, page };

// The typed inputs. Each refuses members it does not name, reads its
// `target` with `deserialize_action_target`, and also reads the array form
// (fields in declaration order).
struct MoveCursorInput {
  double x = 0;
  double y = 0;
  std::optional<ActionTarget> target;
  std::optional<ActionScope> scope;
  std::optional<std::string> session;
};

struct ScrollInput {
  double x = 0;
  double y = 0;
  ScrollDirection direction = ScrollDirection::up;
  std::optional<ActionTarget> target;
  std::optional<ActionScope> scope;
  std::optional<std::string> session;
  std::optional<ScrollBy> by;
  std::optional<std::uint64_t> amount;
  std::optional<InputDeliveryMode> delivery_mode;
};

// `set_window_frame`: one exact window and the frame its visible part is to
// cover. Unknown, duplicate and missing members are refused; the array form
// takes six or seven elements.
struct SetWindowFrameInput {
  std::uint32_t pid = 0;
  std::uint64_t window_id = 0;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  std::optional<std::string> session;
};

// `invoke_menu`: one exact window and the menu labels from the top-level
// menu to the item. Unknown, duplicate and missing members are refused; the
// array form takes three to five elements.
struct InvokeMenuInput {
  std::uint32_t pid = 0;
  std::uint64_t window_id = 0;
  std::vector<std::string> path;
  std::optional<InputDeliveryMode> delivery_mode;
  std::optional<std::string> session;
};

const Record<MoveCursorInput>& move_cursor_input_record();
const Record<InvokeMenuInput>& invoke_menu_input_record();
const Record<SetWindowFrameInput>& set_window_frame_input_record();
const Record<ScrollInput>& scroll_input_record();

// Field readers of the typed inputs, each reading one JSON value in the
// reading kit's wording. The scroll tool reads its direction and `by` with
// the first two; `optional_u64_from_json` also reads the drag tool's
// numbers and `optional_delivery_mode_from_json` the menu tool's delivery
// mode.
// "up", "down", "left", "right"; another text is an unknown variant naming
// the four.
Read<ScrollDirection> scroll_direction_from_json(const Json& value);
// null (none), "line" or "page".
Read<std::optional<ScrollBy>> optional_scroll_by_from_json(const Json& value);
// null (none) or a non-negative integer: a negative integer is an invalid
// value, a fraction or any other kind of value an invalid type.
Read<std::optional<std::uint64_t>> optional_u64_from_json(const Json& value);
// null (none), "background" or "foreground".
Read<std::optional<InputDeliveryMode>> optional_delivery_mode_from_json(const Json& value);

}  // namespace zor::driver::contract::inputs

namespace zor::driver::contract {
template <>
struct EnumNames<inputs::ActionScope> {
  static constexpr std::array<std::string_view, 2> values{"window", "desktop"};
};
template <>
struct EnumNames<inputs::ScrollBy> {
  static constexpr std::array<std::string_view, 2> values{"line", "page"};
};
}  // namespace zor::driver::contract
