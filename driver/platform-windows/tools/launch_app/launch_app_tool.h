#pragma once

// The Windows `launch_app` tool: starts a desktop program, a packaged
// application, a document or URLs without bringing anything to the
// foreground, finds the windows of what it started (keeping them minimised
// when asked) and reports the process and its windows.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "lib/single_flight/single_flight.h"
#include "driver/core/tool/tool.h"
#include "driver/platform-windows/launch/launch_discovery.h"
#include "driver/platform-windows/launch/launch_support.h"
#include "driver/platform-windows/launch/packaged_apps.h"
#include "driver/platform-windows/launch/standard_user_token.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::state {
struct ToolMaterials;
}  // namespace zor::driver::platform_windows::state

namespace zor::driver::platform_windows::tools::launch_app {

// The tool's local definition, built on first use and shared for the life
// of the process.
const core::tool::ToolDefinition& launch_app_definition();

// What a call stands on. Null members take the process-wide ones (the
// lookup gate, the foreground lock, the token cache, the applications-folder
// cache); `sleep` replaces the search's waits (tests).
struct LaunchAppEnv {
  platform::Platform* platform = nullptr;
  const Clock* clock = nullptr;
  std::shared_ptr<single_flight::SingleFlight> lookup_gate;
  launch::ForegroundLockState* lock_state = nullptr;
  launch::StandardUserTokenCache* token_cache = nullptr;
  launch::AppsFolderCache* apps_folder_cache = nullptr;
  std::function<bool(std::chrono::milliseconds)> sleep;
  // Held by every job a call may leave running past its end (the lookup,
  // the start, the activation and the URL job), and dropped when the job
  // ends: a test keeps its
  // desktop here and learns when the last job is done.
  std::shared_ptr<const void> keep_alive;
};

// The additional arguments as one text: joined with single spaces, an
// element holding white space and no double quote written quoted by the
// Windows command-line rules (backslashes before the closing quote
// doubled); every other element unchanged.
std::string join_additional_arguments(const std::vector<std::string>& arguments);

// Whether the text carries a Chromium remote-debugging switch in any
// spelling: "remote-debugging-port" or "remote-debugging-pipe" anywhere,
// ASCII case ignored (so one dash and a slash are caught too).
bool carries_remote_debugging_switch(std::string_view text);

// A text as a quoted literal: between double quotes, `"` and `\` escaped,
// control characters as escapes.
std::string quoted_literal(std::string_view text);

contract::ToolResult launch_app_run(const LaunchAppEnv& env, const core::tool::CallContext& context,
                                    const Json& arguments);

class LaunchAppTool final : public core::tool::Tool {
 public:
  explicit LaunchAppTool(LaunchAppEnv env) : env_(std::move(env)) {}

  const core::tool::ToolDefinition& definition() const override { return launch_app_definition(); }
  contract::ToolResult call(const core::tool::CallContext& context, Json arguments) const override {
    return launch_app_run(env_, context, arguments);
  }

 private:
  LaunchAppEnv env_;
};

// The build's factory (it needs the desktop). The launch holds nothing of the
// driver's state; its gates, the foreground lock and the token are the process-
// wide ones.
std::unique_ptr<core::tool::Tool> make_launch_app_tool(const state::ToolMaterials& materials);

}  // namespace zor::driver::platform_windows::tools::launch_app
