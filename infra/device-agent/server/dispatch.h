#pragma once

// The dispatcher: where a request that the request task admitted meets the
// owner's limits and the route's handler.
//
// A stand-in until the dispatcher is built: it applies no limit and has no
// handler, so every route answers RuntimeError "<path> is not served yet";
// the routes answered before the dispatch (/files/raw, /use, /use/release)
// answer RuntimeError "<path> is answered before the dispatch".

#include <expected>
#include <functional>
#include <optional>

#include "common/json.h"
#include "infra/device-agent/platform/desktop_platform.h"
#include "infra/device-agent/server/routes.h"
#include "infra/device-agent/shared/error.h"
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

}  // namespace zor::infra::device_agent::server
