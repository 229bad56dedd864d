#pragma once

// What the build hands a tool's factory: the materials a driver build has
// made by the time it registers the tool. Each tool's folder exports its
// factory over these; the registration list (registration_table.h) names
// what each factory needs of them and calls it only when the build has it.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/clock.h"
#include "driver/core/clipboard/backend.h"
#include "driver/core/daemon/health.h"
#include "driver/core/recording/recorder.h"
#include "driver/core/session/registry.h"
#include "driver/core/tool/registry.h"
#include "driver/platform-windows/state/driver_state.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::state {

struct ToolMaterials {
  std::shared_ptr<WindowsDriverState> state;
  // Null until the build has made the clipboard backend: the tools
  // registered before the clipboard step are made without it.
  std::shared_ptr<core::clipboard::ClipboardBackend> clipboard;
  std::shared_ptr<core::recording::TrajectoryRecorder> recorder;
  std::shared_ptr<core::tool::RegistrySlot> shared_cell;
  // The tools registered so far; `shared` hands out a registered object.
  const core::tool::ToolRegistry* registry = nullptr;
  platform::Platform* platform = nullptr;
  // The Windows health-report provider, made once per build; null without
  // a desktop.
  std::shared_ptr<core::daemon::HealthReportProvider> health_provider;
  // The build's clock (the health report waits for its probes on it).
  Clock* clock = nullptr;
  // The session registry of the build (`DriverBuildInputs::sessions`).
  core::session::SessionRegistry* sessions = nullptr;
};

// A tool folder's factory: the tool object over `materials`, which hold
// every need its registration entry names.
using MakeTool = std::unique_ptr<core::tool::Tool> (*)(const ToolMaterials& materials);

// Makes one tool object; null leaves the tool out.
using ToolFactory = std::function<std::unique_ptr<core::tool::Tool>(const ToolMaterials&)>;
using ToolFactories = std::map<std::string, ToolFactory, std::less<>>;

}  // namespace zor::driver::platform_windows::state
