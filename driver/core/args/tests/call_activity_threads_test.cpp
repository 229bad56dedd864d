// Publishers on many threads while hooks are replaced, under
// ThreadSanitizer in the threaded build.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/tests/bounded_wait.h"
#include "driver/core/args/call_activity.h"

namespace zor::driver::core::args {
namespace {

struct Tally {
  std::atomic<std::uint64_t> received{0};
  std::atomic<std::uint64_t> damaged{0};
};

// A hook whose own state must stay alive while it runs, even after it was
// replaced: a use after release shows under the sanitizers.
CallActivityHook counting_hook(std::shared_ptr<Tally> tally, int generation) {
  auto name = std::make_shared<const std::string>("hook-" + std::to_string(generation));
  return [tally = std::move(tally), name = std::move(name)](CallActivityNotice notice) {
    const std::string& session = notice_session(notice);
    if (name->empty() || session.rfind("publisher-", 0) != 0) {
      tally->damaged.fetch_add(1, std::memory_order_relaxed);
    }
    tally->received.fetch_add(1, std::memory_order_relaxed);
  };
}

TEST(CallActivityThreads, PublishersAndInstallersRunClean) {
  constexpr int kPublishers = 4;
  constexpr int kNoticesEach = 2000;
  constexpr int kInstalls = 300;

  auto tally = std::make_shared<Tally>();
  install_call_activity_hook(counting_hook(tally, 0));

  ::zor::testing_support::BoundedLatch start(kPublishers + 2);
  std::vector<std::jthread> threads;
  for (int p = 0; p < kPublishers; ++p) {
    threads.emplace_back([&start, p] {
      start.arrive_and_wait();
      const std::string session = "publisher-" + std::to_string(p);
      const Json arguments = Json{{"session", session}, {"keys", Json::array({"ctrl", "v"})}};
      for (int i = 0; i < kNoticesEach; ++i) {
        if (i % 2 == 0) {
          publish_call_activity(ActionFinished{session, ActivityKind::files});
        } else {
          // started + chord, then finished: three notices for two loop steps.
          finish_call_activity(announce_call_activity("hotkey", arguments));
        }
      }
    });
  }
  // One thread installs from outside a hook...
  threads.emplace_back([&start, tally] {
    start.arrive_and_wait();
    for (int i = 1; i <= kInstalls; ++i) {
      install_call_activity_hook(counting_hook(tally, i));
    }
  });
  // ...and one hook replaces itself from inside its call, so installs also
  // happen on publishing threads while other publishers run hooks.
  threads.emplace_back([&start, tally] {
    start.arrive_and_wait();
    for (int i = 0; i < kInstalls; ++i) {
      install_call_activity_hook([tally, i](CallActivityNotice notice) {
        install_call_activity_hook(counting_hook(tally, kInstalls + i));
        counting_hook(tally, -1)(std::move(notice));
      });
    }
  });
  threads.clear();
  install_call_activity_hook(nullptr);

  // A hook was installed throughout, so every notice reached one.
  EXPECT_EQ(tally->received.load(), std::uint64_t{kPublishers} * (kNoticesEach / 2 + 3 * (kNoticesEach / 2)));
  EXPECT_EQ(tally->damaged.load(), 0u);
}

}  // namespace
}  // namespace zor::driver::core::args
