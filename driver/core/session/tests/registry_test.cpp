#include "driver/core/session/registry.h"

#include <gtest/gtest.h>

#include "driver/core/args/session_binding.h"

namespace zor::driver::core::session {
namespace {

using std::chrono::seconds;

// The refusal code of a binding, or -1 when it was admitted.
int refusal(const std::expected<SessionCallLease, std::uint8_t>& bound) { return bound ? -1 : bound.error(); }

class SessionRegistryTest : public ::testing::Test {
 protected:
  std::expected<SessionCallLease, std::uint8_t> bind(std::string_view label, std::string_view transport,
                                                     bool explicit_start = false,
                                                     std::optional<Duration> idle_limit = std::nullopt,
                                                     std::optional<std::string_view> public_label = "work") {
    args::stand_in::BindRequest request;
    request.label = label;
    request.public_label = public_label;
    request.transport_id = transport;
    request.transport_kind = transport_kind::mcp_http;
    request.client_kind = client_kind::mcp;
    request.idle_limit = idle_limit;
    request.explicit_start = explicit_start;
    return args::stand_in::bind_call_to_session(registry, request);
  }

  // A copy of the label's entry, or none.
  std::optional<SessionEntry> entry(std::string_view label) {
    auto sessions = registry.lock();
    const SessionEntry* found = sessions.find(label);
    return found != nullptr ? std::optional<SessionEntry>(*found) : std::nullopt;
  }

  ManualClock clock;
  SessionRegistry registry{clock};
};

TEST_F(SessionRegistryTest, BindThenTouchKeepsTheSession) {
  auto first = bind("s", "t", false, seconds(60));
  ASSERT_TRUE(first.has_value());
  const auto created = entry("s");
  ASSERT_TRUE(created && created->live());
  const LiveSession bound = *created->live();
  EXPECT_EQ(created->phase(), SessionPhase::active);
  EXPECT_EQ(bound.owner, "t");
  EXPECT_EQ(bound.public_label, "work");
  EXPECT_FALSE(bound.implicit);
  EXPECT_EQ(bound.transport_kind, transport_kind::mcp_http);
  EXPECT_EQ(bound.client_kind, client_kind::mcp);
  EXPECT_EQ(bound.in_flight, 1u);
  EXPECT_EQ(bound.bound_at, clock.now());
  EXPECT_EQ(bound.idle_limit, Duration(seconds(60)));

  clock.advance(seconds(10));
  auto second = bind("s", "t");  // no idle limit: the entry keeps its own
  ASSERT_TRUE(second.has_value());
  auto touched = *entry("s")->live();
  EXPECT_EQ(touched.generation, bound.generation);
  EXPECT_EQ(touched.bound_at, bound.bound_at);
  EXPECT_EQ(touched.last_activity, clock.now());
  EXPECT_EQ(touched.idle_limit, Duration(seconds(60)));
  EXPECT_EQ(touched.in_flight, 2u);

  auto third = bind("s", "t", false, seconds(5));
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(entry("s")->live()->idle_limit, Duration(seconds(5)));

  first->release();
  second->release();
  third->release();
  EXPECT_EQ(entry("s")->live()->in_flight, 0u);
}

TEST_F(SessionRegistryTest, ClassificationRefusals) {
  {
    auto lease = bind("s", "t");
    ASSERT_TRUE(lease.has_value());
    EXPECT_EQ(refusal(bind("s", "other")), transport_kind::mcp_http);  // live on another transport
    EXPECT_FALSE(registry.finish_session_end("s", 0, true, std::nullopt, std::nullopt));
    EXPECT_EQ(entry("s")->phase(), SessionPhase::ending);
    EXPECT_EQ(refusal(bind("s", "t")), 7);  // ending
  }
  EXPECT_EQ(entry("s")->phase(), SessionPhase::ended);
  EXPECT_EQ(refusal(bind("s", "t")), 4);  // ended on request: start_session only
  EXPECT_EQ(refusal(bind("default", "t")), 4);
  EXPECT_EQ(refusal(bind("", "t")), 4);

  registry.lock().retired_transports().emplace("gone", clock.now());
  EXPECT_EQ(refusal(bind("fresh", "gone")), 8);

  // An explicit start by the owner revives the label as a new session.
  const auto old_generation = entry("s")->ended()->generation;
  auto revived = bind("s", "t", true);
  ASSERT_TRUE(revived.has_value());
  EXPECT_GT(entry("s")->live()->generation, old_generation);
}

TEST_F(SessionRegistryTest, TouchWithoutLiveEntryIsAnInternalFault) {
  auto sessions = registry.lock();
  auto bound = sessions.bind_session_call(binding_code::touch, "nobody", std::nullopt, "t", true,
                                          transport_kind::daemon, client_kind::direct, std::nullopt);
  ASSERT_FALSE(bound.has_value());
  EXPECT_EQ(bound.error(), "a bound episode is live");
  EXPECT_EQ(sessions.find("nobody"), nullptr);
}

TEST_F(SessionRegistryTest, EndingWithTwoLeasesEndsOnceOnTheLastRelease) {
  int cleanups = 0;
  registry.register_cleanup_hook("session_state", [&](std::string_view label) -> std::expected<void, std::string> {
    EXPECT_EQ(label, "s");
    ++cleanups;
    return {};
  });
  auto a = bind("s", "t");
  auto b = bind("s", "t");
  ASSERT_TRUE(a && b);
  const auto generation = entry("s")->live()->generation;

  EXPECT_FALSE(registry.finish_session_end("s", 0, true, "t", std::nullopt));
  ASSERT_EQ(entry("s")->phase(), SessionPhase::ending);
  EXPECT_EQ(entry("s")->live()->ending->reason, 0);
  EXPECT_TRUE(entry("s")->live()->ending->requested);

  a->release();
  EXPECT_EQ(entry("s")->phase(), SessionPhase::ending);
  EXPECT_EQ(cleanups, 0);
  b->release();
  const auto ended = entry("s");
  ASSERT_EQ(ended->phase(), SessionPhase::ended);
  EXPECT_EQ(ended->ended()->owner, "t");
  EXPECT_EQ(ended->ended()->end_kind, end_kind::requested);
  EXPECT_EQ(ended->ended()->generation, generation);
  EXPECT_FALSE(ended->ended()->cleanup.has_value());  // every hook succeeded
  EXPECT_EQ(cleanups, 1);

  // A lease released again, or late, changes nothing.
  b->release();
  EXPECT_EQ(cleanups, 1);
}

TEST_F(SessionRegistryTest, EndRequestsMergeWhileEnding) {
  LiveSession live;
  mark_session_ending(live, kEndReasonIdle, false);
  EXPECT_EQ(live.ending->reason, 1);
  EXPECT_FALSE(live.ending->requested);
  mark_session_ending(live, 0, true);  // a stored idle reason gives way
  EXPECT_EQ(live.ending->reason, 0);
  EXPECT_TRUE(live.ending->requested);
  mark_session_ending(live, 3, false);  // the first non-idle reason stays
  mark_session_ending(live, kEndReasonIdle, false);
  EXPECT_EQ(live.ending->reason, 0);
  EXPECT_TRUE(live.ending->requested);
}

TEST_F(SessionRegistryTest, TombstonesAndEndKinds) {
  // A label never bound, ended without an expected owner.
  {
    auto lease = bind("other", "t");  // takes a generation first
  }
  const auto before = entry("other")->live()->generation;
  int cleanups = 0;
  registry.register_cleanup_hook("h", [&](std::string_view) -> std::expected<void, std::string> {
    ++cleanups;
    return {};
  });
  EXPECT_TRUE(registry.finish_session_end("never", 0, false, std::nullopt, std::nullopt));
  auto never = entry("never");
  ASSERT_TRUE(never && never->ended());
  EXPECT_FALSE(never->ended()->owner.has_value());
  EXPECT_EQ(never->ended()->generation, before + 1);
  EXPECT_EQ(never->ended()->end_kind, end_kind::unrequested);
  EXPECT_EQ(cleanups, 1);

  // Expected owners that do not match change nothing.
  EXPECT_FALSE(registry.finish_session_end("other", 0, true, "intruder", std::nullopt));
  EXPECT_FALSE(registry.finish_session_end("unknown", 0, true, "t", std::nullopt));
  EXPECT_FALSE(registry.finish_session_end("never", 0, true, "t", std::nullopt));  // tombstone without owner
  EXPECT_EQ(entry("other")->phase(), SessionPhase::active);
  EXPECT_FALSE(entry("unknown").has_value());

  // End kinds by reason and flag.
  struct Case {
    std::uint8_t reason;
    bool requested;
    std::uint8_t kind;
  };
  const Case cases[] = {{1, false, end_kind::idle}, {1, true, end_kind::idle}, {0, true, end_kind::requested},
                        {0, false, end_kind::unrequested}, {9, false, end_kind::unrequested}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string label = "kind" + std::to_string(n++);
    { auto lease = bind(label, "t"); }
    EXPECT_TRUE(registry.finish_session_end(label, c.reason, c.requested, "t", std::nullopt));
    EXPECT_EQ(entry(label)->ended()->end_kind, c.kind) << label;
  }

  // Ending an ended label again: a request marks it requested.
  EXPECT_TRUE(registry.finish_session_end("kind3", 0, true, std::nullopt, std::nullopt));
  EXPECT_EQ(entry("kind3")->ended()->end_kind, end_kind::requested);
  // An idle expiry of an already ended label changes nothing.
  EXPECT_TRUE(registry.finish_session_end("kind2", kEndReasonIdle, false, std::nullopt, std::nullopt));
  EXPECT_EQ(entry("kind2")->ended()->end_kind, end_kind::requested);
}

TEST_F(SessionRegistryTest, IdleCondition) {
  const Duration default_limit = seconds(300);
  { auto lease = bind("idle", "t"); }
  { auto lease = bind("fresh", "t"); }
  { auto lease = bind("own_limit", "t", false, seconds(10)); }
  auto busy = bind("busy", "t");

  clock.advance(seconds(299));
  EXPECT_FALSE(registry.finish_session_end("idle", kEndReasonIdle, false, std::nullopt, default_limit));
  EXPECT_TRUE(registry.finish_session_end("own_limit", kEndReasonIdle, false, std::nullopt, default_limit));
  clock.advance(seconds(2));
  { auto lease = bind("fresh", "t"); }  // activity restarts its clock
  EXPECT_TRUE(registry.finish_session_end("idle", kEndReasonIdle, false, std::nullopt, default_limit));
  EXPECT_FALSE(registry.finish_session_end("fresh", kEndReasonIdle, false, std::nullopt, default_limit));
  EXPECT_FALSE(registry.finish_session_end("busy", kEndReasonIdle, false, std::nullopt, default_limit));
  EXPECT_FALSE(registry.finish_session_end("idle", kEndReasonIdle, false, std::nullopt, default_limit));  // ended
  EXPECT_FALSE(registry.finish_session_end("missing", kEndReasonIdle, false, std::nullopt, default_limit));

  EXPECT_EQ(entry("idle")->ended()->end_kind, end_kind::idle);
  EXPECT_EQ(entry("own_limit")->ended()->end_kind, end_kind::idle);
  EXPECT_EQ(entry("busy")->phase(), SessionPhase::active);
  EXPECT_FALSE(entry("missing").has_value());
}

TEST_F(SessionRegistryTest, RevivalAfterIdleExpiryWaitsForCompleteCleanup) {
  bool fail = true;
  int calls = 0;
  registry.register_cleanup_hook("recording", [&](std::string_view) -> std::expected<void, std::string> {
    ++calls;
    if (fail) {
      return std::unexpected(std::string("disk busy"));
    }
    return {};
  });
  std::vector<std::string> started;
  registry.register_session_start_hook([&](std::string_view label) { started.emplace_back(label); });

  { auto lease = bind("s", "t"); }
  const auto generation = entry("s")->live()->generation;
  clock.advance(seconds(301));
  EXPECT_TRUE(registry.finish_session_end("s", kEndReasonIdle, false, std::nullopt, seconds(300)));
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(entry("s")->ended()->cleanup.has_value());

  // Another transport never revives it; the owner does once cleanup is done.
  EXPECT_EQ(refusal(bind("s", "u")), 4);
  EXPECT_EQ(refusal(bind("s", "t")), args::stand_in::kCleanupIncomplete);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(entry("s")->phase(), SessionPhase::ended);
  EXPECT_TRUE(started.empty());

  fail = false;
  auto revived = bind("s", "t");
  ASSERT_TRUE(revived.has_value());
  EXPECT_EQ(calls, 3);
  const auto revived_entry = entry("s");
  const LiveSession* live = revived_entry->live();
  ASSERT_NE(live, nullptr);
  EXPECT_GT(live->generation, generation);
  EXPECT_EQ(live->in_flight, 1u);
  EXPECT_EQ(started, std::vector<std::string>{"s"});
}

TEST_F(SessionRegistryTest, IdleTombstoneEndedOnRequestRedoesCleanup) {
  int calls = 0;
  registry.register_cleanup_hook("h", [&](std::string_view) -> std::expected<void, std::string> {
    ++calls;
    return {};
  });
  { auto lease = bind("s", "t"); }
  clock.advance(seconds(400));
  EXPECT_TRUE(registry.finish_session_end("s", kEndReasonIdle, false, std::nullopt, seconds(300)));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(registry.finish_session_end("s", 0, true, "t", std::nullopt));
  EXPECT_EQ(entry("s")->ended()->end_kind, end_kind::requested);
  EXPECT_EQ(calls, 2);  // the reset state runs the hooks again
  EXPECT_EQ(refusal(bind("s", "t")), 4);  // no longer revivable by a plain call
}

TEST_F(SessionRegistryTest, ReleaseNeverGoesBelowZeroAndIgnoresReplacedEntries) {
  auto lease = bind("s", "t");
  ASSERT_TRUE(lease.has_value());
  registry.lock().find("s")->live()->in_flight = 0;  // counted elsewhere already
  lease->release();
  EXPECT_EQ(entry("s")->live()->in_flight, 0u);

  auto stale = bind("s", "t");
  ASSERT_TRUE(stale.has_value());
  {
    // The label is bound anew as a different session.
    auto sessions = registry.lock();
    ASSERT_TRUE(sessions.bind_session_call(binding_code::create, "s", std::nullopt, "t", true,
                                           transport_kind::daemon, client_kind::direct, std::nullopt));
    auto fresh = sessions.lease_call("s");
    sessions.unlock();
    stale->release();
    EXPECT_EQ(entry("s")->live()->in_flight, 1u);  // only the fresh lease counts
  }
  EXPECT_EQ(entry("s")->live()->in_flight, 0u);
}

TEST_F(SessionRegistryTest, StartHooksOnlyForTheActiveOwner) {
  std::vector<std::string> started;
  const auto id = registry.register_session_start_hook([&](std::string_view label) { started.emplace_back(label); });
  auto lease = bind("s", "t");
  registry.notify_session_start_hooks("s", "t");
  registry.notify_session_start_hooks("s", "u");
  registry.notify_session_start_hooks("none", "t");
  EXPECT_FALSE(registry.finish_session_end("s", 0, true, std::nullopt, std::nullopt));
  registry.notify_session_start_hooks("s", "t");  // ending
  EXPECT_EQ(started, std::vector<std::string>{"s"});
  registry.session_start_hook_unregister(id);
  registry.session_start_hook_unregister(id);  // unknown id: nothing
}

TEST_F(SessionRegistryTest, CaptureScopeRecords) {
  EXPECT_FALSE(registry.session_capture_scope("s").has_value());
  auto stored = registry.set_session_capture_scope("s", CaptureScope::window);
  EXPECT_EQ(stored.outcome, CaptureScopeStore::stored);
  EXPECT_FALSE(stored.record.desktop_allowed);
  EXPECT_EQ(registry.set_session_capture_scope("s", CaptureScope::window).outcome, CaptureScopeStore::unchanged);
  auto conflict = registry.set_session_capture_scope("s", CaptureScope::desktop);
  EXPECT_EQ(conflict.outcome, CaptureScopeStore::conflict);
  EXPECT_EQ(conflict.record.requested_scope, CaptureScope::window);

  EXPECT_TRUE(registry.set_session_capture_scope("d", CaptureScope::desktop).record.desktop_allowed);
  EXPECT_FALSE(registry.set_session_capture_scope("a", CaptureScope::automatic).record.desktop_allowed);
  EXPECT_EQ(registry.session_capture_scope("d"), (SessionCaptureScope{true, CaptureScope::desktop}));

  // Ending the session runs cleanup, which removes the record; an ended
  // session takes no new record.
  { auto lease = bind("s", "t"); }
  EXPECT_TRUE(registry.finish_session_end("s", 0, true, std::nullopt, std::nullopt));
  EXPECT_FALSE(registry.session_capture_scope("s").has_value());
  EXPECT_EQ(registry.set_session_capture_scope("s", CaptureScope::desktop).outcome, CaptureScopeStore::ended);
  EXPECT_FALSE(registry.session_capture_scope("s").has_value());
  EXPECT_TRUE(registry.session_is_ended("s"));
  EXPECT_FALSE(registry.session_is_ended("d"));
}

}  // namespace
}  // namespace zor::driver::core::session
