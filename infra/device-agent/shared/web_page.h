#pragma once

// What the device agent's tool call and request task ask of the page
// layer's side: whether a driver tool only reads, the page tool itself, a
// vault placeholder typed through a driver tool, and whether something from
// the person's vault is on the screen.

#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "infra/device-agent/platform/desktop_platform.h"
#include "infra/device-agent/shared/error.h"
#include "infra/device-agent/shared/limits.h"
#include "infra/device-agent/shared/vault_state.h"
#include "infra/page/args.h"
#include "infra/page/browsers.h"
#include "infra/page/runtime.h"

namespace zor::infra::device_agent::shared {

struct AgentState;
class DriverBridge;

// The tool's read-only hint from the driver's tool list: true, false, or
// none when the list does not hold the name; or the failure of getting the
// bridge or fetching the list.
std::expected<std::optional<bool>, AgentError> tool_read_only_hint(AgentState& agent, std::string_view tool);

// Whether the tool list offers the page tool (it does; the tool list's tests
// read the same switch).
inline constexpr bool kWebPageToolBuilt = true;

// The agent's own "web_page" tool: the "browser" and "session" keys taken
// out, the arguments read, the screen check, the picture and placeholder
// rules, the tab (or, for a goto without one, the chosen browser), the
// owner's applications by the browser's display name, the browser's link,
// then the page call or the fill from the vault. `clock` times the vault's
// holds; the page's own waits run on the system clock. The vault lock is
// held for the short checks and notes only, never across a page call.
std::expected<Json, AgentError> web_page_tool(platform::DesktopPlatform& platform, const OwnerLimits& limits,
                                              AgentVault& vault, const Clock& clock, Json arguments);

// A fill whose value holds placeholders: every name must be held, the value
// is resolved under the vault lock, typed by the page call with the lock let
// go, and the typing noted (or, when the page call failed, the placeholders
// released). "that has no placeholder" when the value holds none.
std::expected<Json, AgentError> web_page_fill_from_vault(AgentVault& vault, const Clock& clock,
                                                         page::PageState& state,
                                                         const std::shared_ptr<page::BrowserLink>& link,
                                                         const page::BrowserEntry& row,
                                                         const std::optional<std::string>& target_id,
                                                         page::GwWebPage call, const page::PageWait& wait);

// A driver tool call whose argument `key` ("value" or "text") holds a
// placeholder: the tool must be one of the three typing tools, name its
// field by "element_token" and its window (`target`, from pid and
// window_id), in that order. The window is noted as a typed surface (it
// stays one even when the fill is then refused), the placeholders are
// resolved under the vault lock at `clock`'s time, and the driver types the
// resolved text with the lock let go; afterwards the typing is noted, or,
// when the driver failed, the placeholders are released. The resolved text
// is in a wiped buffer until it goes into the arguments the driver is sent
// (the driver's own copies of them are the driver's).
std::expected<Json, AgentError> tool_call_fill_from_vault(DriverBridge& bridge, AgentVault& vault, const Clock& clock,
                                                          std::string_view tool, const Json& arguments,
                                                          std::string_view key,
                                                          const std::optional<platform::WindowRecord>& target);

// Whether something from the vault is on the screen: some typed surface is
// left after expired holdings went.
bool vault_on_screen(AgentVault& vault, const Clock& clock);

// Whether the text shows a held value (masking it would change it); an empty
// text never does. The screen cover tests texts with it.
bool vault_text_shows_value(AgentVault& vault, std::string_view text);

}  // namespace zor::infra::device_agent::shared
