#include "driver/core/protocol/initialize.h"

#include <string_view>

#include "driver/core/script/settings.h"

namespace zor::driver::core::protocol {
namespace {

constexpr std::string_view kProtocolVersion = "2025-06-18";
constexpr std::string_view kServerName = "zor-driver";
constexpr std::string_view kServerVersion = "0.73.1";
constexpr std::string_view kSkillsExtension = "io.modelcontextprotocol/skills";

// The platform values of this (Windows) build.
constexpr std::string_view kAccessibilityTechnology = "UIA";
constexpr std::string_view kRunScriptSentence = " Loops, branches or retries: one `run_script` call.";
constexpr std::string_view kAfterSessions = "";
constexpr std::string_view kPlatformGuides =
    ", WINDOWS.md (UIA tree, UWP/ApplicationFrameHost hosting, Session 0 isolation)";

// The template, cut at its four insertions.
constexpr std::string_view kBeforeAccessibility =
    "zor-driver: background GUI automation. No shell: for non-GUI outcomes use an app API/SDK, CLI or filesystem "
    "and read the result back there.\n"
    "\n"
    "1. `list_windows({app:\"Name\"})` or `launch_app` for `pid` and `window_id`.\n"
    "2. Read narrowly: `get_window_state` with `query:\"Save\"`. Re-read with `since:\"latest\"`.\n"
    "3. Act by `element_token` (";
constexpr std::string_view kBeforeRunScript =
    "): row `[N]` is `<snapshot_id>:N`. Pixels only for surfaces missing from the tree.\n"
    "4. Act through `run_steps({steps:[{tool,args}],observe:{}})`, even for one step, batching actions: stops at "
    "the first failure, returns what changed.";
constexpr std::string_view kBeforeAfterSessions =
    "\n"
    "5. Verify at checkpoints, not after every action: `verify_state(pid, window_id, expect)`. `unknown` and "
    "`effect:\"unverifiable\"` are not success. After a dialog interrupts an action, check it happened; redo if "
    "not.\n"
    "\n"
    "Use the narrowest semantic route first: `set_window_frame` plus `list_windows` for geometry, typed browser "
    "tools for pages. Stay in the background; `delivery_mode:\"foreground\"` only if refused/unverifiable.\n"
    "\n"
    "Chrome/Edge/Brave page: `get_browser_state({pid, window_id})`, its `detail.next_call` (`browser_prepare`) if "
    "refused, then `browser_click`/`browser_type`/`browser_pointer` (hover, drag); never desktop pointer tools.\n"
    "\n"
    "`start_session` is optional; repeat a short `session` label on every call that accepts it.";
constexpr std::string_view kBeforePlatformGuides =
    "\n"
    "\n"
    "Guides: `get_guide({topic})` (drag, browser, permissions, batching, menus), `skill://zor-driver/SKILL.md`";
constexpr std::string_view kEnd = ".";

}  // namespace

std::string mcp_instructions(bool run_script_offered) {
  std::string text;
  text.reserve(2048);
  text.append(kBeforeAccessibility);
  text.append(kAccessibilityTechnology);
  text.append(kBeforeRunScript);
  if (run_script_offered) {
    text.append(kRunScriptSentence);
  }
  text.append(kBeforeAfterSessions);
  text.append(kAfterSessions);
  text.append(kBeforePlatformGuides);
  text.append(kPlatformGuides);
  text.append(kEnd);
  return text;
}

Json mcp_initialize_result(const home::Environment& environment, bool run_script_built) {
  Json capabilities = Json::object();
  capabilities["tools"] = Json::object();
  capabilities["resources"] = Json::object();
  Json extensions = Json::object();
  extensions[std::string(kSkillsExtension)] = Json::object();
  capabilities["extensions"] = std::move(extensions);
  Json server = Json::object();
  server["name"] = kServerName;
  server["version"] = kServerVersion;

  // The switches are asked only about a tool this build can run; the
  // reason, when there is one, is not shown here.
  const bool run_script_offered = run_script_built && !script::load_run_script_settings(environment);

  Json result = Json::object();
  result["protocolVersion"] = kProtocolVersion;
  result["capabilities"] = std::move(capabilities);
  result["serverInfo"] = std::move(server);
  result["instructions"] = mcp_instructions(run_script_offered);
  return result;
}

Json mcp_initialize_result() {
  return mcp_initialize_result(home::process_environment(), script::run_script_tool_built());
}

}  // namespace zor::driver::core::protocol
