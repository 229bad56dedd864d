#pragma once

// The tools a driver build registers, as one ordered list of names: for
// each tool, the step of the build that registers it, what its object
// holds, what its factory needs from the build and uses when the build has
// it, and whether it sits behind the window-target wrappers. The list's
// order is the registry's order, which the tool list shows: the desktop and
// input tools before the clipboard backend exists, the clipboard and the
// other desktop tools after it, then the browser tools, then the recording,
// session, guide and batch tools (`run_script`, the last, only while the
// script tool is enabled).
//
// Each tool's folder exports its factory (`make_<tool>_tool`); the build
// calls it only when every need its entry names is there, so the registry
// never offers a tool that cannot run.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "driver/platform-windows/state/tool_materials.h"

namespace zor::driver::platform_windows::state {

// What a tool's object holds.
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

// Something a factory takes from the build's materials.
enum class ToolNeed : std::uint8_t {
  desktop,            // the platform the tool acts on
  driver_state,       // the WindowsDriverState
  live_config,        // the driver state's live configuration record
  clipboard_backend,  // the build's clipboard backend
  health_provider,    // the Windows health-report provider
  clock,              // the build's clock
  session_registry,   // the build's session registry
  recorder,           // the trajectory recorder
  shared_cell,        // the cell the batch, replay and script tools share
  window_tools,       // the registered list_windows and get_window_state tools
  click_tool,         // the registered click tool
};
inline constexpr std::size_t kToolNeedCount = 11;
std::string_view tool_need_name(ToolNeed need);

// A set of needs.
class ToolNeeds {
 public:
  constexpr ToolNeeds() = default;
  constexpr ToolNeeds(std::initializer_list<ToolNeed> needs) {
    for (const ToolNeed need : needs) bits_ |= bit(need);
  }
  constexpr bool contains(ToolNeed need) const { return (bits_ & bit(need)) != 0; }
  constexpr bool empty() const { return bits_ == 0; }

 private:
  static constexpr std::uint16_t bit(ToolNeed need) {
    return static_cast<std::uint16_t>(1u << static_cast<unsigned>(need));
  }
  std::uint16_t bits_ = 0;
};

// Whether `materials` hold `need`.
bool has_need(const ToolMaterials& materials, ToolNeed need);

// Which step of the build registers a tool.
enum class RegistrationPhase : std::uint8_t {
  before_clipboard,     // before the clipboard backend exists
  after_clipboard,      // after it, before the browser tools
  after_browser_tools,  // after the browser tools
};

struct ToolRegistration {
  std::string_view name;
  RegistrationPhase phase = RegistrationPhase::before_clipboard;
  ToolHolds holds = ToolHolds::nothing;
  // Without any one of these the factory is not called and the tool is
  // left out.
  ToolNeeds needs;
  // Handed to the factory when the build has them; the tool runs without.
  ToolNeeds uses;
  bool decorated = false;  // behind the target check around window targeting
  MakeTool make = nullptr;
};

// The one tool a switch of the build can leave out.
inline constexpr std::string_view kRunScriptToolName = "run_script";

// Every tool the build registers, in registration order.
std::span<const ToolRegistration> tool_registration_table();

// The factory of `entry`: its tool when `materials` hold every need the
// entry names, else null.
std::unique_ptr<core::tool::Tool> make_registered_tool(const ToolRegistration& entry, const ToolMaterials& materials);

// The list's factories by tool name, each behind its entry's needs.
const ToolFactories& windows_tool_factories();

}  // namespace zor::driver::platform_windows::state
