#pragma once

// Sessions for the session-tool tests: a registry on a manual clock, entries
// made the way the call entry binds them, and calls with the internal
// arguments the pipeline writes.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "driver/core/session/registry.h"

namespace zor::driver::core::session::tools_testing {

struct SessionSpec {
  std::string label;
  std::string transport = "conn-1";
  std::optional<std::string> public_label;
  bool implicit = false;
  std::optional<Duration> idle_limit;
  std::uint8_t transport_kind = transport_kind::mcp_http;
  std::uint8_t client_kind = client_kind::mcp;
};

class SessionsFixture : public ::testing::Test {
 protected:
  // A fresh active entry, started and last active now.
  void start(const SessionSpec& spec) {
    auto sessions = registry.lock();
    std::optional<std::string_view> public_label;
    if (spec.public_label) public_label = *spec.public_label;
    ASSERT_TRUE(sessions.bind_session_call(binding_code::create, spec.label, public_label, spec.transport,
                                           spec.implicit, spec.transport_kind, spec.client_kind, spec.idle_limit));
  }
  void start(std::string label, std::string transport = "conn-1") {
    start(SessionSpec{label, std::move(transport), label});
  }

  // One call in flight on the label, until the lease is dropped.
  SessionCallLease lease(std::string_view label) {
    std::optional<SessionCallLease> taken;
    {
      auto sessions = registry.lock();
      taken = sessions.lease_call(label);
    }
    EXPECT_TRUE(taken.has_value()) << label;
    return std::move(taken).value();
  }

  SessionPhase phase(std::string_view label) {
    auto sessions = registry.lock();
    const SessionEntry* entry = sessions.find(label);
    EXPECT_NE(entry, nullptr) << label;
    return entry != nullptr ? entry->phase() : SessionPhase::ended;
  }

  bool known(std::string_view label) { return registry.lock().find(label) != nullptr; }

  ManualClock clock{ManualClock::System(std::chrono::seconds(1'700'000'000))};
  SessionRegistry registry{clock};
};

// The arguments as the pipeline hands them to a session tool.
inline Json internal(Json arguments, std::optional<std::string> session_id, std::optional<std::string> transport,
                     std::optional<std::string> public_label = std::nullopt) {
  if (session_id) arguments["_session_id"] = *session_id;
  if (transport) arguments["_transport_session_id"] = *transport;
  if (public_label) arguments["_public_session_label"] = *public_label;
  return arguments;
}

}  // namespace zor::driver::core::session::tools_testing
