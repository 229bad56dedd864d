#include "driver/contract/entries/entries.h"
#include "driver/contract/inputs/actions.h"
#include "driver/contract/inputs/fields.h"

namespace zor::driver::contract::entries {
namespace {

// An action tool: its result is an ActionResult, published with the one
// shared schema and checked by the action result reader.
ToolContractEntry action_entry(std::string_view name, std::string_view description,
                               std::vector<std::string> capability_ids, Hints hints, Json generated_input,
                               std::string_view input_title) {
  return with_action_result(entry_of(name, description, std::move(capability_ids), hints, true,
                                     std::move(generated_input), input_title));
}

}  // namespace

std::vector<ToolContractEntry> pointer_entries() {
  std::vector<ToolContractEntry> out;
  out.push_back(action_entry("move_cursor", "Move the real OS pointer in get_desktop_state coordinates.",
                             {"agent_cursor.move", "input.pointer.move"}, {false, false, true, false},
                             inputs::move_cursor_input_json_schema(), "MoveCursorInput"));
  out.push_back(action_entry("set_window_frame",
                             "Set one exact top-level window's frame in the desktop-coordinate space reported by "
                             "list_windows and verify the resulting geometry through an independent readback.",
                             {"window.frame.set"}, {false, false, true, false},
                             inputs::set_window_frame_input_json_schema(), "SetWindowFrameInput"));
  out.push_back(action_entry(
      "invoke_menu",
      "Resolve an exact application-menu path one live native level at a time and normally invoke its final item "
      "through accessibility APIs. Missing, ambiguous, structurally mismatched, and other disabled segments fail "
      "closed; this tool never falls back to pixels. On macOS, a disabled Save (\u2318S) in a background document "
      "window with a known document path is saved through the app\u2019s scripting interface using Apple Events "
      "instead, without activating the app. This requires per-app Automation consent and may show macOS\u2019s "
      "first-use consent prompt; denied permission refuses the save.",
      {"menu.path.invoke", "accessibility.menu.native", "input.delivery_mode"}, {false, true, false, true},
      inputs::invoke_menu_input_json_schema(), "InvokeMenuInput"));
  out.push_back(action_entry("click", "Click coordinates or a snapshot-bound element with an explicit target and delivery mode.",
                             {"input.pointer.click", "input.pointer.click.left", "accessibility.element_tokens",
                              "input.delivery_mode"},
                             {false, true, false, true}, inputs::click_input_json_schema(), "ClickInput"));
  out.push_back(action_entry("drag", "Drag between two absolute points in get_desktop_state coordinates.",
                             {"input.pointer.drag"}, {false, true, false, true}, inputs::drag_input_json_schema(),
                             "DragInput"));
  out.push_back(action_entry("scroll", "Scroll at an absolute point in get_desktop_state coordinates.",
                             {"input.pointer.scroll", "accessibility.element_tokens", "input.delivery_mode"},
                             {false, false, false, true}, inputs::scroll_input_json_schema(), "ScrollInput"));
  return out;
}

}  // namespace zor::driver::contract::entries
