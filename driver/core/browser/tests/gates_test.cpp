#include "driver/core/browser/gates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stop_token>
#include <thread>

#include "common/clock.h"
#include "driver/core/browser/tests/store_fixture.h"

namespace zor::driver::core::browser {
namespace {

using testing::target_record;

// Joins on every way out of a test, so an ASSERT never leaves a thread
// running.
struct Joined {
  std::jthread thread;
  ~Joined() {
    if (thread.joinable()) thread.join();
  }
};

class BrowserGatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    target = browser_store_insert_target(store, "s", target_record(4242, 0, {"tab-a", "tab-b"}));
  }
  std::expected<BrowserGateGuard, BrowserGateFailure> acquire(std::string_view session, std::string_view target_id,
                                                              std::string_view tab, std::stop_token stop = {}) {
    return acquire_browser_keyed_gate(store, gates, clock, session, target_id, tab, std::move(stop));
  }
  static const BrowserRefusal* refusal_of(const std::expected<BrowserGateGuard, BrowserGateFailure>& result) {
    return result ? nullptr : std::get_if<BrowserRefusal>(&result.error());
  }

  ManualClock clock;
  BrowserStore store;
  BrowserGateTable gates;
  std::string target;
};

TEST_F(BrowserGatesTest, TwoCallsOnOneTabRunOneAfterTheOther) {
  auto first = acquire("s", target, "tab-a");
  ASSERT_TRUE(first.has_value());
  std::atomic<bool> second_in{false};
  {
    Joined second{std::jthread([&] {
      auto guard = acquire("s", target, "tab-a");
      second_in = guard.has_value();
    })};
    clock.await_waiters(1);
    EXPECT_FALSE(second_in.load());
    first->release();
  }
  EXPECT_TRUE(second_in.load());
  EXPECT_EQ(gates.size(), 1u);
}

TEST_F(BrowserGatesTest, TwoSessionsThatBoundOneTabShareItsGate) {
  const std::string other = browser_store_insert_target(store, "t", target_record(4242, 0, {"tab-x"}));
  // The other session's tab id differs, the page target is the same.
  auto bound = browser_store_target_lookup(store, "t", other);
  ASSERT_TRUE(bound.has_value());
  auto rebound = testing::target_record(4242, 0, {});
  rebound.tabs.insert(testing::tab_record("tab-x", "page-tab-a"));
  const std::string same_page = browser_store_insert_target(store, "t", std::move(rebound));

  auto held = acquire("s", target, "tab-a");
  ASSERT_TRUE(held.has_value());
  std::atomic<bool> other_in{false};
  {
    Joined waiter{std::jthread([&] { other_in = acquire("t", same_page, "tab-x").has_value(); })};
    clock.await_waiters(1);
    EXPECT_FALSE(other_in.load());
    held->release();
  }
  EXPECT_TRUE(other_in.load());
  // A different page target in the other session has a gate of its own.
  EXPECT_TRUE(acquire("t", other, "tab-x").has_value());
  EXPECT_EQ(gates.size(), 2u);
}

TEST_F(BrowserGatesTest, TwoTabsOfOneBrowserRunAtOnce) {
  auto on_a = acquire("s", target, "tab-a");
  ASSERT_TRUE(on_a.has_value());
  std::stop_source give_up;
  auto on_b = std::async(std::launch::async, [&] { return acquire("s", target, "tab-b", give_up.get_token()); });
  const bool in_time = on_b.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!in_time) give_up.request_stop();
  const auto result = on_b.get();
  ASSERT_TRUE(in_time) << "tab-b waited for tab-a's gate";
  EXPECT_TRUE(result.has_value());
}

TEST_F(BrowserGatesTest, AForeignTabIsRefusedBeforeAnyWaitEvenWhileTheGateIsHeld) {
  auto held = acquire("s", target, "tab-a");
  ASSERT_TRUE(held.has_value());
  const auto refused = acquire("s", target, "tab-z");
  ASSERT_NE(refusal_of(refused), nullptr);
  EXPECT_EQ(refusal_of(refused)->kind, BrowserRefusalKind::tab_not_found);
  EXPECT_EQ(refusal_of(refused)->message, "tab tab-z is not known for target " + target);
  EXPECT_EQ(gates.size(), 1u);
  EXPECT_EQ(clock.waits_in_progress(), 0u);
}

TEST_F(BrowserGatesTest, ARemovedTargetIsRefusedWithoutTouchingTheTable) {
  browser_store_remove_session(store, "s");
  const auto refused = acquire("s", target, "tab-a");
  ASSERT_NE(refusal_of(refused), nullptr);
  EXPECT_EQ(*refusal_of(refused), binding_stale_refusal(target));
  EXPECT_EQ(gates.size(), 0u);
}

TEST_F(BrowserGatesTest, AStoppedWaiterLeavesTheQueueAndTheNextOneGetsTheGate) {
  auto held = acquire("s", target, "tab-a");
  ASSERT_TRUE(held.has_value());
  const auto gate = gates.find_or_insert(browser_gate_key(testing::target_record(4242, 0, {}).process, "page-tab-a"));
  std::stop_source give_up;
  std::atomic<int> stopped_outcome{-1};
  std::atomic<bool> next_in{false};
  {
    Joined stopped{std::jthread([&] {
      const auto result = acquire("s", target, "tab-a", give_up.get_token());
      stopped_outcome = !result && std::holds_alternative<BrowserGateWaitStopped>(result.error()) ? 1 : 0;
    })};
    clock.await_waiters(1);
    Joined next{std::jthread([&] { next_in = acquire("s", target, "tab-a").has_value(); })};
    clock.await_waiters(2);
    EXPECT_EQ(gate->waiting(), 2u);
    give_up.request_stop();
    stopped.thread.join();
    EXPECT_EQ(stopped_outcome.load(), 1);
    EXPECT_EQ(gate->waiting(), 1u);
    EXPECT_FALSE(next_in.load());
    held->release();
  }
  EXPECT_TRUE(next_in.load());
  EXPECT_FALSE(gate->locked());
}

TEST(BrowserGateKeys, HoldNoSessionAndCompareEveryField) {
  const consent::ProcessIdentity chrome{1000, "chrome.exe", 4242};
  const BrowserGateKey key = browser_gate_key(chrome, "page-1");
  EXPECT_EQ(key, (BrowserGateKey{1000, "page-1", "chrome.exe", 4242}));
  const consent::ProcessIdentity anonymous{std::nullopt, std::nullopt, 4242};
  EXPECT_EQ(browser_gate_key(anonymous, "page-1"), (BrowserGateKey{std::nullopt, "page-1", std::nullopt, 4242}));
  // Unlike the same-process test, an absent executable is not a wildcard.
  const BrowserGateKey differing[] = {
      browser_gate_key({1000, std::nullopt, 4242}, "page-1"),
      browser_gate_key({std::nullopt, "chrome.exe", 4242}, "page-1"),
      browser_gate_key({1001, "chrome.exe", 4242}, "page-1"),
      browser_gate_key({1000, "chrome.exe", 4243}, "page-1"),
      browser_gate_key({1000, "chrome.exe", 4242}, "page-2"),
  };
  BrowserGateTable reconnects;
  const auto base = reconnects.find_or_insert(key);
  for (const auto& other : differing) {
    EXPECT_NE(other, key);
    EXPECT_NE(reconnects.find_or_insert(other), base);
  }
  EXPECT_EQ(reconnects.find_or_insert(key), base);
  EXPECT_EQ(reconnects.size(), 6u);
}

TEST(BrowserGateKeys, TheReconnectTableWaitsLikeTheOperationTable) {
  ManualClock clock;
  BrowserGateTables tables;
  const auto key = browser_gate_key({1000, "chrome.exe", 4242}, "ws://127.0.0.1:9222/devtools/browser/x");
  auto held = tables.reconnects.acquire(key, clock);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(tables.operations.size(), 0u);
  std::atomic<bool> in{false};
  {
    Joined waiter{std::jthread([&] { in = tables.reconnects.acquire(key, clock).has_value(); })};
    clock.await_waiters(1);
    EXPECT_FALSE(in.load());
    held->release();
  }
  EXPECT_TRUE(in.load());
}

}  // namespace
}  // namespace zor::driver::core::browser
