#include "infra/device-agent/server/dispatch.h"

#include <string>

namespace zor::infra::device_agent::server {

DispatchResult agent_dispatch_route(shared::AgentState&, AgentRoute route, const Json&,
                                    const std::optional<platform::WindowRecord>&, const shared::RequestContext&) {
  const std::string path(agent_route_path(route));
  if (route == routes::files_raw || route == routes::use || route == routes::use_release) {
    return std::unexpected(shared::AgentError::py("RuntimeError", path + " is answered before the dispatch"));
  }
  return std::unexpected(shared::AgentError::py("RuntimeError", path + " is not served yet"));
}

}  // namespace zor::infra::device_agent::server
