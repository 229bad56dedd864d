#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/tests/bounded_wait.h"
#include "driver/core/session/session_tools.h"
#include "driver/core/session/tests/session_tools_fixture.h"

namespace zor::driver::core::session {
namespace {

using tools_testing::internal;

class SessionToolsThreadsTest : public tools_testing::SessionsFixture {};

TEST_F(SessionToolsThreadsTest, ConcurrentEndsAndReadsOfOneLabelRunTheHooksOnce) {
  std::atomic<int> hook_runs{0};
  std::atomic<int> asked_under_lock{0};
  registry.register_cleanup_hook("cursor", [&](std::string_view) -> std::expected<void, std::string> {
    hook_runs.fetch_add(1);
    return {};
  });
  registry.register_recording_activity_provider([&](std::string_view) {
#ifndef NDEBUG
    if (RegistryMutex::held_by_this_thread() != 0) asked_under_lock.fetch_add(1);
#endif
    return false;
  });
  start("work");
  const GetSessionTool get{registry};
  const ListSessionsTool list{registry};
  const EndSessionTool end{registry};

  constexpr int kThreads = 8;
  zor::testing_support::BoundedLatch started(kThreads);
  std::atomic<int> ended_ok{0};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      started.arrive_and_wait();
      const Json arguments = internal(Json{{"session", "work"}}, std::nullopt, "conn-1", "work");
      if (i % 2 == 0) {
        const auto result = end.call(tool::CallContext{}, arguments);
        if (!result.is_error.value_or(false)) {
          ended_ok.fetch_add(1);
        } else if ((*result.structured_content)["code"] != "session_cleanup_pending") {
          // Another end's hooks may still be running: pending, never partial.
          unexpected.fetch_add(1);
        }
      } else {
        // A read sees the session live or not at all.
        const auto read = get.call(tool::CallContext{}, arguments);
        if (read.is_error.value_or(false) && (*read.structured_content)["code"] != "session_not_started") {
          unexpected.fetch_add(1);
        }
        const auto page = list.call(tool::CallContext{}, arguments);
        if (page.is_error.value_or(false)) unexpected.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(hook_runs.load(), 1);
  EXPECT_GE(ended_ok.load(), 1);
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_EQ(asked_under_lock.load(), 0);
  EXPECT_TRUE(registry.session_is_ended("work"));
  // Once every end is back, the next one reports the completed cleanup.
  EXPECT_FALSE(end.call(tool::CallContext{}, internal(Json{{"session", "work"}}, std::nullopt, "conn-1"))
                   .is_error.value_or(false));
  EXPECT_EQ(hook_runs.load(), 1);
}

}  // namespace
}  // namespace zor::driver::core::session
