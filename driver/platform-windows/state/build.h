#pragma once

// `build_windows_driver_state`: assembles what the driver's tools stand on
// in a Windows process and returns the filled registry. Called once per
// runtime, on the thread that creates it. It touches no window and no input
// device: it reads the configuration file, the clock and the random
// generator, and registers three clipboard formats. It cannot fail: a
// missing or malformed configuration gives the defaults, and a refused
// "HTML Format" leaves its failure text in the clipboard context.
//
// The process-wide places it writes to (the session registry's four hook
// registries, the recording hook cells, the persisted window-state
// defaults) come in with `DriverBuildInputs`, so that tests build their own;
// `process_build_inputs` names the process's.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "driver/core/browser/tools/browser_tool.h"
#include "driver/core/recording/hook_cells.h"
#include "driver/core/recording/video_backend.h"
#include "driver/core/session/registry.h"
#include "driver/core/window_state/defaults.h"
#include "driver/platform-windows/state/platform_config.h"
#include "driver/platform-windows/state/registration_table.h"
#include "driver/platform-windows/state/runtime_registry.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::state {

// The recording hooks the build installs, each only when it exists.
struct RecordingHooks {
  std::shared_ptr<const core::recording::RecordingCaptureHook> capture;
  std::shared_ptr<const core::recording::RecordingCrosshairHook> crosshair;
  std::shared_ptr<const core::recording::RecordingWindowStateHook> window_state;
  std::shared_ptr<const core::recording::RecordingElementTargetHook> element_target;
  std::shared_ptr<const core::recording::VideoRecorderHook> video_recorder;
  // The screen video's backend, registered for the process once (a later
  // build's is ignored); null registers nothing.
  std::shared_ptr<core::recording::VideoBackend> video_backend;
};

using BrowserToolsRegistrar =
    std::function<void(core::tool::ToolRegistry&, const std::shared_ptr<core::browser::BrowserToolState>&)>;

// `sessions`, `clock` and `platform` are required and outlive the registry
// the build returns; an empty function leaves its step at the default.
struct DriverBuildInputs {
  core::session::SessionRegistry* sessions = nullptr;
  core::recording::RecordingHookCells* recording_cells = nullptr;
  Clock* clock = nullptr;
  platform::Platform* platform = nullptr;
  // One value of the driver's configuration file, by key.
  ConfigValueReader read_config_value;
  // The configuration file's location, for the persisted window-state
  // defaults; none when no home folder resolves.
  std::optional<std::string> config_file;
  std::function<void(const core::window_state::LoadedWindowStateDefaults&)> store_window_state_defaults;
  // Nothing when `run_script` is enabled, else why not.
  std::function<std::optional<std::string>()> run_script_disabled_reason;
  // RegisterClipboardFormatW: the format's id, 0 when refused.
  std::function<std::uint32_t(std::u16string_view name)> register_clipboard_format;
  BrowserToolsRegistrar register_browser_tools;
  const ToolFactories* factories = nullptr;
  RecordingHooks recording_hooks;
};

// The process's places, the configuration file of this user, the tools
// built so far, over `platform`.
DriverBuildInputs process_build_inputs(platform::Platform& platform);

// `current_session_label` is the label of the call that creates the runtime,
// if any; `host_handler` is only kept in the runtime record.
std::unique_ptr<RuntimeToolRegistry> build_windows_driver_state(std::shared_ptr<void> host_handler,
                                                                std::optional<std::string> current_session_label,
                                                                const DriverBuildInputs& inputs);

// A new runtime identifier: 16 random bytes as a version-4 UUID, in the
// 36-character lower-case form.
std::string new_runtime_id();

}  // namespace zor::driver::platform_windows::state
