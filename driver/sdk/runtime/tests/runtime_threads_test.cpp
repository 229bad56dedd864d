#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "common/tests/bounded_wait.h"
#include "driver/sdk/runtime/runtime.h"
#include "driver/sdk/runtime/tests/runtime_fixture.h"
#include "driver/sdk/runtime/tests/session_fixture.h"

namespace zor::driver::sdk::runtime {
namespace {

class RuntimeThreadsTest : public testing::RuntimeFixture {};

TEST_F(RuntimeThreadsTest, CallsRacingTheReleaseEndClean) {
  auto runtime = create();
  ASSERT_NE(runtime, nullptr);
  runtime->state->registry->tools->register_shared(
      std::make_shared<testing::ArgumentKeepingTool>(testing::kKeepTool, contract::tool_result_text("kept")));
  constexpr int kThreads = 4;
  std::vector<std::shared_ptr<TrustedRuntimeSession>> sessions_of_threads;
  for (int i = 0; i < kThreads; ++i) {
    sessions_of_threads.push_back(
        testing::open_session(runtime, "s" + std::to_string(i), clock, static_cast<std::uint8_t>(i + 1)));
  }
  zor::testing_support::BoundedLatch started(kThreads + 1);
  std::atomic<int> completed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, session = std::move(sessions_of_threads[i])]() mutable {
      started.arrive_and_wait();
      for (int call = 0; call < 50; ++call) {
        const auto outcome = runtime_tool_call(session, call % 2 == 0 ? testing::kKeepTool : "end_session", Json::object());
        if (outcome.status == kAbiOk) {
          completed.fetch_add(1);
        }
      }
      // The last of these releases runs the teardown on its thread.
      session.reset();
    });
  }
  started.arrive_and_wait();
  runtime.reset();
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(completed.load(), kThreads * 50);
  // Every hook the runtime and its build registered is gone.
  EXPECT_TRUE(sessions.cleanup_hook_ids().empty());
}

TEST_F(RuntimeThreadsTest, AShutDownBetweenTheGateAndTheCallAnswersStatusFour) {
  auto runtime = create();
  ASSERT_NE(runtime, nullptr);
  auto session = testing::open_session(runtime, "work", clock);
  RuntimeCallOutcome outcome;
  {
    // While the gate is held exclusively the call waits for its shared hold
    // (or has not started); either way it meets the shut-down gate.
    std::unique_lock exclusive(runtime->call_gate);
    std::thread call([&] { outcome = runtime_tool_call(session, "end_session", Json::object()); });
    runtime->gate = gate_state::shut_down;
    exclusive.unlock();
    call.join();
  }
  EXPECT_EQ(outcome, (RuntimeCallOutcome{kAbiShutDown, "the owning Zor Driver runtime has been shut down"}));
  EXPECT_EQ(runtime->authorization->contexts.size(), 1U);
}

TEST_F(RuntimeThreadsTest, ReleasingWhileTheSweeperWaitsReturnsAtOnce) {
  auto runtime = create();
  ASSERT_NE(runtime, nullptr);
  clock.await_waiters(1);
  // No time passes: the stop message wakes the sweeper, and the release
  // joins it.
  runtime.reset();
  EXPECT_TRUE(sessions.cleanup_hook_ids().empty());
}

// Holds the sweeper inside its recording check until the test has let go of
// the runtime, so the turn's reference is the last one.
class HoldingRecordingManager final : public core::recording::RecordingHolder {
 public:
  core::recording::RecordingStateSnapshot recording_state_snapshot() const override {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    zor::testing_support::await_condition(changed_, lock, [&] { return released_; });
    return {};
  }
  std::optional<std::string> stop_active_recording(const core::recording::RecordingSelector&) const override {
    std::lock_guard lock(mutex_);
    ++stops_;
    return std::nullopt;
  }
  void wait_entered() {
    std::unique_lock lock(mutex_);
    zor::testing_support::await_condition(changed_, lock, [&] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int stops() {
    std::lock_guard lock(mutex_);
    return stops_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable bool entered_ = false;
  bool released_ = false;
  mutable int stops_ = 0;
};

TEST_F(RuntimeThreadsTest, ATeardownOnTheSweeperThreadDoesNotWaitForItself) {
  auto holding = std::make_shared<HoldingRecordingManager>();
  runtime_recordings = holding;
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::thread::id thread;
  };
  auto done = std::make_shared<Done>();
  std::atomic<std::thread::id> teardown_thread;
  services.teardown.clear_runtime_suspension = [&teardown_thread](std::string_view) {
    teardown_thread = std::this_thread::get_id();
  };
  services.after_sweeper_turn = [done] {
    std::lock_guard lock(done->mutex);
    done->done = true;
    done->thread = std::this_thread::get_id();
    done->changed.notify_all();
  };
  environment.set(std::string(kRecordingIdleTtlVariable), "1");
  auto runtime = create();
  ASSERT_NE(runtime, nullptr);
  clock.await_waiters(1);
  clock.advance(std::chrono::seconds(30));
  holding->wait_entered();
  runtime.reset();  // the sweeper's turn now holds the last reference
  holding->release();
  std::unique_lock lock(done->mutex);
  zor::testing_support::await_condition(done->changed, lock, [&] { return done->done; });
  EXPECT_EQ(teardown_thread.load(), done->thread);
  EXPECT_EQ(holding->stops(), 1);  // the teardown's stop of any recording
}

}  // namespace
}  // namespace zor::driver::sdk::runtime
