#pragma once

// A call as connection "conn-1" sends it, under an authority whose
// authorization the caller's clock ends 100 seconds from now.

#include <chrono>
#include <memory>
#include <string>

#include "common/clock.h"
#include "driver/core/authz/session_authorization.h"
#include "driver/core/pipeline/call_state.h"

namespace zor::driver::core::pipeline::request_testing {

inline ToolCallRequest authorized_request(const Clock& clock,
                                          const std::shared_ptr<authz::SessionAuthorizationContext>& context,
                                          std::string name, Json arguments) {
  authz::SessionAuthorizationLimits limits;
  limits.deadline = clock.now() + std::chrono::seconds(100);
  context->authorization = std::make_shared<authz::SessionAuthorization>(clock, limits);
  ToolCallRequest out;
  out.tool_name = std::move(name);
  out.arguments = std::move(arguments);
  out.authority = CallAuthority{context, true};
  out.transport_label = "conn-1";
  return out;
}

}  // namespace zor::driver::core::pipeline::request_testing
