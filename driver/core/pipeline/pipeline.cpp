#include "driver/core/pipeline/pipeline.h"

#include <utility>
#include <variant>

#include "driver/core/authz/session_authorization.h"
#include "driver/core/pipeline/admission.h"
#include "driver/core/pipeline/consent_phase.h"
#include "driver/core/pipeline/dispatch.h"

namespace zor::driver::core::pipeline {

std::expected<contract::ToolResult, Cancelled> run_tool_call_pipeline(const DriverContext& driver,
                                                                      ToolCallRequest request,
                                                                      tool::CallContext context) {
  const CallAuthority authority = request.authority;
  const CallOptions options = request.options;
  context.authority = authority.context;
  context.authority_bound = authority.bound;
  if (authority.context) {
    context.runtime_namespace = authz::runtime_id_hex(*authority.context);
  }
  context.inherited = tool::InheritedCallContext{request.bound_session, request.transport_label, options};

  auto admitted = admit_tool_call(driver, std::move(request), context);
  if (!admitted) {
    return std::unexpected(admitted.error());
  }
  if (auto* refusal = std::get_if<contract::ToolResult>(&*admitted)) {
    return std::move(*refusal);
  }
  AdmittedCall call = std::get<AdmittedCall>(std::move(*admitted));
  context.session = call.binding;

  auto consented = run_consent_phase(driver, call, authority, options, context);
  if (!consented) {
    return std::unexpected(consented.error());  // `call` goes and takes its lease with it
  }
  if (*consented) {
    call.lease.reset();
    return std::move(**consented);
  }
  return dispatch_steps::dispatch_and_complete(driver, call, authority, context);
}

}  // namespace zor::driver::core::pipeline
