#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "common/tests/bounded_wait.h"
#include "driver/sdk/c_api/entries.h"
#include "driver/sdk/c_api/operation.h"
#include "driver/sdk/runtime/tests/session_fixture.h"

namespace zor::driver::sdk::c_api {
namespace {

AbiExecutorHooks operation_quiet_hooks() {
  AbiExecutorHooks hooks;
  hooks.thread_start = [](AbiThreadKind) -> std::expected<void, std::string> { return {}; };
  return hooks;
}

// Records every completion of the operations it is handed as user data.
struct OperationRecorder {
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  AbiStatus status = 99;
  bool result_zero = false;
  bool error_zero = false;
  std::string result;
  std::string error;

  static void callback(void* user_data, AbiStatus status, AbiOwnedBytes* result, AbiOwnedBytes* error) {
    auto* self = static_cast<OperationRecorder*>(user_data);
    std::lock_guard lock(self->mutex);
    ++self->calls;
    self->status = status;
    self->result_zero = result->data == nullptr && result->length == 0 && result->capacity == 0;
    self->error_zero = error->data == nullptr && error->length == 0 && error->capacity == 0;
    self->result.assign(reinterpret_cast<const char*>(result->data), result->length);
    self->error.assign(reinterpret_cast<const char*>(error->data), error->length);
    std::free(result->data);
    std::free(error->data);
    self->changed.notify_all();
  }
  void wait_for(int n) {
    std::unique_lock lock(mutex);
    zor::testing_support::await_condition(changed, lock, [&] { return calls >= n; });
  }
};

class AbiOperationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto got = cell.get();
    ASSERT_TRUE(got) << got.error().message;
    executor = *got;
  }
  AbiExecutorCell cell{operation_quiet_hooks()};
  std::shared_ptr<AbiExecutor> executor;
};

TEST_F(AbiOperationTest, OutcomesBecomeStatusesAndRecords) {
  struct Case {
    const char* what;
    AbiRuntimeCall call;
    AbiStatus status;
    std::string result;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"completed", [](std::stop_token) { return runtime::RuntimeCallOutcome{kAbiOk, "{\"a\":1}"}; }, kAbiOk,
       "{\"a\":1}", ""},
      {"empty result", [](std::stop_token) { return runtime::RuntimeCallOutcome{kAbiOk, ""}; }, kAbiOk, "", ""},
      {"failed", [](std::stop_token) { return runtime::RuntimeCallOutcome{kAbiShutDown, "gone"}; }, kAbiShutDown, "",
       "gone"},
      {"failed, no message", [](std::stop_token) { return runtime::RuntimeCallOutcome{kAbiInternal, ""}; },
       kAbiInternal, "", ""},
      {"throws", [](std::stop_token) -> runtime::RuntimeCallOutcome { throw std::logic_error("boom"); }, kAbiPanicked,
       "", "the native Zor Driver core panicked during an async operation"},
      {"throws a non-exception", [](std::stop_token) -> runtime::RuntimeCallOutcome { throw 42; }, kAbiPanicked, "",
       "the native Zor Driver core panicked during an async operation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OperationRecorder recorder;
    auto signal = start_abi_operation(executor, c.call, OperationRecorder::callback, &recorder);
    recorder.wait_for(1);
    EXPECT_EQ(recorder.status, c.status);
    EXPECT_EQ(recorder.result, c.result);
    EXPECT_EQ(recorder.error, c.error);
    EXPECT_EQ(recorder.result_zero, c.result.empty());
    EXPECT_EQ(recorder.error_zero, c.error.empty());
    // Cancelling after the completion changes nothing.
    signal->cancel();
    signal->cancel();
  }
}

TEST_F(AbiOperationTest, ACancelAnswersAtOnceAndTheToolSeesTheStopAtItsNextWait) {
  struct Tool {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool entered = false;
    bool saw_stop = false;
    bool returned = false;
  };
  auto tool = std::make_shared<Tool>();
  OperationRecorder recorder;
  auto signal = start_abi_operation(
      executor,
      [tool](std::stop_token stop) {
        std::unique_lock lock(tool->mutex);
        tool->entered = true;
        tool->changed.notify_all();
        tool->changed.wait(lock, stop, [] { return false; });
        tool->saw_stop = stop.stop_requested();
        tool->returned = true;
        tool->changed.notify_all();
        return runtime::RuntimeCallOutcome{kAbiOk, "late"};
      },
      OperationRecorder::callback, &recorder);
  {
    std::unique_lock lock(tool->mutex);
    zor::testing_support::await_condition(tool->changed, lock, [&] { return tool->entered; });
  }
  signal->cancel();
  recorder.wait_for(1);  // before the tool has returned
  EXPECT_EQ(recorder.status, kAbiCancelled);
  EXPECT_EQ(recorder.error, "Zor Driver operation was cancelled");
  EXPECT_TRUE(recorder.result_zero);
  {
    std::unique_lock lock(tool->mutex);
    zor::testing_support::await_condition(tool->changed, lock, [&] { return tool->returned; });
    EXPECT_TRUE(tool->saw_stop);
  }
  signal->cancel();  // twice: as once
  // The executor serves the next call.
  OperationRecorder next;
  start_abi_operation(executor, [](std::stop_token) { return runtime::RuntimeCallOutcome{kAbiOk, "x"}; },
                      OperationRecorder::callback, &next);
  next.wait_for(1);
  EXPECT_EQ(next.status, kAbiOk);
  std::lock_guard lock(recorder.mutex);
  EXPECT_EQ(recorder.calls, 1);
}

TEST_F(AbiOperationTest, ACancelBeforeTheFirstRunIsNotLost) {
  // Both workers are held, so the cancellation's completion cannot run
  // before the handle has gone, while the call itself is still waiting.
  auto hold = std::make_shared<zor::testing_support::BoundedLatch>(1);
  auto held = std::make_shared<zor::testing_support::BoundedLatch>(2);
  for (int i = 0; i < 2; ++i) {
    executor->spawn([hold, held] {
      held->count_down();
      hold->wait();
    });
  }
  held->wait();
  auto tool_may_end = std::make_shared<zor::testing_support::BoundedLatch>(1);
  OperationRecorder recorder;
  auto signal = start_abi_operation(
      executor,
      [tool_may_end](std::stop_token) {
        tool_may_end->wait();
        return runtime::RuntimeCallOutcome{kAbiOk, "done"};
      },
      OperationRecorder::callback, &recorder);
  signal->cancel();
  signal.reset();  // the handle's reference goes; the completion still comes
  hold->count_down();
  recorder.wait_for(1);
  EXPECT_EQ(recorder.status, kAbiCancelled);
  tool_may_end->count_down();
}

TEST_F(AbiOperationTest, ReleasingWithoutCancellingStillCompletes) {
  OperationRecorder recorder;
  auto go = std::make_shared<zor::testing_support::BoundedLatch>(1);
  auto* handle = new AbiOperation{start_abi_operation(
      executor,
      [go](std::stop_token) {
        go->wait();
        return runtime::RuntimeCallOutcome{kAbiOk, "r"};
      },
      OperationRecorder::callback, &recorder)};
  sdk_abi_operation_release(handle);
  go->count_down();
  recorder.wait_for(1);
  EXPECT_EQ(recorder.status, kAbiOk);
  EXPECT_EQ(recorder.result, "r");
}

TEST_F(AbiOperationTest, AThrowingCreationAnswersSevenAndTheNextCallCreates) {
  auto throws = std::make_shared<std::atomic<bool>>(true);
  AbiExecutorHooks hooks = operation_quiet_hooks();
  hooks.start_signal_seen = [throws](std::size_t) {
    if (throws->exchange(false)) throw std::runtime_error("no thread");
  };
  AbiExecutorCell fresh(hooks);
  AbiTrustedSession session;  // never reached by a call here
  AbiOperation* operation = nullptr;
  AbiOwnedBytes error{};
  const std::string_view name = runtime::testing::kKeepTool, args = "{}";
  auto call = [&] {
    return abi_call_on(fresh, &session, reinterpret_cast<const unsigned char*>(name.data()), name.size(),
                       reinterpret_cast<const unsigned char*>(args.data()), args.size(), OperationRecorder::callback,
                       nullptr, &operation, &error);
  };
  EXPECT_EQ(call(), kAbiPanicked);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(error.data), error.length),
            "the native Zor Driver core panicked; no panic crossed the C ABI");
  std::free(error.data);
  EXPECT_EQ(operation, nullptr);
  EXPECT_TRUE(fresh.get());
}

TEST_F(AbiOperationTest, AnUnavailableExecutorIsStatusThree) {
  AbiExecutorHooks hooks;
  hooks.thread_start = [](AbiThreadKind kind) -> std::expected<void, std::string> {
    if (kind == AbiThreadKind::blocking) return std::unexpected(std::string("no context"));
    return {};
  };
  AbiExecutorCell broken(hooks);
  AbiTrustedSession session;
  AbiOperation* operation = nullptr;
  AbiOwnedBytes error{};
  const std::string_view name = runtime::testing::kKeepTool, args = "{}";
  EXPECT_EQ(abi_call_on(broken, &session, reinterpret_cast<const unsigned char*>(name.data()), name.size(),
                        reinterpret_cast<const unsigned char*>(args.data()), args.size(), OperationRecorder::callback,
                        nullptr, &operation, &error),
            kAbiExecutorUnavailable);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(error.data), error.length),
            "create Zor Driver ABI executor: initialize Windows physical-pixel context for Zor Driver ABI threads: "
            "no context");
  std::free(error.data);
  EXPECT_EQ(operation, nullptr);
}

}  // namespace
}  // namespace zor::driver::sdk::c_api
