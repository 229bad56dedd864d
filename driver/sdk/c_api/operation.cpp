#include "driver/sdk/c_api/operation.h"

#include <cstdlib>
#include <cstring>
#include <optional>

namespace zor::driver::sdk::c_api {

void OperationCancellation::cancel() {
  cancelled_.store(true);
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (waiter_) {
      wake = std::move(waiter_);
      waiter_ = nullptr;
    } else {
      permit_ = true;
    }
  }
  if (wake) wake();
}

bool OperationCancellation::register_wait(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  // Re-checked under the lock: a cancellation between an earlier look at
  // the flag and this registration is never lost.
  if (cancelled_.load() || permit_) {
    permit_ = false;
    return false;
  }
  waiter_ = std::move(wake);
  return true;
}

void OperationCancellation::drop_wait() {
  std::function<void()> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped = std::move(waiter_);
    waiter_ = nullptr;
  }
}

namespace {

AbiOwnedBytes abi_owned_text(std::string_view text) {
  AbiBuffer buffer = abi_buffer_from_bytes(text);
  return AbiOwnedBytes{buffer.data, buffer.length, buffer.capacity};
}

struct AbiOperationTask : std::enable_shared_from_this<AbiOperationTask> {
  std::shared_ptr<AbiExecutor> executor;
  AbiCompletionCallback completion = nullptr;
  void* user_data = nullptr;
  std::shared_ptr<OperationCancellation> cancellation;
  std::atomic<bool> decided{false};
  std::stop_source stop;

  void deliver(AbiStatus status, std::string_view result, std::string_view error) {
    AbiOwnedBytes result_bytes = status == kAbiOk ? abi_owned_text(result) : AbiOwnedBytes{nullptr, 0, 0};
    AbiOwnedBytes error_bytes = status == kAbiOk ? AbiOwnedBytes{nullptr, 0, 0} : abi_owned_text(error);
    try {
      completion(user_data, status, &result_bytes, &error_bytes);
    } catch (...) {
      // A callback has C linkage; nothing of it may end a worker.
    }
    cancellation = nullptr;
  }

  // Branch 0: the runtime call's outcome arrived.
  void call_finished(const runtime::RuntimeCallOutcome& outcome) {
    if (decided.exchange(true)) return;
    cancellation->drop_wait();
    deliver(outcome.status, outcome.text, outcome.text);
  }

  // Branch 1: the cancellation wait completed.
  void cancelled() {
    if (decided.exchange(true)) return;
    stop.request_stop();
    deliver(kAbiCancelled, {}, kOperationCancelledText);
  }

  // Runs on the starting thread and never calls the completion there.
  // False when the executor has shut down: nothing started then.
  bool start(AbiRuntimeCall call) {
    auto self = shared_from_this();
    // The cancellation wait is registered before the call is spawned: once
    // the call runs, its completion may win on its pool thread at any
    // moment and release what the task holds, `cancellation` included.
    // Registered first, the wait is always dropped by whichever branch wins,
    // so no wake-up closure outlives the race.
    const bool waiting = cancellation->register_wait([self] { self->spawn_cancelled(); });
    bool queued = false;
    try {
      queued = executor->spawn_blocking(
          [self, call = std::move(call)]() mutable {
            runtime::RuntimeCallOutcome outcome;
            try {
              outcome = call(self->stop.get_token());
            } catch (...) {
              // The payload is dropped unread.
              outcome = runtime::RuntimeCallOutcome{kAbiPanicked, std::string(kOperationPanickedText)};
            }
            call = nullptr;  // the call's session reference goes before the completion
            // Completed here, on the pool thread that ran the call: a hop to a
            // worker would cost one more scheduler wake-up per call, and a
            // callback that blocks holds this pool thread, never a worker.
            self->call_finished(outcome);
          },
          // The executor shut down before the call ran: the call is dropped
          // unrun and the operation ends without an outcome of its own.
          [self](std::string_view reason) {
            std::string text = std::string(kTaskFailedPrefix) + std::string(reason);
            self->call_finished(runtime::RuntimeCallOutcome{kAbiInternal, std::move(text)});
          });
    } catch (const std::exception& error) {
      // No pool thread will run the call: the failure is completed on a
      // worker, never on the starting thread.
      auto fail = [self, text = std::string(kTaskFailedPrefix) + error.what()] {
        self->call_finished(runtime::RuntimeCallOutcome{kAbiInternal, text});
      };
      queued = executor->spawn(fail, [fail](std::string_view) { fail(); });
      if (queued) return true;
    }
    if (!queued) {
      decided.store(true);
      cancellation->drop_wait();
      cancellation = nullptr;
      return false;
    }
    // Cancelled before the start: the call was still spawned and is now
    // asked to stop (unless its completion got there first).
    if (!waiting) spawn_cancelled();
    return true;
  }

  // Hands the cancellation branch to a worker. Once the executor has shut
  // down no worker takes it: the call is still asked to stop, and its own
  // completion (or its abandon step) decides the operation.
  void spawn_cancelled() {
    auto self = shared_from_this();
    if (!executor->spawn([self] { self->cancelled(); },
                         [self](std::string_view) { self->stop.request_stop(); })) {
      stop.request_stop();
    }
  }
};

}  // namespace

std::shared_ptr<OperationCancellation> start_abi_operation(const std::shared_ptr<AbiExecutor>& executor,
                                                           AbiRuntimeCall call, AbiCompletionCallback completion,
                                                           void* user_data) {
  auto cancellation = std::make_shared<OperationCancellation>();
  auto task = std::make_shared<AbiOperationTask>();
  task->executor = executor;
  task->completion = completion;
  task->user_data = user_data;
  task->cancellation = cancellation;
  if (!task->start(std::move(call))) return nullptr;
  return cancellation;
}

}  // namespace zor::driver::sdk::c_api
