#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "driver/sdk/c_api/operation.h"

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
  {
    std::lock_guard lock(tally->mutex);
    ++tally->done;
  }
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
    tally.changed.wait(lock, [&] { return tally.done == kThreads * kPerThread; });
  }
  for (const auto& op : operations) {
    EXPECT_EQ(op->completions.load(), 1);
    const AbiStatus status = op->status.load();
    EXPECT_TRUE(status == kAbiOk || status == kAbiCancelled) << status;
  }
}

}  // namespace
}  // namespace zor::driver::sdk::c_api
