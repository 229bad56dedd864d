#include "driver/platform-windows/state/core_tools.h"

#include <optional>
#include <string>
#include <utility>

#include "driver/core/clipboard/tools.h"
#include "driver/core/expectation/verify_state.h"
#include "driver/core/guide/get_guide.h"
#include "driver/core/health/health_report_tool.h"
#include "driver/core/recording/ffmpeg_install.h"
#include "driver/core/recording/recording_tools.h"
#include "driver/core/recording/replay.h"
#include "driver/core/script/run_script_tool.h"
#include "driver/core/session/session_tools.h"
#include "driver/core/steps/run_steps_tool.h"

namespace zor::driver::platform_windows::state {
namespace {

// A recording tool over the build's recorder, its session registry and its
// desktop's pointer; the video backend is the process's registered one.
template <class RecordingTool>
std::unique_ptr<core::tool::Tool> make_recording_tool(const ToolMaterials& materials) {
  auto env = std::make_shared<core::recording::RecordingToolsEnv>();
  env->recorder = materials.recorder;
  env->sessions = materials.sessions;
  env->input = materials.platform != nullptr ? &materials.platform->input() : nullptr;
  // The ffmpeg search of the install tool: the host's children, the
  // process's environment and file system.
  env->find_ffmpeg = []() -> std::optional<std::string> {
    if (auto found = core::recording::find_ffmpeg()) return found->string();
    return std::nullopt;
  };
  return std::make_unique<RecordingTool>(std::move(env));
}

}  // namespace

std::unique_ptr<core::tool::Tool> make_clipboard_read_tool(const ToolMaterials& materials) {
  return std::make_unique<core::clipboard::ClipboardReadTool>(materials.clipboard);
}

std::unique_ptr<core::tool::Tool> make_clipboard_write_tool(const ToolMaterials& materials) {
  return std::make_unique<core::clipboard::ClipboardWriteTool>(materials.clipboard);
}

std::unique_ptr<core::tool::Tool> make_health_report_tool(const ToolMaterials& materials) {
  return std::make_unique<core::health::HealthReportTool>(
      core::health::HealthReportEnv{materials.health_provider, materials.clock, nullptr});
}

std::unique_ptr<core::tool::Tool> make_verify_state_tool(const ToolMaterials& materials) {
  auto list_windows = materials.registry->shared("list_windows");
  auto window_state = materials.registry->shared("get_window_state");
  return std::make_unique<core::expectation::VerifyStateTool>(
      std::make_shared<const core::expectation::WindowToolsObserver>(std::move(list_windows), std::move(window_state)),
      *materials.clock);
}

std::unique_ptr<core::tool::Tool> make_start_recording_tool(const ToolMaterials& materials) {
  return make_recording_tool<core::recording::StartRecordingTool>(materials);
}

std::unique_ptr<core::tool::Tool> make_stop_recording_tool(const ToolMaterials& materials) {
  return make_recording_tool<core::recording::StopRecordingTool>(materials);
}

std::unique_ptr<core::tool::Tool> make_get_recording_state_tool(const ToolMaterials& materials) {
  return make_recording_tool<core::recording::GetRecordingStateTool>(materials);
}

std::unique_ptr<core::tool::Tool> make_replay_trajectory_tool(const ToolMaterials& materials) {
  return std::make_unique<core::recording::ReplayTrajectoryTool>(materials.shared_cell);
}

// ffmpeg is looked for on this host, where the encoder runs; the package
// manager is looked for and run on the desktop.
std::unique_ptr<core::tool::Tool> make_install_ffmpeg_tool(const ToolMaterials& materials) {
  core::recording::InstallFfmpegEnv env;
  env.desktop = materials.platform;
  return std::make_unique<core::recording::InstallFfmpegTool>(std::move(env));
}

std::unique_ptr<core::tool::Tool> make_start_session_tool(const ToolMaterials& materials) {
  return std::make_unique<core::session::StartSessionTool>(*materials.sessions);
}

std::unique_ptr<core::tool::Tool> make_get_session_tool(const ToolMaterials& materials) {
  return std::make_unique<core::session::GetSessionTool>(*materials.sessions);
}

std::unique_ptr<core::tool::Tool> make_list_sessions_tool(const ToolMaterials& materials) {
  return std::make_unique<core::session::ListSessionsTool>(*materials.sessions);
}

std::unique_ptr<core::tool::Tool> make_end_session_tool(const ToolMaterials& materials) {
  return std::make_unique<core::session::EndSessionTool>(*materials.sessions);
}

std::unique_ptr<core::tool::Tool> make_get_guide_tool(const ToolMaterials&) {
  return std::make_unique<core::guide::GetGuideTool>();
}

std::unique_ptr<core::tool::Tool> make_run_steps_tool(const ToolMaterials& materials) {
  return std::make_unique<core::steps::RunStepsTool>(materials.shared_cell);
}

std::unique_ptr<core::tool::Tool> make_run_script_tool(const ToolMaterials& materials) {
  return std::make_unique<core::script::RunScriptTool>(materials.shared_cell, core::script::ExecutionSettings{});
}

}  // namespace zor::driver::platform_windows::state
