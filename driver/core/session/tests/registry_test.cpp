#include "driver/core/session/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/tests/bounded_wait.h"
#include "driver/core/session/admission.h"

namespace zor::driver::core::session {
namespace {

using std::chrono::seconds;

// A copy of the label's entry, or none.
std::optional<SessionEntry> entry(std::string_view label, SessionRegistry& registry) {
  auto sessions = registry.lock();
  const SessionEntry* found = sessions.find(label);
  return found != nullptr ? std::optional<SessionEntry>(*found) : std::nullopt;
}

constexpr int kCleanupIncomplete = 5;

// The refusal of a binding as a number (the owner's transport kind 0 to 3,
// 4 ended, 5 cleanup incomplete, 7 ending, 8 unavailable to this
// transport), or -1 when it was admitted.
int refusal(const std::expected<SessionCallLease, SessionAdmissionRefusal>& bound) {
  if (bound) {
    return -1;
  }
  switch (bound.error().kind) {
    case SessionAdmissionRefusal::Kind::owned_by_other_transport:
      return bound.error().owner_transport;
    case SessionAdmissionRefusal::Kind::ended:
      return 4;
    case SessionAdmissionRefusal::Kind::cleanup_incomplete:
      return kCleanupIncomplete;
    case SessionAdmissionRefusal::Kind::ending:
      return 7;
    case SessionAdmissionRefusal::Kind::unavailable:
      return 8;
  }
  return -2;
}

class SessionRegistryTest : public ::testing::Test {
 protected:
  std::expected<SessionCallLease, SessionAdmissionRefusal> bind(std::string_view label, std::string_view transport,
                                                                bool explicit_start = false,
                                                                std::optional<Duration> idle_limit = std::nullopt,
                                                                std::optional<std::string_view> public_label = "work") {
    SessionLeaseRequest request;
    request.label = label;
    request.public_label = public_label;
    request.transport_id = transport;
    request.transport_kind = transport_kind::mcp_http;
    request.client_kind = client_kind::mcp;
    request.idle_limit = idle_limit;
    request.explicit_start = explicit_start;
    return acquire_session_lease(registry, request);
  }

  // A copy of the label's entry, or none.
  std::optional<SessionEntry> entry(std::string_view label) { return session::entry(label, registry); }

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
  EXPECT_EQ(refusal(bind("s", "t")), kCleanupIncomplete);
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

// A clock that tells when it is next read: the registry reads the time under
// its lock, so the signal marks a point inside an operation.
class SignallingClock final : public Clock {
 public:
  Steady now() const override {
    if (armed_.exchange(false)) {
      read_.count_down();
    }
    return base_.now();
  }
  System wall_now() const override { return base_.wall_now(); }
  void arm() { armed_ = true; }
  void wait_until_read() { read_.wait(); }

 private:
  ManualClock base_;
  mutable std::atomic<bool> armed_{false};
  mutable ::zor::testing_support::BoundedLatch read_{1};
};

// The last lease of an ending session ends it after the registry lock is
// given back. Everything that can happen to the label before the end takes
// the lifecycle lock happens here: the session is ended by another caller,
// its tombstone removed and the label bound by a new session with a call in
// flight. The late end must leave that session alone.
TEST(SessionLeaseGeneration, ALateEndLeavesALaterSessionOfTheLabelAlone) {
  SignallingClock clock;
  SessionRegistry registry(clock);
  const auto bind_with_lease = [&](LockedSessions& sessions) {
    EXPECT_TRUE(sessions.bind_session_call(binding_code::create, "s", "work", "t", false, transport_kind::daemon,
                                           client_kind::direct, std::nullopt));
    return sessions.lease_call("s");
  };
  std::optional<SessionCallLease> first;
  {
    auto sessions = registry.lock();
    first = bind_with_lease(sessions);
  }
  ASSERT_TRUE(first.has_value());
  const std::uint64_t first_generation = first->generation();
  ASSERT_FALSE(registry.finish_session_end("s", 0, true, "t", std::nullopt));  // waits for the call

  auto lifecycle = registry.lock_lifecycle();
  clock.arm();
  std::thread dropper([&] { first.reset(); });
  clock.wait_until_read();  // the release has counted the call back and is on its way to the end

  std::optional<SessionCallLease> second;
  {
    auto sessions = registry.lock();  // taken once the release gave it back
    EndedSession tombstone;
    tombstone.owner = "t";
    tombstone.generation = first_generation;
    sessions.put_session_entry("s", SessionEntry{tombstone});
    sessions.sessions().erase("s");
    second = bind_with_lease(sessions);
  }
  ASSERT_TRUE(second.has_value());
  EXPECT_GT(second->generation(), first_generation);
  lifecycle.unlock();
  dropper.join();

  auto later = entry("s", registry);
  ASSERT_TRUE(later && later->live());
  EXPECT_EQ(later->phase(), SessionPhase::active) << "the late end marked the later session as ending";
  EXPECT_EQ(later->live()->in_flight, 1u);
  second.reset();
  later = entry("s", registry);
  ASSERT_TRUE(later && later->live()) << "the later session ended with its call";
  EXPECT_FALSE(later->live()->ending.has_value());
  EXPECT_EQ(later->live()->in_flight, 0u);
}

// An end on behalf of a lease names its generation: only that session ends.
TEST_F(SessionRegistryTest, AnEndForAGenerationEndsOnlyThatSession) {
  { auto lease = bind("s", "t"); }
  const auto generation = entry("s")->live()->generation;
  EXPECT_FALSE(registry.finish_session_end("s", 0, true, "t", std::nullopt, generation + 1));
  EXPECT_FALSE(registry.finish_session_end("missing", 0, true, std::nullopt, std::nullopt, generation));
  EXPECT_FALSE(entry("missing").has_value());
  EXPECT_EQ(entry("s")->phase(), SessionPhase::active);
  EXPECT_TRUE(registry.finish_session_end("s", 0, true, "t", std::nullopt, generation));
  EXPECT_EQ(entry("s")->phase(), SessionPhase::ended);
  EXPECT_FALSE(registry.finish_session_end("s", 0, true, "t", std::nullopt, generation)) << "already ended";
}

// Dropping a lease that counts a call while the thread holds a registry
// lock is the deadlock the lease's rule forbids; debug builds abort on it.
class SessionLeaseDeathTest : public SessionRegistryTest {
 protected:
  void SetUp() override {
#ifdef NDEBUG
    GTEST_SKIP() << "the lock check is compiled into debug builds only";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  std::optional<SessionCallLease> leased(std::string_view label) {
    auto bound = bind(label, "t");
    EXPECT_TRUE(bound.has_value());
    return bound ? std::optional<SessionCallLease>(std::move(*bound)) : std::nullopt;
  }
};

TEST_F(SessionLeaseDeathTest, UnderAnotherRegistrysLock) {
  SessionRegistry other(clock);
  EXPECT_DEATH(
      {
        auto lease = leased("s");
        auto held = other.lock();
        lease.reset();
      },
      "outside every lock");
}

TEST_F(SessionLeaseDeathTest, UnderItsOwnRegistrysLock) {
  EXPECT_DEATH(
      {
        auto lease = leased("s");
        auto held = registry.lock();
        lease.reset();
      },
      "outside every lock");
}

TEST_F(SessionLeaseDeathTest, TheLastLeaseOfAnEndingSessionUnderTheLifecycleLock) {
  EXPECT_DEATH(
      {
        auto lease = leased("s");
        registry.finish_session_end("s", 0, true, std::nullopt, std::nullopt);
        auto held = registry.lock_lifecycle();
        lease.reset();
      },
      "outside every lock");
}

TEST_F(SessionLeaseDeathTest, AMoveAssignmentOverALiveLeaseUnderALock) {
  EXPECT_DEATH(
      {
        auto lease = leased("s");
        auto replacement = leased("s");
        auto held = registry.lock_lifecycle();
        *lease = std::move(*replacement);
      },
      "outside every lock");
}

TEST_F(SessionLeaseDeathTest, EmptyLeasesAndUnlockedViewsAreFine) {
  auto lease = leased("s");
  std::optional<SessionCallLease> kept;
  {
    auto sessions = registry.lock();
    kept = sessions.lease_call("s");  // the moved-from temporary is dropped under the lock: it counts nothing
  }
  {
    auto sessions = registry.lock();
    sessions.unlock();
    lease.reset();  // the view gave its lock back
  }
  // Hooks run with no lock held: a hook may drop a lease.
  registry.register_cleanup_hook("drops a lease", [&](std::string_view) -> std::expected<void, std::string> {
    kept.reset();
    return {};
  });
  EXPECT_TRUE(registry.finish_session_end("other", 0, true, std::nullopt, std::nullopt));
  EXPECT_FALSE(kept.has_value());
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
