#pragma once

// The SDK's exchanges with other processes (a trusted service connection, the
// private worker) run as one-shot tasks on the embedded runtime's blocking
// pool (`c_api::process_abi_executor()`), and the calling thread waits for
// the task with its stop token. A caller that gives up returns at once with
// the cancellation error; the task still runs to its end (the exchange is
// finished, its reply read and dropped), so the carrier stays in step. An
// exception in the task is rethrown on the caller's thread, where the
// bound-session code words it as the failed join it stands for ("join
// trusted service request: …", "join private worker request: …").

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "driver/sdk/error.h"

namespace zor::driver::sdk {

// Starts `task` on a blocking thread; false (or a throw) when it could not
// be started. A task the pool drops unrun (it shut down first) runs
// `abandoned` with the pool's text instead. The default is the process
// executor's blocking pool.
using BlockingSpawner = std::function<bool(std::function<void()> task, std::function<void(std::string_view)> abandoned)>;
BlockingSpawner process_blocking_spawner();

// What a call abandoned by its caller answers: the runtime's cancellation of
// `operation` ("<operation>: Zor Driver operation was cancelled").
SdkError sdk_cancelled_error(std::string_view operation);
// The same as text, for carriers whose failures are texts.
std::string sdk_cancelled_text(std::string_view operation);
inline constexpr std::string_view kBlockingTaskNotStarted = "the blocking task could not be started";

// Runs `work` once on a blocking thread from `spawner` (the process pool when
// empty) and waits for its outcome or the stop token. A stop request returns
// `on_stop()` at once and leaves the task running; its outcome is dropped.
// A stop requested before the call starts no task.
// A task that throws, or one that could not be started, throws here.
template <class T>
T run_blocking(std::function<T()> work, std::stop_token stop, const std::function<T()>& on_stop,
               const BlockingSpawner& spawner = {}) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::optional<T> value;
    std::exception_ptr failure;
    bool done = false;
  };
  // A caller that gave up before the task was handed over starts nothing.
  if (stop.stop_requested()) return on_stop();
  auto shared = std::make_shared<Shared>();
  auto task = [shared, work = std::move(work)] {
    std::optional<T> value;
    std::exception_ptr failure;
    try {
      value.emplace(work());
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard lock(shared->mutex);
      shared->value = std::move(value);
      shared->failure = failure;
      shared->done = true;
    }
    shared->changed.notify_all();
  };
  auto abandoned = [shared](std::string_view text) {
    {
      std::lock_guard lock(shared->mutex);
      shared->failure = std::make_exception_ptr(std::runtime_error(std::string(text)));
      shared->done = true;
    }
    shared->changed.notify_all();
  };
  const BlockingSpawner& start = spawner ? spawner : process_blocking_spawner();
  if (!start(std::move(task), std::move(abandoned))) {
    throw std::runtime_error(std::string(kBlockingTaskNotStarted));
  }
  std::unique_lock lock(shared->mutex);
  if (!shared->changed.wait(lock, stop, [&] { return shared->done; })) {
    lock.unlock();
    return on_stop();
  }
  if (shared->failure) std::rethrow_exception(shared->failure);
  return std::move(*shared->value);
}

}  // namespace zor::driver::sdk
