// The watched sharing flag and the link records' small helpers.
#include "infra/device-core/link_state.h"

#include <gtest/gtest.h>

#include <thread>

namespace zor::infra::device_core {
namespace {

TEST(Watched, EveryStoreRaisesTheVersionAndWakesWaitersAndListeners) {
  Watched<bool> flag(false);
  int heard = 0;
  flag.listen([&] { ++heard; });
  WatchedSubscription<bool> seen(std::shared_ptr<Watched<bool>>(&flag, [](auto*) {}));
  flag.store(false);  // unchanged value: still a change
  EXPECT_TRUE(seen.has_changed());
  EXPECT_FALSE(seen.borrow_and_update());
  EXPECT_FALSE(seen.has_changed());
  EXPECT_EQ(heard, 1);

  ManualClock clock;
  const std::uint64_t before = flag.version();
  std::uint64_t after = before;
  std::thread waiter([&] { after = flag.wait_changed(before, clock, clock.now() + std::chrono::hours(1)); });
  clock.await_waiters(1);
  flag.store(true);
  waiter.join();
  EXPECT_EQ(after, before + 1);
  EXPECT_TRUE(flag.get());

  // Without a store the wait ends when the clock reaches its instant.
  std::thread timed([&] { after = flag.wait_changed(flag.version(), clock, clock.now() + std::chrono::seconds(5)); });
  clock.await_waiters(1);
  clock.advance(std::chrono::seconds(5));
  timed.join();
  EXPECT_EQ(after, before + 1);
}

TEST(LinkState, BaseAddressUnpairedAndIdentityFields) {
  EXPECT_EQ(trim_base_address("https://vorn.test///"), "https://vorn.test");
  EXPECT_EQ(trim_base_address("https://vorn.test"), "https://vorn.test");
  EXPECT_EQ(compact(extra_identity_fields(std::nullopt)), R"({"machine":null})");
  EXPECT_EQ(compact(extra_identity_fields(std::string("ab"))), R"({"machine":"ab"})");
  DeviceLinkState state;
  EXPECT_FALSE(take_unpaired(state));
  set_unpaired(state, "c1");
  EXPECT_EQ(take_unpaired(state), "c1");
  EXPECT_FALSE(take_unpaired(state));
}

}  // namespace
}  // namespace zor::infra::device_core
