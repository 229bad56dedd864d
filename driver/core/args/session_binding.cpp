#include "driver/core/args/session_binding.h"

#include "driver/core/authz/session_queries.h"

namespace zor::driver::core::args {

std::pair<std::uint8_t, std::uint8_t> transport_kind_of_session_id(std::string_view id) {
  using namespace session;
  if (id.find(":http-") != std::string_view::npos) {
    return {transport_kind::mcp_http, client_kind::mcp};
  }
  if (id.find(":mcp-") != std::string_view::npos) {
    return {transport_kind::mcp_stdio, client_kind::mcp};
  }
  if (id.find(":cli-") != std::string_view::npos) {
    return {transport_kind::cli, client_kind::cli};
  }
  return {transport_kind::daemon, client_kind::direct};
}

namespace stand_in {

std::expected<session::SessionCallLease, std::uint8_t> bind_call_to_session(session::SessionRegistry& registry,
                                                                            const BindRequest& request) {
  {
    auto sessions = registry.lock();
    auto first =
        authz::classify_session_binding(sessions, request.label, request.transport_id, request.explicit_start);
    if (first.refused) {
      return std::unexpected(first.code);
    }
    if (first.code == session::binding_code::revive) {
      sessions.unlock();
      if (!registry.run_session_cleanup_hooks(request.label).cleanup_complete) {
        return std::unexpected(kCleanupIncomplete);
      }
    }
  }
  std::uint8_t code = 0;
  std::optional<session::SessionCallLease> lease;
  {
    auto sessions = registry.lock();
    auto second =
        authz::classify_session_binding(sessions, request.label, request.transport_id, request.explicit_start);
    if (second.refused) {
      return std::unexpected(second.code);
    }
    code = second.code;
    if (code == session::binding_code::revive &&
        authz::ended_session_has_record(sessions, request.label)) {
      return std::unexpected(kCleanupIncomplete);
    }
    auto bound = sessions.bind_session_call(code, request.label, request.public_label, request.transport_id,
                                            !request.public_label.has_value(), request.transport_kind,
                                            request.client_kind, request.idle_limit);
    if (!bound) {
      return std::unexpected(std::uint8_t{4});
    }
    lease = sessions.lease_call(request.label);
    sessions.unlock();
  }
  if (code == session::binding_code::revive) {
    registry.notify_session_start_hooks(request.label, request.transport_id);
  }
  return std::move(*lease);
}

}  // namespace stand_in
}  // namespace zor::driver::core::args
