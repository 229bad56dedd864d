#pragma once

// The configuration tools (both hold the driver state).
//
// `set_config` writes settings into the driver's configuration file
// ("~/.zor-driver/config.json", `cursor::driver_config_path`) and applies
// them to the running driver at once: the saved cursor motion defaults, the
// cursor badge, float, rotation and halo, the saved `get_window_state`
// defaults, the deprecated capture mode, the screenshot limit and the
// fast-path mode (which is never saved). `get_config` reports the effective
// configuration, the built-in values wherever nothing is saved.
//
// The run of `set_config` goes group by group, in a fixed order, and stops
// at the first failure; groups handled before it stay written and live.
// Every group is one read-modify-write of the whole file through
// `home::update_driver_config` (its writers' lock across it, a file that
// cannot be read as an object is refused and left as it was, the text
// replaced atomically), which only shapes the document: members keep their
// places, an emptied "cursor", "cursor" → "motion" or "get_window_state"
// object is removed. A live value changes only after its write succeeded.
//
// Locks (`state::LiveDriverConfig`): the motion keys, written first, under
// the motion writers' mutex; then the run lock, exclusive to the answer;
// `get_config` holds it shared. Under either the file's writers' lock and
// the cursor registry's are taken briefly, in that order.
//
// The process-wide values the tools change are reached through the
// environment below, so tests bring their own home folder and switches;
// the saved `get_window_state` defaults are the window-state module's
// process-wide values.

#include <functional>
#include <memory>
#include <string_view>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/hints/fast_path.h"
#include "driver/core/home/environment.h"
#include "driver/core/tool/tool.h"
#include "driver/cursor/appearance.h"
#include "driver/platform-windows/state/driver_state.h"

namespace zor::driver::platform_windows::state {
struct ToolMaterials;
}  // namespace zor::driver::platform_windows::state

namespace zor::driver::platform_windows::tools::config {

inline constexpr std::string_view kSetConfigName = "set_config";
inline constexpr std::string_view kGetConfigName = "get_config";

// The published definitions, built on first use.
const core::tool::ToolDefinition& set_config_definition();
const core::tool::ToolDefinition& get_config_definition();

struct ConfigToolsEnv {
  // Its `live_config` and cursor registry; both required.
  std::shared_ptr<const state::WindowsDriverState> state;
  // Where HOME and USERPROFILE are read (null: the process environment),
  // at every call, and ZOR_DRIVER_FAST_PATH on the first read of the mode.
  const core::home::Environment* environment = nullptr;
  // Null: the process's own.
  cursor::CursorAppearance* appearance = nullptr;
  core::hints::FastPathSwitch* fast_path = nullptr;
  // Whether a session's agent cursor is on; null: the overlay's own read
  // (false while the overlay runs no state, as in this client).
  std::function<bool(std::string_view)> cursor_enabled;
};

// The configuration object both tools answer, members in their order:
// "schema_version", "version", "source_sha", "platform", "capture_mode",
// "max_image_dimension", then what each run adds.
contract::ToolResult set_config_run(const ConfigToolsEnv& env, const Json& arguments);
contract::ToolResult get_config_run(const ConfigToolsEnv& env, const Json& arguments);

class SetConfigTool final : public core::tool::Tool {
 public:
  explicit SetConfigTool(ConfigToolsEnv env) : env_(std::move(env)) {}

  const core::tool::ToolDefinition& definition() const override { return set_config_definition(); }
  contract::ToolResult call(const core::tool::CallContext&, Json arguments) const override {
    return set_config_run(env_, arguments);
  }

 private:
  ConfigToolsEnv env_;
};

class GetConfigTool final : public core::tool::Tool {
 public:
  explicit GetConfigTool(ConfigToolsEnv env) : env_(std::move(env)) {}

  const core::tool::ToolDefinition& definition() const override { return get_config_definition(); }
  contract::ToolResult call(const core::tool::CallContext&, Json arguments) const override {
    return get_config_run(env_, arguments);
  }

 private:
  ConfigToolsEnv env_;
};

// The build's factories (each needs the driver state's live configuration): the
// tools hold the driver state (its capture settings, their run lock and the
// cursor registry).
std::unique_ptr<core::tool::Tool> make_get_config_tool(const state::ToolMaterials& materials);
std::unique_ptr<core::tool::Tool> make_set_config_tool(const state::ToolMaterials& materials);

}  // namespace zor::driver::platform_windows::tools::config
