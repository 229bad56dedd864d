#pragma once

// The dispatcher: where a request that the request task admitted meets the
// owner's limits and the route's handler. It is the one place where the
// HTTP routes are held to the owner's limits: the screen may be used and the
// aimed application is allowed (screen routes), running commands is on and
// nothing from the person's vault is held (command routes), the path lies in
// an allowed folder (file routes). Every check takes a fresh copy of the
// limits, and no handler runs under a lock of the agent's state.
//
// Built here: the limit phase, the /app/version and /app/update answers,
// the vault routes' argument reading and answers, the /windows filter; the
// "/mcp" route goes to `mcp_handle_message` (shared/driver_bridge/mcp.h).
// The command routes run through `shared/shell.h`; /shell/exec needs the
// agent's desktop seam, and an agent without one (as over a test platform)
// answers it RuntimeError "PATH is not served yet", as it does a route
// outside the table. The vault routes and the fill work the desktop through
// the driver (shared/driver_bridge/fill.h). The screenshot, window, theme,
// restore and sync routes run through `shared/desktop.h` and
// `shared/windows.h`; the audio routes through `audio/routes.h`. The routes
// answered before the dispatch (/files/raw, /use, /use/release) answer
// RuntimeError "PATH is answered before the dispatch".

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "infra/device-agent/platform/desktop_platform.h"
#include "infra/device-agent/server/routes.h"
#include "infra/device-agent/shared/error.h"
#include "infra/device-agent/shared/limits.h"
#include "infra/device-agent/shared/request_context.h"

namespace zor::infra::device_agent::shared {
struct AgentState;
}

namespace zor::infra::device_agent::server {

using DispatchResult = std::expected<Json, shared::AgentError>;

// The dispatcher's shape: the agent, the route, the request's JSON body, the
// window the request aims at (or none) and the request's context. Tests and
// the test harness hand the router one of their own.
using RouteDispatcher =
    std::function<DispatchResult(shared::AgentState& agent, AgentRoute route, const Json& body,
                                 const std::optional<platform::WindowRecord>& window,
                                 const shared::RequestContext& context)>;

DispatchResult agent_dispatch_route(shared::AgentState& agent, AgentRoute route, const Json& body,
                                    const std::optional<platform::WindowRecord>& window,
                                    const shared::RequestContext& context);

// Keeps, in order, the entries of a window list that are objects whose "app"
// is a text the limits allow; the refusals themselves are dropped.
void keep_allowed_windows(Json& windows, const shared::OwnerLimits& limits);

// {"done": text}.
Json update_done_answer(std::string text);

// A required text member of /vault/secret: a non-text is TypeError
// "expected str, bytes or os.PathLike object, not <type>", absent or null is
// BadRequest "a secret needs NAME".
std::expected<std::string, shared::AgentError> secret_field_argument(const Json& body, std::string_view name);

// The site an address-bar text belongs to: "web:" and the https origin
// ("https://host", ":port" unless 443). White space around it is dropped; a
// text without a scheme is read as https. None for an empty or unparsable
// text, another scheme, or no host.
std::optional<std::string> site_key_of_address(std::optional<std::string_view> address);

// A callable that, holding its own handle to the agent, takes the computer
// for foreground work; the vault fill hands it on.
std::function<void()> hold_foreground_callback(std::shared_ptr<shared::AgentState> agent);

}  // namespace zor::infra::device_agent::server
