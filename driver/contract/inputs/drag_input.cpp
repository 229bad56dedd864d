#include "driver/contract/inputs/drag_input.h"

namespace zor::driver::contract::inputs {

const Record<DragInput>& drag_input_record() {
  static const Record<DragInput> record(
      "DragInput",
      {fields::required("from_x", &DragInput::from_x, read_f64),
       fields::required("from_y", &DragInput::from_y, read_f64),
       fields::required("to_x", &DragInput::to_x, read_f64),
       fields::required("to_y", &DragInput::to_y, read_f64),
       fields::optional("target", &DragInput::target, read_action_target, true),
       fields::optional("scope", &DragInput::scope, read_enum<DesktopScope>, true),
       fields::optional("session", &DragInput::session, read_string, true),
       fields::optional("duration_ms", &DragInput::duration_ms, read_u64, true),
       fields::optional("steps", &DragInput::steps, read_u64, true),
       fields::optional("button", &DragInput::button, read_enum<ClickButton>, true),
       fields::optional("modifier", &DragInput::modifier, read_string_list, true)},
      {.unknown = Unknown::refuse});
  return record;
}

std::expected<DragInput, ToolResult> read_drag_input(const Json& value) {
  auto read = drag_input_record().read(value);
  if (!read) return std::unexpected(invalid_arguments_result("drag", read.error()));
  return std::move(*read);
}

}  // namespace zor::driver::contract::inputs
