#include "infra/device-agent/server/raw_file.h"

#include "infra/device-agent/shared/error.h"

namespace zor::infra::device_agent::server {

void serve_raw_file(const std::shared_ptr<RequestExchange>& exchange, const std::shared_ptr<shared::AgentState>&,
                    std::string_view) {
  exchange->respond(
      shared::agent_error_response(shared::AgentError::py("RuntimeError", "/files/raw is not served yet")));
}

}  // namespace zor::infra::device_agent::server
