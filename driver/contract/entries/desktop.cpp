#include "driver/contract/entries/entries.h"
#include "driver/contract/inputs/desktop.h"
#include "driver/contract/outputs/desktop_state.h"
#include "driver/contract/outputs/screen.h"

namespace zor::driver::contract::entries {
namespace {

constexpr std::string_view kGetDesktopState =
    "Capture the complete primary display at native resolution for a desktop-scope GUI loop.";
constexpr std::string_view kGetScreenSize =
    "Return the primary display dimensions and scale factor in the platform's desktop coordinate space.";
constexpr std::string_view kGetCursorPosition = "Return the OS cursor position when the platform can observe it.";

static_assert(kGetDesktopState.size() == 87);
static_assert(kGetScreenSize.size() == 98);
static_assert(kGetCursorPosition.size() == 63);

}  // namespace

std::vector<ToolContractEntry> desktop_entries() {
  std::vector<ToolContractEntry> out;
  out.push_back(observation_entry("get_desktop_state", kGetDesktopState, {"screen.capture", "screen.dimensions"},
                                  false,
                                  inputs::get_desktop_state_input_json_schema(), "GetDesktopStateInput",
                                  outputs::desktop_state_output_json_schema(), "DesktopStateOutput",
                                  outputs::validate_get_desktop_state_output));
  out.push_back(observation_entry("get_screen_size", kGetScreenSize, {"screen.dimensions"}, true,
                                  inputs::get_screen_size_input_json_schema(), "GetScreenSizeInput",
                                  outputs::screen_size_output_json_schema(), "ScreenSizeOutput",
                                  outputs::validate_get_screen_size_output));
  out.push_back(observation_entry("get_cursor_position", kGetCursorPosition, {"screen.cursor.position"}, true,
                                  inputs::get_cursor_position_input_json_schema(), "GetCursorPositionInput",
                                  outputs::cursor_position_output_json_schema(), "CursorPositionOutput",
                                  outputs::validate_get_cursor_position_output));
  return out;
}

}  // namespace zor::driver::contract::entries
