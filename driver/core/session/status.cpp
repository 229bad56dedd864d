#include "driver/core/session/status.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace zor::driver::core::session {
namespace {

Duration since(Clock::Steady now, Clock::Steady then) {
  return now > then ? std::chrono::duration_cast<Duration>(now - then) : Duration::zero();
}

std::uint64_t whole_seconds(Duration span) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(span).count());
}

// Providers run with no registry lock held: one that takes the registry's
// lock, or ends a session, would deadlock under it.
void assert_no_registry_lock() {
#ifndef NDEBUG
  // Not assert(): it names this file by the path its unity batch includes it
  // with, the checkout's own, which would tie the batch's cache entry to the
  // checkout's folder.
  if (RegistryMutex::held_by_this_thread() != 0) {
    std::fputs("session status providers are asked outside the registry lock\n", stderr);
    std::abort();
  }
#endif
}

}  // namespace

SessionStatus session_status_from_entry(std::string_view label, const LiveSession& entry, const Clock& clock) {
  SessionStatus status;
  status.label = std::string(label);
  status.owner = entry.owner;
  status.public_label = entry.public_label;
  status.idle = since(clock.now(), entry.last_activity);
  status.age = since(clock.now(), entry.bound_at);
  status.idle_limit = entry.idle_limit.value_or(kDefaultSessionIdleLimit);
  if (status.idle_limit < Duration::zero()) {
    status.idle_limit = Duration::zero();
  }
  status.expires_in = status.idle < status.idle_limit ? status.idle_limit - status.idle : Duration::zero();
  status.implicit = entry.implicit;
  status.ending = entry.ending.has_value();
  status.client_kind = entry.client_kind;
  status.transport_kind = entry.transport_kind;
  return status;
}

bool session_cursor_visible(SessionRegistry& registry, std::string_view label) {
  assert_no_registry_lock();
  for (const auto& provider : registry.cursor_visibility_providers()) {
    const CursorSessionStatus reported = (*provider)(label);
    if (reported.status && reported.status->visible) {
      return true;
    }
  }
  return false;
}

bool session_recording_active(SessionRegistry& registry, std::string_view label) {
  assert_no_registry_lock();
  for (const auto& provider : registry.recording_activity_providers()) {
    if ((*provider)(label)) {
      return true;
    }
  }
  return false;
}

contract::outputs::SessionOutput session_output_from_status(SessionRegistry& registry, SessionStatus status) {
  using namespace contract::outputs;
  SessionOutput output;
  output.cursor_visible = session_cursor_visible(registry, status.label);
  output.recording_active = session_recording_active(registry, status.label);
  output.session = std::move(status.public_label);
  output.implicit = status.implicit;
  output.state = status.ending ? SessionLifecycleState::ending : SessionLifecycleState::active;
  output.client_kind = status.client_kind <= client_kind::typescript_sdk
                           ? static_cast<SessionClientKindOutput>(status.client_kind)
                           : SessionClientKindOutput::direct;
  output.transport = status.transport_kind <= transport_kind::mcp_http
                         ? static_cast<SessionTransportOutput>(status.transport_kind)
                         : SessionTransportOutput::daemon;
  output.idle_seconds = whole_seconds(status.idle);
  output.expires_in_seconds = whole_seconds(status.expires_in);
  return output;
}

Json write_session_output_json(const contract::outputs::SessionOutput& output) {
  return contract::outputs::to_json(output);
}

}  // namespace zor::driver::core::session
