#include "driver/contract/entries/entries.h"
#include "driver/contract/inputs/agent_cursor.h"
#include "driver/contract/outputs/agent_cursor.h"

namespace zor::driver::contract::entries {
namespace {

constexpr std::string_view kSetEnabled = "Show or hide the agent cursor owned by a session.";
constexpr std::string_view kSetMotion =
    "Configure the movement style, timing, effects and visibility timing for a session cursor.";
constexpr std::string_view kSetTheme = "Select an already-installed cursor theme for a session.";
constexpr std::string_view kSetBadge = "Show or hide the session label text beneath a session's cursor.";
constexpr std::string_view kGetState =
    "Return the session cursor's theme, semantic playback, position, visibility, motion, and badge settings.";

static_assert(kSetEnabled.size() == 49);
static_assert(kSetMotion.size() == 89);
static_assert(kSetTheme.size() == 55);
static_assert(kSetBadge.size() == 63);
static_assert(kGetState.size() == 103);

ToolContractEntry cursor_entry(std::string_view name, std::string_view description, std::string_view capability,
                               bool read_only, Json input, std::string_view input_title, Json output,
                               std::string_view output_title, OutputValidator validator) {
  return with_output(entry_of(name, description, {std::string(capability)}, {read_only, false, true, false}, false,
                              std::move(input), input_title),
                     std::move(output), output_title, validator);
}

}  // namespace

std::vector<ToolContractEntry> agent_cursor_entries() {
  std::vector<ToolContractEntry> out;
  out.push_back(cursor_entry("set_agent_cursor_enabled", kSetEnabled, "agent_cursor.set_enabled", false,
                             inputs::set_agent_cursor_enabled_input_json_schema(), "SetAgentCursorEnabledInput",
                             outputs::set_agent_cursor_enabled_output_json_schema(), "SetAgentCursorEnabledOutput",
                             outputs::validate_set_agent_cursor_enabled_output));
  out.push_back(cursor_entry("set_agent_cursor_motion", kSetMotion, "agent_cursor.set_motion", false,
                             inputs::set_agent_cursor_motion_input_json_schema(), "SetAgentCursorMotionInput",
                             outputs::set_agent_cursor_motion_output_json_schema(), "SetAgentCursorMotionOutput",
                             outputs::validate_set_agent_cursor_motion_output));
  out.push_back(cursor_entry("set_agent_cursor_theme", kSetTheme, "agent_cursor.set_theme", false,
                             inputs::set_agent_cursor_theme_input_json_schema(), "SetAgentCursorThemeInput",
                             outputs::set_agent_cursor_theme_output_json_schema(), "SetAgentCursorThemeOutput",
                             outputs::validate_set_agent_cursor_theme_output));
  out.push_back(cursor_entry("set_agent_cursor_badge", kSetBadge, "agent_cursor.set_badge", false,
                             inputs::set_agent_cursor_badge_input_json_schema(), "SetAgentCursorBadgeInput",
                             outputs::set_agent_cursor_badge_output_json_schema(), "SetAgentCursorBadgeOutput",
                             outputs::validate_set_agent_cursor_badge_output));
  out.push_back(cursor_entry("get_agent_cursor_state", kGetState, "agent_cursor.state", true,
                             inputs::get_agent_cursor_state_input_json_schema(), "GetAgentCursorStateInput",
                             outputs::get_agent_cursor_state_output_json_schema(), "GetAgentCursorStateOutput",
                             outputs::validate_get_agent_cursor_state_output));
  return out;
}

}  // namespace zor::driver::contract::entries
