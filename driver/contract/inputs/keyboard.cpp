#include "driver/contract/inputs/keyboard.h"

namespace zor::driver::contract::inputs {
namespace {

Read<std::vector<std::string>> read_hotkey_keys(const Json& value) {
  auto keys = read_string_list(value);
  if (keys && keys->size() < 2) return std::unexpected(std::string(kHotkeyTooFewKeys));
  return keys;
}

}  // namespace

const Record<HotkeyInput>& hotkey_input_record() {
  static const Record<HotkeyInput> record(
      "HotkeyInput",
      {fields::required("keys", &HotkeyInput::keys, read_hotkey_keys),
       fields::defaulted("target", &HotkeyInput::target, deserialize_action_target, true),
       fields::optional("scope", &HotkeyInput::scope, read_enum<DesktopScope>, true),
       fields::optional("session", &HotkeyInput::session, read_string, true)},
      {.unknown = Unknown::refuse});
  return record;
}

const Record<PressKeyInput>& press_key_input_record() {
  static const Record<PressKeyInput> record(
      "PressKeyInput",
      {fields::required("key", &PressKeyInput::key, read_string),
       fields::defaulted("target", &PressKeyInput::target, deserialize_action_target, true),
       fields::optional("scope", &PressKeyInput::scope, read_enum<DesktopScope>, true),
       fields::optional("session", &PressKeyInput::session, read_string, true),
       fields::optional("modifiers", &PressKeyInput::modifiers, read_string_list, true)},
      {.unknown = Unknown::refuse});
  return record;
}

const Record<TypeTextInput>& type_text_input_record() {
  static const Record<TypeTextInput> record(
      "TypeTextInput",
      {fields::required("text", &TypeTextInput::text, read_string),
       fields::defaulted("target", &TypeTextInput::target, deserialize_action_target, true),
       fields::optional("scope", &TypeTextInput::scope, read_enum<DesktopScope>, true),
       fields::optional("session", &TypeTextInput::session, read_string, true)},
      {.unknown = Unknown::refuse});
  return record;
}

}  // namespace zor::driver::contract::inputs
