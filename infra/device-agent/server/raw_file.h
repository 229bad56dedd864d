#pragma once

// GET /files/raw: the bytes of one file of the person's home folder, whole
// or one byte range, served by the router itself.
//
// A stand-in until the raw-file route is built: it answers RuntimeError
// "/files/raw is not served yet" without touching any file.

#include <memory>
#include <string_view>

#include "infra/device-agent/server/router.h"

namespace zor::infra::device_agent::shared {
struct AgentState;
}

namespace zor::infra::device_agent::server {

// Answers the request through the exchange; `query` is the target after its
// first "?".
void serve_raw_file(const std::shared_ptr<RequestExchange>& exchange, const std::shared_ptr<shared::AgentState>& agent,
                    std::string_view query);

}  // namespace zor::infra::device_agent::server
