#pragma once

// The typed inputs of the keyboard tools `hotkey`, `press_key` and
// `type_text`: the records a desktop-scope call reads (a window-scope call
// reads its arguments straight from the JSON object). Each record takes
// exactly its own fields, as an object or as a sequence of them in field
// order (the optional ones may be left off the end); anything else is
// refused with the reading kit's texts. A tool reads its record through
// `core::tool::read_typed_tool_input`, which words a refusal as the tool's
// "invalid arguments" result.
//
// `scope` is one `DesktopScope` for the three: the string "desktop" or the
// object {"desktop": null}; any other value, "window" included, is an
// unknown variant. Null counts as absent for every optional field.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/contract/inputs/click.h"
#include "driver/contract/inputs/fields.h"
#include "driver/contract/reading.h"

namespace zor::driver::contract::inputs {

// A key combination: at least two key names.
struct HotkeyInput {
  std::vector<std::string> keys;
  std::optional<ActionTarget> target;
  std::optional<DesktopScope> scope;
  std::optional<std::string> session;
};

// One key, with the modifiers held while it is pressed.
struct PressKeyInput {
  std::string key;
  std::optional<ActionTarget> target;
  std::optional<DesktopScope> scope;
  std::optional<std::string> session;
  std::optional<std::vector<std::string>> modifiers;
};

// Text to insert.
struct TypeTextInput {
  std::string text;
  std::optional<ActionTarget> target;
  std::optional<DesktopScope> scope;
  std::optional<std::string> session;
};

// The refusal of a key list shorter than two (no closing period).
inline constexpr std::string_view kHotkeyTooFewKeys = "hotkey.keys must contain at least two keys";

const Record<HotkeyInput>& hotkey_input_record();
const Record<PressKeyInput>& press_key_input_record();
const Record<TypeTextInput>& type_text_input_record();

}  // namespace zor::driver::contract::inputs
