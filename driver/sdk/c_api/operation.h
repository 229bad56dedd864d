#pragma once

// One asynchronous tool call of the C interface. The runtime call runs on
// the executor's blocking pool with a stop source; the operation's race
// between "the call finished" and "cancelled" is one atomic decision, and
// the winner's completion runs exactly once: on the pool thread that ran the
// call when the call wins, on an executor worker when the cancellation wins.
// A cancellation answers 5 at once: the tool sees the stop request at its
// next wait and what it already did is not undone.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

#include "driver/sdk/c_api/executor.h"
#include "driver/sdk/c_api/zor_abi.h"
#include "driver/sdk/runtime/runtime.h"

namespace zor::driver::sdk::c_api {

inline constexpr std::string_view kOperationCancelledText = "Zor Driver operation was cancelled";
inline constexpr std::string_view kOperationPanickedText = "the native Zor Driver core panicked during an async operation";
inline constexpr std::string_view kTaskFailedPrefix = "native Zor Driver task failed: ";

using AbiRuntimeCall = std::function<runtime::RuntimeCallOutcome(std::stop_token)>;

// The cancellation signal shared by the handle and the operation: a flag
// set once and a one-permit notifier. A wake-up given while nobody waits is
// kept as the permit that completes the next wait at once.
class OperationCancellation {
 public:
  // Sets the flag, then wakes the registered wait or stores the permit.
  void cancel();
  // Registers `wake` as the wait, unless the flag or the permit is already
  // there (checked under the notifier's lock); false then, and the permit is
  // used up.
  bool register_wait(std::function<void()> wake);
  // Drops a registered wait.
  void drop_wait();

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  bool permit_ = false;
  std::function<void()> waiter_;
};

// Starts the operation on `executor` (registers the cancellation wait and
// hands the call to the blocking pool, from the calling thread) and returns
// its cancellation signal; never blocks on work and never calls `completion`.
// Null when the executor has shut down: nothing started, and `completion`
// is never called. Once started, the completion comes exactly once, also
// when the executor shuts down before the call ran: status 6 with
// "native Zor Driver task failed: task {id} was cancelled".
std::shared_ptr<OperationCancellation> start_abi_operation(const std::shared_ptr<AbiExecutor>& executor,
                                                           AbiRuntimeCall call, AbiCompletionCallback completion,
                                                           void* user_data);

}  // namespace zor::driver::sdk::c_api

// The operation handle: one reference to the signal, nothing else.
struct AbiOperation {
  std::shared_ptr<zor::driver::sdk::c_api::OperationCancellation> cancellation;
};
