#include "driver/core/authz/session_queries.h"

#include <gtest/gtest.h>

#include "driver/core/session/admission.h"

namespace zor::driver::core::authz {
namespace {

using session::SessionEntry;

// What a label holds before it is classified.
struct Holds {
  enum class Kind { nothing, live, ending, ended } kind = Kind::nothing;
  std::string owner;  // live or ending; ended (empty: a tombstone without owner)
  std::uint8_t transport_kind = session::transport_kind::daemon;
  std::uint8_t end_kind = session::end_kind::requested;
};

SessionEntry entry_for(const Holds& holds) {
  if (holds.kind == Holds::Kind::ended) {
    session::EndedSession ended;
    if (!holds.owner.empty()) {
      ended.owner = holds.owner;
    }
    ended.end_kind = holds.end_kind;
    return SessionEntry{ended};
  }
  session::LiveSession live;
  live.owner = holds.owner;
  live.transport_kind = holds.transport_kind;
  if (holds.kind == Holds::Kind::ending) {
    live.ending = session::EndRequest{0, true};
  }
  return SessionEntry{live};
}

BindingClass ok(std::uint8_t code) { return {false, code}; }
BindingClass no(std::uint8_t code) { return {true, code}; }

TEST(ClassifySessionBinding, Table) {
  using K = Holds::Kind;
  using namespace session::end_kind;
  struct Case {
    const char* name;
    Holds holds;
    std::vector<std::string> retired;
    std::string label;
    std::string transport;
    bool explicit_start;
    BindingClass expected;
  };
  const Case cases[] = {
      // 1: the empty label and "default" are never bound.
      {"1 empty label", {}, {}, "", "t", true, no(4)},
      {"1 default, even live for this transport", {K::live, "t"}, {}, "default", "t", false, no(4)},
      // 2: a retired transport reaches only its own label.
      {"2 retired transport, other label", {}, {"t"}, "s", "t", false, no(8)},
      {"2 retired transport, its own label", {}, {"t"}, "t", "t", false, ok(0)},
      // 3 to 7: no entry, or a live one.
      {"3 no entry", {}, {}, "s", "t", false, ok(0)},
      {"4 live, own transport", {K::live, "t"}, {}, "s", "t", false, ok(1)},
      {"5 live, other transport", {K::live, "u", session::transport_kind::mcp_stdio}, {}, "s", "t", true, no(2)},
      {"6 ending, own transport", {K::ending, "t"}, {}, "s", "t", true, no(7)},
      {"7 ending, other transport", {K::ending, "u", session::transport_kind::cli}, {}, "s", "t", false, no(0)},
      // 8: a tombstone without owner.
      {"8 explicit start, label is the transport", {K::ended, ""}, {}, "t", "t", true, ok(2)},
      {"8 explicit start, other label", {K::ended, ""}, {}, "s", "t", true, no(4)},
      {"8 no explicit start", {K::ended, ""}, {}, "t", "t", false, no(4)},
      // 9: a tombstone with owner, explicit start.
      {"9 owner is this transport", {K::ended, "t", 0, requested}, {}, "s", "t", true, ok(2)},
      {"9 owner retired", {K::ended, "x", 0, requested}, {"x"}, "s", "t", true, ok(2)},
      {"9 owner retired and equal to the label", {K::ended, "s", 0, requested}, {"s"}, "s", "t", true, ok(2)},
      {"9 owner another live transport", {K::ended, "x", 0, idle}, {}, "s", "t", true, no(4)},
      // 10: a tombstone with owner, no explicit start.
      {"10 own, idle expiry", {K::ended, "t", 0, idle}, {}, "s", "t", false, ok(2)},
      {"10 own, ended on request", {K::ended, "t", 0, requested}, {}, "s", "t", false, no(4)},
      {"10 own, ended without request", {K::ended, "t", 0, unrequested}, {}, "s", "t", false, no(4)},
      {"10 owner retired, idle expiry", {K::ended, "x", 0, idle}, {"x"}, "s", "t", false, ok(2)},
      {"10 owner retired, ended without request", {K::ended, "x", 0, unrequested}, {"x"}, "s", "t", false, ok(2)},
      {"10 owner retired, ended on request", {K::ended, "x", 0, requested}, {"x"}, "s", "t", false, no(4)},
      {"10 owner another transport, idle expiry", {K::ended, "x", 0, idle}, {}, "s", "t", false, no(4)},
  };
  for (const auto& c : cases) {
    ManualClock clock;
    session::SessionRegistry registry(clock);
    auto sessions = registry.lock();
    if (c.holds.kind != K::nothing) {
      sessions.put_session_entry(c.label, entry_for(c.holds));
    }
    for (const auto& transport : c.retired) {
      sessions.retired_transports().emplace(transport, clock.now());
    }
    EXPECT_EQ(classify_session_binding(sessions, c.label, c.transport, c.explicit_start), c.expected) << c.name;
  }
}

TEST(EndedSessionHasRecord, OnlyAnEndedEntryWithPendingCleanup) {
  ManualClock clock;
  session::SessionRegistry registry(clock);
  auto sessions = registry.lock();
  EXPECT_FALSE(ended_session_has_record(sessions, "s"));  // empty registry
  sessions.put_session_entry("live", entry_for({Holds::Kind::live, "t"}));
  sessions.put_session_entry("ending", entry_for({Holds::Kind::ending, "t"}));
  sessions.put_session_entry("clean", entry_for({Holds::Kind::ended, "t"}));
  session::EndedSession pending;
  pending.owner = "t";
  pending.cleanup = session::SessionCleanupState{};
  sessions.put_session_entry("pending", SessionEntry{pending});
  EXPECT_FALSE(ended_session_has_record(sessions, "s"));
  EXPECT_FALSE(ended_session_has_record(sessions, "live"));
  EXPECT_FALSE(ended_session_has_record(sessions, "ending"));
  EXPECT_FALSE(ended_session_has_record(sessions, "clean"));
  EXPECT_TRUE(ended_session_has_record(sessions, "pending"));
}

TEST(SessionConsentState, FollowsTheSessionAndItsGeneration) {
  ManualClock clock;
  session::SessionRegistry registry(clock);
  auto bind = [&](bool explicit_start) {
    session::SessionLeaseRequest request;
    request.label = "s";
    request.public_label = "s";
    request.transport_id = "t";
    request.explicit_start = explicit_start;
    return session::acquire_session_lease(registry, request);
  };
  EXPECT_EQ(session_consent_state(registry, "s"), (SessionConsentState{0, std::nullopt}));

  auto lease = bind(false);
  ASSERT_TRUE(lease.has_value());
  const std::uint64_t first = registry.lock().find_live("s")->generation;
  EXPECT_EQ(session_consent_state(registry, "s"), (SessionConsentState{1, first}));

  EXPECT_FALSE(registry.finish_session_end("s", 0, true, std::nullopt, std::nullopt));  // waits for the call
  EXPECT_EQ(session_consent_state(registry, "s"), (SessionConsentState{2, first}));
  lease->release();
  EXPECT_EQ(session_consent_state(registry, "s"), (SessionConsentState{3, first}));

  auto again = bind(true);  // start_session registers the label again
  ASSERT_TRUE(again.has_value());
  const auto renewed = session_consent_state(registry, "s");
  EXPECT_EQ(renewed.state, 1);
  ASSERT_TRUE(renewed.generation.has_value());
  EXPECT_GT(*renewed.generation, first);
  again->release();
}

}  // namespace
}  // namespace zor::driver::core::authz
