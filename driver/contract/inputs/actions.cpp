#include "driver/contract/inputs/actions.h"

#include "driver/contract/inputs/fields.h"
#include "driver/contract/schema.h"

namespace zor::driver::contract::inputs {
namespace {

using schema::described;
using schema::ObjectSchema;
using schema::typed;

// `target`, `scope` and `session`, as every tool with an optional target
// takes them, in this order.
ObjectSchema& add_target_scope_session(ObjectSchema& record) {
  return record.optional("target", described(optional_action_target_json_schema(), kTargetText))
      .optional("scope", described(desktop_scope_schema(), kScopeText))
      .optional("session", described(string_schema(), kSessionText));
}

}  // namespace

Json move_cursor_input_json_schema() {
  ObjectSchema record;
  record.deny_unknown()
      .required("x", described(number_schema(),
                               "Destination X: window-local screenshot pixels for a window target, native\n"
                               "get_desktop_state screenshot pixels for the desktop."))
      .required("y", described(number_schema(), "Destination Y, in the same space as `x`."));
  add_target_scope_session(record);
  return std::move(record).build();
}

Json set_window_frame_input_json_schema() {
  return ObjectSchema()
      .deny_unknown()
      .required("pid", described(positive_integer_schema(), "Process ID that owns the window."))
      .required("window_id", described(positive_integer_schema(), "Window ID from list_windows."))
      .required("x", described(number_schema(), "New left edge in the desktop coordinate space reported by list_windows."))
      .required("y", described(number_schema(), "New top edge in the desktop coordinate space reported by list_windows."))
      .required("width", described(positive_number_schema(), "New width, in the same units as list_windows bounds."))
      .required("height", described(positive_number_schema(), "New height, in the same units as list_windows bounds."))
      .optional("session", described(string_schema(), kSessionText))
      .build();
}

Json invoke_menu_input_json_schema() {
  return ObjectSchema()
      .deny_unknown()
      .required("pid", described(positive_integer_schema(), "Process ID of the application that owns the menu."))
      .required("window_id", described(positive_integer_schema(), "Window ID from list_windows whose menu is invoked."))
      .required("path", described(menu_path_schema(),
                                  "Menu labels from the top-level menu to the item, e.g. `[\"File\", \"Save As...\"]`\n"
                                  "(1 to 16 labels)."))
      .optional("delivery_mode",
                described(input_delivery_mode_schema(),
                          "`background` (default) never takes the user's keyboard or pointer and refuses with\n"
                          "`background_unavailable` when the item can only be reached by opening a menu. `foreground`\n"
                          "is the explicit escalation that may activate the window and open menus. Linux honors it;\n"
                          "macOS and Windows accept it and keep their existing menu behavior."))
      .optional("session", described(string_schema(), kSessionText))
      .description("Exact, immediate-child application menu path to resolve and invoke through\n"
                   "the operating system's accessibility API. Path labels are matched after\n"
                   "trimming surrounding whitespace and otherwise remain case-sensitive. On\n"
                   "macOS, three periods in a label also match the ellipsis character that\n"
                   "native menu titles use (`Save As...` finds `Save As\u2026`).")
      .build();
}

Json drag_input_json_schema() {
  ObjectSchema record;
  record.deny_unknown()
      .required("from_x", number_schema())
      .required("from_y", number_schema())
      .required("to_x", number_schema())
      .required("to_y", number_schema());
  add_target_scope_session(record)
      .optional("duration_ms", drag_duration_schema())
      .optional("steps", drag_steps_schema())
      .optional("button", click_button_schema())
      .optional("modifier", string_list_schema());
  return std::move(record).build();
}

Json scroll_input_json_schema() {
  ObjectSchema record;
  record.deny_unknown()
      .required("x", number_schema())
      .required("y", number_schema())
      .required("direction", scroll_direction_schema());
  add_target_scope_session(record)
      .optional("by", scroll_by_schema())
      .optional("amount", scroll_amount_schema())
      .optional("delivery_mode",
                described(input_delivery_mode_schema(),
                          "`background` keeps the user's pointer and focus; `foreground` may use the real pointer.\n"
                          "A desktop target scrolls with the real pointer, so it refuses `background` with\n"
                          "`background_unavailable`; pass `foreground` there, as for a desktop click."));
  return std::move(record).build();
}

Json type_text_input_json_schema() {
  ObjectSchema record;
  record.deny_unknown().required("text", typed("string"));
  add_target_scope_session(record);
  return std::move(record).build();
}

Json press_key_input_json_schema() {
  ObjectSchema record;
  record.deny_unknown().required("key", typed("string"));
  add_target_scope_session(record).optional("modifiers", string_list_schema());
  return std::move(record).build();
}

Json hotkey_input_json_schema() {
  Json keys = schema::array_of(typed("string"));
  keys["minItems"] = 2;
  ObjectSchema record;
  record.deny_unknown().required("keys", std::move(keys));
  add_target_scope_session(record);
  return std::move(record).build();
}

const Record<MoveCursorInput>& move_cursor_input_record() {
  static const Record<MoveCursorInput> record(
      "MoveCursorInput",
      {fields::required("x", &MoveCursorInput::x, read_f64), fields::required("y", &MoveCursorInput::y, read_f64),
       fields::optional("target", &MoveCursorInput::target, read_action_target, true),
       fields::optional("scope", &MoveCursorInput::scope, read_enum<ActionScope>, true),
       fields::optional("session", &MoveCursorInput::session, read_string, true)},
      {.unknown = Unknown::refuse});
  return record;
}

const Record<SetWindowFrameInput>& set_window_frame_input_record() {
  using In = SetWindowFrameInput;
  static const Record<In> record(
      "SetWindowFrameInput",
      {fields::required("pid", &In::pid, read_u32), fields::required("window_id", &In::window_id, read_u64),
       fields::required("x", &In::x, read_f64), fields::required("y", &In::y, read_f64),
       fields::required("width", &In::width, read_f64), fields::required("height", &In::height, read_f64),
       fields::optional("session", &In::session, read_string, true)},
      {.unknown = Unknown::refuse});
  return record;
}

const Record<InvokeMenuInput>& invoke_menu_input_record() {
  using In = InvokeMenuInput;
  static const Record<In> record(
      "InvokeMenuInput",
      {fields::required("pid", &In::pid, read_u32), fields::required("window_id", &In::window_id, read_u64),
       fields::required("path", &In::path, read_string_list),
       fields::optional("delivery_mode", &In::delivery_mode, read_enum<InputDeliveryMode>, true),
       fields::optional("session", &In::session, read_string, true)},
      {.unknown = Unknown::refuse});
  return record;
}

const Record<ScrollInput>& scroll_input_record() {
  static const Record<ScrollInput> record(
      "ScrollInput",
      {fields::required("x", &ScrollInput::x, read_f64), fields::required("y", &ScrollInput::y, read_f64),
       fields::required("direction", &ScrollInput::direction, read_enum<ScrollDirection>),
       fields::optional("target", &ScrollInput::target, read_action_target, true),
       fields::optional("scope", &ScrollInput::scope, read_enum<ActionScope>, true),
       fields::optional("session", &ScrollInput::session, read_string, true),
       fields::optional("by", &ScrollInput::by, read_enum<ScrollBy>, true),
       fields::optional("amount", &ScrollInput::amount, read_u64, true),
       fields::optional("delivery_mode", &ScrollInput::delivery_mode, read_enum<InputDeliveryMode>, true)},
      {.unknown = Unknown::refuse});
  return record;
}

Read<ScrollDirection> scroll_direction_from_json(const Json& value) { return read_enum<ScrollDirection>(value); }

Read<std::optional<ScrollBy>> optional_scroll_by_from_json(const Json& value) {
  return read_nullable(value, read_enum<ScrollBy>);
}

Read<std::optional<std::uint64_t>> optional_u64_from_json(const Json& value) { return read_nullable(value, read_u64); }

Read<std::optional<InputDeliveryMode>> optional_delivery_mode_from_json(const Json& value) {
  return read_nullable(value, read_enum<InputDeliveryMode>);
}

}  // namespace zor::driver::contract::inputs
