#pragma once

// The driver's tools as the device agent offers them on "/mcp": the tool
// list without the tools the agent does not serve, with one description
// rewritten and the agent's own page tool added; and the tool call, checked
// against what the person allows (the lock screen, the target window, the
// allowed applications, the vault's placeholder and picture rules) before it
// goes to the page layer or through the driver bridge.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "infra/device-agent/platform/desktop_platform.h"
#include "infra/device-agent/shared/error.h"
#include "infra/device-agent/shared/limits.h"
#include "infra/device-agent/shared/vault_state.h"
#include "infra/device-agent/shared/driver_bridge/bridge.h"

namespace zor::infra::device_agent::shared {

// The description get_window_state's "include_screenshot" is listed with.
inline constexpr std::string_view kIncludeScreenshotDescription =
    "Default false: true returns a screenshot of the window beside its tree. Ask for one only when the tree can't "
    "say what you need (a picture, a canvas, how it looks): each one makes your next step slower.";

// Nothing, or for a driver tool the agent neither lists nor calls (its
// record's `device_agent`), BadRequest "<name> isn't served here: <reason>".
// Exact names.
std::expected<void, AgentError> withheld_tool_refusal(std::string_view name);

// The driver's tool list as the agent shows it (the list, not wrapped in
// {"tools": ...}). A list text that is not JSON is ZorDriver "zor's
// tools/list: <reader's error>".
std::expected<Json, AgentError> mcp_tools_list(DriverBridge& bridge);
// The same from the driver's list text.
std::expected<Json, AgentError> mcp_tools_from_listing(std::string_view text);

// The tools/list result ({"tools": the list}) as the answer's json.dumps
// text, kept on the bridge while the driver gives the same list text: byte
// for byte py_json_dumps(mcp_tools_list_result(mcp_tools_list(bridge))).
std::expected<std::shared_ptr<const std::string>, AgentError> mcp_tools_list_result_bytes(DriverBridge& bridge);

// The tool's read-only hint from the first successful tool list, kept on the
// bridge: true, false, or none for a name the list does not hold. A failing
// list is the answer and nothing is kept.
std::expected<std::optional<bool>, AgentError> bridge_read_only_hint(DriverBridge& bridge, std::string_view tool);

// The window a call aims at from its "pid" and "window_id", or, when it has
// neither, from those of a window `target` ({"kind": "window", ...}): none
// when it names neither; with a window id the first listed window with that id,
// else the first of that pid; NotFound "no window N is open now;
// list_windows says which are" ("of pid P" without a window id).
std::expected<std::optional<platform::WindowRecord>, AgentError> resolve_window_by_pid(
    platform::DesktopPlatform& platform, const Json& target);

// What one tools/call works with.
struct McpCallHost {
  platform::DesktopPlatform& platform;
  // The owner's limits, a snapshot taken for this call.
  const OwnerLimits& limits;
  // The vault state behind its lock, and the clock its holds are timed on
  // (its wall time makes one-time codes).
  AgentVault& vault;
  const Clock& clock;
  // The driver bridge (the process's unless a test hands its own).
  std::function<std::expected<std::shared_ptr<DriverBridge>, AgentError>()> bridge = driver_bridge_get;
};

// Runs one tools/call: the gates in their order, then the page layer or the
// driver, then the result's shaping. Every refusal is the error. The
// arguments are copied once, for the page layer or the driver, after the
// gates before them.
std::expected<Json, AgentError> mcp_tools_call(const McpCallHost& host, std::string_view name,
                                               const Json& arguments);

// A refusal as a tool result: {"content": [{"type": "text", "text": T}],
// "isError": true, "structuredContent": {"code": "refused_by_host",
// "reason": T}} with T the error's text.
Json mcp_error_tool_result(const AgentError& error);

}  // namespace zor::infra::device_agent::shared
