#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "common/tests/bounded_wait.h"
#include "driver/contract/tool_result.h"
#include "driver/sdk/c_api/entries.h"
#include "driver/sdk/c_api/operation.h"
#include "driver/sdk/runtime/tests/runtime_fixture.h"
#include "driver/sdk/runtime/tests/session_fixture.h"

namespace zor::driver::sdk::c_api {
namespace {

// One started operation's completions, counted.
struct RacedOperation {
  std::atomic<int> completions{0};
  std::atomic<AbiStatus> status{99};
};

struct RaceTally {
  std::mutex mutex;
  std::condition_variable changed;
  int done = 0;
};

struct RaceUserData {
  RacedOperation* operation;
  RaceTally* tally;
};

void race_callback(void* user_data, AbiStatus status, AbiOwnedBytes* result, AbiOwnedBytes* error) {
  auto* data = static_cast<RaceUserData*>(user_data);
  data->operation->status = status;
  data->operation->completions.fetch_add(1);
  std::free(result->data);
  std::free(error->data);
  RaceTally* tally = data->tally;
  delete data;
  // Notified under the lock: once the test sees the last completion it
  // destroys the tally, so nothing may touch it after the lock is given up.
  std::lock_guard lock(tally->mutex);
  ++tally->done;
  tally->changed.notify_all();
}

TEST(AbiOperationThreadsTest, EveryStartedOperationCallsBackExactlyOnce) {
  AbiExecutorHooks hooks;
  hooks.thread_start = [](AbiThreadKind) -> std::expected<void, std::string> { return {}; };
  AbiExecutorCell cell(hooks);
  auto executor = cell.get();
  ASSERT_TRUE(executor) << executor.error().message;

  constexpr int kThreads = 8;
  constexpr int kPerThread = 60;
  std::vector<std::unique_ptr<RacedOperation>> operations;
  for (int i = 0; i < kThreads * kPerThread; ++i) operations.push_back(std::make_unique<RacedOperation>());
  RaceTally tally;

  std::vector<std::thread> hosts;
  for (int t = 0; t < kThreads; ++t) {
    hosts.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t) * 7919u + 1u);
      for (int i = 0; i < kPerThread; ++i) {
        RacedOperation* op = operations[static_cast<std::size_t>(t * kPerThread + i)].get();
        const unsigned shape = random() % 6;
        // Calls that may be cancelled wait for their stop request; the
        // others finish at once or after a few yields.
        const bool will_cancel = shape < 3;
        AbiRuntimeCall call = [will_cancel, spins = random() % 50](std::stop_token stop) {
          if (will_cancel) {
            std::mutex mutex;
            std::condition_variable_any changed;
            std::unique_lock lock(mutex);
            changed.wait(lock, stop, [] { return false; });
          } else {
            for (unsigned k = 0; k < spins; ++k) std::this_thread::yield();
          }
          return runtime::RuntimeCallOutcome{kAbiOk, "{}"};
        };
        auto* handle = new AbiOperation{
            start_abi_operation(*executor, std::move(call), race_callback, new RaceUserData{op, &tally})};
        for (unsigned k = random() % 20; k > 0; --k) std::this_thread::yield();
        if (will_cancel || shape == 3) {
          sdk_abi_cancel(handle);
          if (random() % 2 == 0) sdk_abi_cancel(handle);
        }
        if (random() % 2 == 0) {
          sdk_abi_operation_release(handle);
        } else {
          std::thread([handle] { sdk_abi_operation_release(handle); }).join();
        }
      }
    });
  }
  for (auto& host : hosts) host.join();
  {
    std::unique_lock lock(tally.mutex);
    zor::testing_support::await_condition(tally.changed, lock, [&] { return tally.done == kThreads * kPerThread; });
  }
  for (const auto& op : operations) {
    EXPECT_EQ(op->completions.load(), 1);
    const AbiStatus status = op->status.load();
    EXPECT_TRUE(status == kAbiOk || status == kAbiCancelled) << status;
  }
}

// Every completion of one operation, with its texts and the thread's name.
struct ShutdownRecord {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<AbiStatus, std::string>> completions;
  std::string thread_name;

  static void callback(void* user_data, AbiStatus status, AbiOwnedBytes* result, AbiOwnedBytes* error) {
    auto* self = static_cast<ShutdownRecord*>(user_data);
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard lock(self->mutex);
    self->completions.emplace_back(status, std::string(reinterpret_cast<const char*>(error->data), error->length));
    self->thread_name = name;
    std::free(result->data);
    std::free(error->data);
    self->changed.notify_all();
  }
};

TEST(AbiOperationThreadsTest, ACallTheExecutorNeverRanEndsWithStatusSixOnceItShutsDown) {
  // The pool has one thread and may not grow, so a call started while that
  // thread is busy waits in the queue until the executor shuts down.
  auto refuse = std::make_shared<std::atomic<bool>>(false);
  AbiExecutorHooks hooks;
  hooks.thread_start = [](AbiThreadKind) -> std::expected<void, std::string> { return {}; };
  hooks.thread_spawn = [refuse](AbiThreadKind kind) {
    if (kind == AbiThreadKind::blocking && refuse->load()) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
  };
  std::optional<AbiExecutorCell> cell;
  cell.emplace(hooks);
  auto executor = cell->get();
  ASSERT_TRUE(executor) << executor.error().message;
  refuse->store(true);
  auto hold = std::make_shared<zor::testing_support::BoundedLatch>(1);
  auto busy = std::make_shared<zor::testing_support::BoundedLatch>(1);
  ASSERT_TRUE((*executor)->spawn_blocking([hold, busy] {
    busy->count_down();
    hold->wait();
  }));
  busy->wait();

  auto ran = std::make_shared<std::atomic<bool>>(false);
  ShutdownRecord record;
  auto signal = start_abi_operation(
      *executor,
      [ran](std::stop_token) {
        ran->store(true);
        return runtime::RuntimeCallOutcome{kAbiOk, "{}"};
      },
      ShutdownRecord::callback, &record);
  ASSERT_NE(signal, nullptr);
  (*executor)->shut_down();
  hold->count_down();
  {
    std::unique_lock lock(record.mutex);
    zor::testing_support::await_condition(record.changed, lock, [&] { return !record.completions.empty(); });
  }
  // A cancel after the end changes nothing, and an operation started on the
  // shut-down executor never starts.
  signal->cancel();
  EXPECT_EQ(start_abi_operation(*executor, [](std::stop_token) { return runtime::RuntimeCallOutcome{kAbiOk, "{}"}; },
                                ShutdownRecord::callback, &record),
            nullptr);
  signal.reset();
  executor->reset();
  cell.reset();  // joins every thread: nothing can call back any more

  EXPECT_FALSE(ran->load());
  std::lock_guard lock(record.mutex);
  ASSERT_EQ(record.completions.size(), 1u);
  EXPECT_EQ(record.completions[0].first, kAbiInternal);
  EXPECT_TRUE(std::regex_match(record.completions[0].second,
                               std::regex("native Zor Driver task failed: task [0-9]+ was cancelled")))
      << record.completions[0].second;
  EXPECT_EQ(record.thread_name, "zor-driver-abi");
}

// A tool that runs until its call is asked to stop.
class UntilStoppedTool final : public core::tool::Tool {
 public:
  explicit UntilStoppedTool(std::string name) : definition_{std::move(name), "", Json::object(), {}} {}
  const core::tool::ToolDefinition& definition() const override { return definition_; }
  core::tool::ToolResult call(const core::tool::CallContext& context, Json) const override {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::unique_lock lock(mutex);
    changed.wait(lock, context.stop, [] { return false; });
    return contract::tool_result_text("stopped");
  }

 private:
  core::tool::ToolDefinition definition_;
};

class AbiEntryThreadsTest : public runtime::testing::RuntimeFixture {
 protected:
  void SetUp() override {
    runtime = create();
    ASSERT_NE(runtime, nullptr);
    runtime->state->registry->tools->register_shared(
        std::make_shared<runtime::testing::ArgumentKeepingTool>(runtime::testing::kKeepTool, contract::tool_result_text("kept")));
    runtime->state->registry->tools->register_shared(std::make_shared<UntilStoppedTool>(runtime::testing::kUntilStoppedTool));
    // A cancelled call's tool runs on after its completion, holding the
    // session (and so the runtime, which uses this fixture's members). The
    // handle's reference is counted apart: when the host's and every
    // call's copy are gone, the real reference goes and the test is told.
    auto session = runtime::testing::open_session(runtime, "work", clock);
    runtime::TrustedRuntimeSession* raw = session.get();
    handle.session = std::shared_ptr<runtime::TrustedRuntimeSession>(
        raw, [session = std::move(session), released = released](runtime::TrustedRuntimeSession*) mutable {
          session.reset();
          std::lock_guard lock(released->mutex);
          released->done = true;
          released->changed.notify_all();
        });
  }
  void TearDown() override {
    handle.session.reset();
    {
      std::unique_lock lock(released->mutex);
      zor::testing_support::await_condition(released->changed, lock, [&] { return released->done; });
    }
    runtime.reset();
  }

  struct SessionReleased {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  std::shared_ptr<SessionReleased> released = std::make_shared<SessionReleased>();
  std::shared_ptr<runtime::EmbeddedRuntime> runtime;
  AbiTrustedSession handle;
};

// Through the entry and the host's adapter: the completion may arrive before
// `sdk_abi_call` has returned, cancels race the end of the call, handles are
// released on other threads; every call's receiver gets exactly one value.
TEST_F(AbiEntryThreadsTest, EveryCallDeliversOnceThroughTheAdapter) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 40;
  std::atomic<int> delivered{0};
  std::vector<std::thread> hosts;
  for (int t = 0; t < kThreads; ++t) {
    hosts.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t) * 104729u + 3u);
      for (int i = 0; i < kPerThread; ++i) {
        const bool until_stopped = random() % 3 == 0;
        const std::string_view name = until_stopped ? std::string_view(runtime::testing::kUntilStoppedTool) : runtime::testing::kKeepTool;
        const std::string_view args = "{\"n\":1}";
        auto [cell, receiver] = abi_completion_channel();
        AbiOperation* operation = nullptr;
        const AbiStatus started =
            sdk_abi_call(&handle, reinterpret_cast<const unsigned char*>(name.data()), name.size(),
                         reinterpret_cast<const unsigned char*>(args.data()), args.size(),
                         sdk_abi_completion_callback, cell, &operation, nullptr);
        ASSERT_EQ(started, kAbiOk);
        for (unsigned k = random() % 20; k > 0; --k) std::this_thread::yield();
        const bool cancel = until_stopped || random() % 2 == 0;
        if (cancel) {
          sdk_abi_cancel(operation);
          if (random() % 2 == 0) sdk_abi_cancel(operation);
        }
        if (random() % 2 == 0) {
          sdk_abi_operation_release(operation);
        } else {
          std::thread([operation] { sdk_abi_operation_release(operation); }).join();
        }
        auto done = receiver.wait(system_clock(), Clock::Steady::max());
        ASSERT_TRUE(done.has_value());
        if (until_stopped) {
          EXPECT_EQ(*done, (AbiCompletion{kAbiCancelled, "", "Zor Driver operation was cancelled"}));
        } else if (done->status == kAbiOk) {
          EXPECT_EQ(done->result, contract::tool_result_to_mcp_text(contract::tool_result_text("kept")));
        } else {
          EXPECT_TRUE(cancel);
          EXPECT_EQ(done->status, kAbiCancelled);
        }
        // Nothing else comes: the sender went with its one value.
        EXPECT_FALSE(receiver.wait(system_clock(), Clock::Steady::max()).has_value());
        EXPECT_TRUE(receiver.sender_gone());
        ++delivered;
      }
    });
  }
  for (auto& host : hosts) host.join();
  EXPECT_EQ(delivered.load(), kThreads * kPerThread);
}

}  // namespace
}  // namespace zor::driver::sdk::c_api
