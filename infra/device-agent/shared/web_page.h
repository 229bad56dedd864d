#pragma once

// What the device agent's tool call and request task ask of the page
// layer's side: whether a driver tool only reads, the page tool itself, a
// vault placeholder typed through a driver tool, and whether something from
// the person's vault is on the screen.
//
// STAND-INs until the page tool and the vault state are built:
//  - `web_page_tool` refuses every call with NotImplementedError "web_page
//    is not built yet";
//  - `vault_placeholder_tool_call` makes the placeholder path's refusals of
//    the tool, the window and the element token; past them it refuses the
//    first placeholder as not held ("there is no {{name}} here; the person
//    has not given one"), since no vault state holds placeholder secrets
//    yet, so nothing is ever typed;
//  - `vault_secret_on_screen` answers whether any vault item is held.

#include <expected>
#include <optional>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "infra/device-agent/platform/desktop_platform.h"
#include "infra/device-agent/shared/error.h"
#include "infra/device-agent/shared/limits.h"
#include "infra/device-agent/shared/vault.h"

namespace zor::infra::device_agent::shared {

struct AgentState;
class DriverBridge;

// The tool's read-only hint from the driver's tool list: true, false, or
// none when the list does not hold the name; or the failure of getting the
// bridge or fetching the list.
std::expected<std::optional<bool>, AgentError> tool_read_only_hint(AgentState& agent, std::string_view tool);

// Whether the page tool does its job yet; the tool list offers it only then.
inline constexpr bool kWebPageToolBuilt = false;

// The agent's own "web_page" tool.
std::expected<Json, AgentError> web_page_tool(platform::DesktopPlatform& platform, const OwnerLimits& limits,
                                              VaultHold& vault, Json arguments);

// A call whose `member` ("value" or "text") holds a placeholder.
std::expected<Json, AgentError> vault_placeholder_tool_call(DriverBridge& bridge, VaultHold& vault,
                                                            std::string_view tool, const Json& arguments,
                                                            std::string_view member,
                                                            const std::optional<platform::WindowRecord>& target);

// Prunes the expired holds, then whether some vault item is still held.
bool vault_secret_on_screen(VaultHold& vault, Clock::Steady now);

}  // namespace zor::infra::device_agent::shared
