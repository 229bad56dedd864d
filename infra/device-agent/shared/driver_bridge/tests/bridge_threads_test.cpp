#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "infra/device-agent/shared/driver_bridge/bridge.h"
#include "infra/device-agent/shared/driver_bridge/tests/fake_driver_host.h"

namespace zor::infra::device_agent::shared {
namespace {

using namespace std::chrono_literals;
using testing::FakeDriverLog;
using testing::fake_bridge;

// Eight calls arrive while the session is due: one end, one bind, and the
// eight calls then run in the new session at the same time (the call is
// outside the slot lock: every call waits inside the driver until all
// eight are there).
TEST(DriverBridgeThreads, RenewalOnceCallsShareTheSession) {
  constexpr int kThreads = 8;
  ManualClock clock;
  auto log = std::make_shared<FakeDriverLog>();
  auto bridge = fake_bridge(log, clock);
  ASSERT_TRUE(driver_call_tool_blocking(*bridge, "click", Json::object()));
  clock.advance(50min);

  std::mutex mutex;
  std::condition_variable all_in;
  int inside = 0;
  bool together = true;
  log->during_call = [&] {
    std::unique_lock lock(mutex);
    ++inside;
    all_in.notify_all();
    // A bound on a failing run only; a passing run never waits it out.
    if (!all_in.wait_for(lock, 30s, [&] { return inside == kThreads; })) {
      together = false;
    }
  };
  std::vector<std::thread> threads;
  std::vector<char> succeeded(kThreads, 0);  // not vector<bool>: one byte per thread
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] { succeeded[i] = driver_call_tool_blocking(*bridge, "click", Json::object()).has_value(); });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_TRUE(together);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_TRUE(succeeded[i]) << i;
  }
  EXPECT_EQ(log->events_copy(),
            (std::vector<std::string>{"bind vorn-computer-1", "end vorn-computer-1", "bind vorn-computer-2"}));
  const auto calls = log->calls_copy();
  ASSERT_EQ(calls.size(), 1u + kThreads);
  for (std::size_t i = 1; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].session, "vorn-computer-2");
  }
}

}  // namespace
}  // namespace zor::infra::device_agent::shared
