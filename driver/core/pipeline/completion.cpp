#include "driver/core/pipeline/completion.h"

#include <algorithm>
#include <array>

#include "driver/core/consent/launched_processes.h"

namespace zor::driver::core::pipeline {

namespace completion_data {

constexpr std::array<DeprecatedTool, 3> kDeprecatedTools{{
    {"replay_trajectory",
     "call the recorded steps yourself with run_steps (replay clicks blindly from old coordinates; keep "
     "start_recording for recording)"},
    {"install_ffmpeg",
     "install ffmpeg with your package manager (brew install ffmpeg, winget install Gyan.FFmpeg, or apt/dnf/pacman "
     "install ffmpeg)"},
    {"get_accessibility_tree",
     "list_windows and list_apps for what is open, and get_window_state for one window's accessibility tree"},
}};

constexpr std::array<std::string_view, 8> kNeverRecorded{
    "run_steps",       "run_script",      "end_session",       "start_session",
    "stop_recording",  "start_recording", "replay_trajectory", "get_recording_state",
};

}  // namespace completion_data

std::span<const DeprecatedTool> deprecated_tools() { return completion_data::kDeprecatedTools; }

std::string deprecation_note(std::string_view tool) {
  for (const DeprecatedTool& row : completion_data::kDeprecatedTools) {
    if (row.tool == tool) {
      std::string note = "Deprecated: `";
      note += tool;
      note += "` still works but will be removed in the first Zor Driver release after ";
      note += kDeprecatedToolRemovalDate;
      note += ". Instead: ";
      note += row.instead;
      note += '.';
      return note;
    }
  }
  return {};
}

std::span<const std::string_view> never_recorded_tools() { return completion_data::kNeverRecorded; }

bool never_recorded_as_turn(std::string_view tool) {
  return std::ranges::find(completion_data::kNeverRecorded, tool) != completion_data::kNeverRecorded.end();
}

std::string legacy_name_note(std::string_view requested, std::string_view canonical) {
  std::string note = "Note: `";
  note += requested;
  note += "` is deprecated and will be removed in a future release; call `";
  note += canonical;
  note += "` instead.";
  return note;
}

std::string launched_process_registry_key(const session::CallSessionIdentity& binding,
                                          const authz::SessionAuthorizationContext& context) {
  return binding.session_label ? *binding.session_label : consent::launched_process_key(context, std::nullopt);
}

contract::ToolResult output_mismatch_result(OutputMismatch kind, std::string_view tool, std::string_view detail) {
  const bool action = kind == OutputMismatch::action_outcome;
  std::string text = action ? "internal action outcome mismatch for " : "internal typed output mismatch for ";
  text += tool;
  text += ": ";
  text += detail;
  text += "; the tool may have executed. Verify state before retrying.";
  return contract::tool_result_set_structured(
      contract::tool_error_result_from_string(std::move(text)),
      Json{{"code", action ? "action_outcome_mismatch" : "typed_output_mismatch"},
           {"execution_state", "unknown"},
           {"tool", tool},
           {"detail", detail}});
}

}  // namespace zor::driver::core::pipeline
