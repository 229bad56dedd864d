#pragma once

// The order in which a driver build registers its tools, as data: each row's
// number, tool name, what the tool object holds and whether it sits behind
// the window-target wrappers. Rows 1 to 19 come before the clipboard
// context exists, rows 20 to 37 after it, then the browser tools, then rows
// 38 to 49 (`run_script`, the last, only while the script tool is enabled).
//
// A row is registered only when a factory for its tool exists: the module
// that builds a tool adds its factory to `windows_tool_factories`, so the
// registry never offers a tool that cannot run.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "driver/core/daemon/health.h"
#include "driver/core/recording/recorder.h"
#include "driver/core/session/registry.h"
#include "driver/core/tool/registry.h"
#include "driver/core/clipboard/backend.h"
#include "driver/platform-windows/state/driver_state.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::state {

// What a row's tool object holds.
enum class ToolHolds : std::uint8_t {
  nothing,
  driver_state,          // a reference to the WindowsDriverState
  verification_backend,  // the registered list_windows and get_window_state objects
  clipboard_backend,     // the build's clipboard backend
  health_provider,       // the Windows health-report provider (stateless)
  page_backend,          // the Windows page backend (stateless)
  recorder,              // the trajectory recorder
  shared_cell,           // the cell the batch and script tools share
};
std::string_view tool_holds_name(ToolHolds holds);

// Which step of the build registers a row.
enum class RegistrationPhase : std::uint8_t {
  before_clipboard,  // rows 1 to 19
  after_clipboard,   // rows 20 to 37, before the browser tools
  last,              // rows 38 to 49, after the browser tools
};

struct RegistrationRow {
  std::uint8_t row = 0;
  std::string_view name;
  ToolHolds holds = ToolHolds::nothing;
  bool decorated = false;  // behind the target check around window targeting

  RegistrationPhase phase() const {
    return row <= 19 ? RegistrationPhase::before_clipboard
                     : (row <= 37 ? RegistrationPhase::after_clipboard : RegistrationPhase::last);
  }
};

inline constexpr std::uint8_t kRunScriptRow = 49;

// The 49 rows, in registration order.
std::span<const RegistrationRow> tool_registration_table();

// What a factory makes its tool object from.
struct ToolMaterials {
  std::shared_ptr<WindowsDriverState> state;
  // Null before the clipboard step (rows 1 to 19).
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

// Makes one row's tool object; null skips the row.
using ToolFactory = std::function<std::unique_ptr<core::tool::Tool>(const ToolMaterials&)>;
using ToolFactories = std::map<std::string, ToolFactory, std::less<>>;

// The factories of the tools built so far, by tool name.
const ToolFactories& windows_tool_factories();

}  // namespace zor::driver::platform_windows::state
