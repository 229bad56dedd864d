#include "driver/contract/inputs/hotkey_input_stand_in.h"

#include <utility>

#include "driver/contract/reading.h"

namespace zor::driver::contract::inputs {
namespace {

Read<std::vector<std::string>> read_hotkey_keys(const Json& value) {
  auto keys = read_string_list(value);
  if (keys && keys->size() < 2) return std::unexpected(std::string("hotkey.keys must contain at least two keys"));
  return keys;
}

const Record<HotkeyInput>& hotkey_input_record() {
  static const Record<HotkeyInput> record(
      "HotkeyInput",
      {fields::required("keys", &HotkeyInput::keys, read_hotkey_keys),
       fields::custom<HotkeyInput>("target", false, true,
                                   [](HotkeyInput& input, const Json& value) -> std::optional<std::string> {
                                     auto target = deserialize_action_target(value);
                                     if (!target) return std::move(target.error());
                                     input.target = std::move(*target);
                                     return std::nullopt;
                                   }),
       fields::optional("scope", &HotkeyInput::scope, read_enum<DesktopScope>, true),
       fields::optional("session", &HotkeyInput::session, read_string, true)},
      {.unknown = Unknown::refuse});
  return record;
}

}  // namespace

std::variant<HotkeyInput, ToolResult> parse_hotkey_arguments(const Json& value) {
  auto read = hotkey_input_record().read(value);
  if (!read) return invalid_arguments_result("hotkey", read.error());
  return std::move(*read);
}

}  // namespace zor::driver::contract::inputs
