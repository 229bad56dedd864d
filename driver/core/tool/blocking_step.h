#pragma once

// Blocking work of a call on a worker thread of its own.
//
// A step that may block (accessibility calls, window classes, repeated
// invokes) runs on a new thread while the call waits for it with its stop
// token. When the call is stopped first, the caller goes on with its own
// clean-up at once and the step is not interrupted: it runs to its end and
// its outcome is dropped unread. The step therefore owns (shared) copies of
// everything it touches; nothing it reads may live on the caller's stack.
//
// A step that throws ends abnormally; the caller sees "Task error: {what}".
//
// A call may hand its steps to a set of worker threads kept for reuse
// (`BlockingStepWorkers`) instead: a step then runs on the thread of the set
// that became idle last (only it is woken; one idle longer ends when its idle
// life is over), or on a new one when none is idle, with the same semantics as above
// (an abandoned step still runs to its end on its thread, which is busy
// until then, so a hung step never holds up another call's). A thread of a
// set keeps what earlier steps left in its thread-local state (a COM
// apartment entered, for one): only steps that rely on none of it, or leave
// it as every one of them finds it, share a set.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "common/clock.h"

namespace zor::driver::core::tool {

struct BlockingStepFailure {
  enum class Kind : std::uint8_t {
    abandoned,  // the call was stopped (or its deadline passed) first
    failed,     // the step ended abnormally
  };
  Kind kind = Kind::failed;
  // "Task error: {the failure's text}".
  std::string text;
};

// "Task error: " and the text of the exception in flight (inside a catch).
std::string blocking_step_failure_text(const std::exception_ptr& failure);

// Waits on `clock` until `ended` holds, `stop` is requested or `deadline`
// passes: true when `ended` holds. Without a deadline the wait is renewed a
// day at a time, so only `ended` or the stop request ends it. For a caller
// awaiting a step's outcome kept under `lock`.
bool await_step_end(const Clock& clock, std::unique_lock<std::mutex>& lock, std::condition_variable_any& changed,
                    std::stop_token stop, std::optional<Clock::Steady> deadline, const std::function<bool()>& ended);

// Worker threads kept for reuse by blocking steps. A thread that has run a
// step waits for another; one left idle for `idle_life` of `clock` ends.
// Threads are detached: a busy one ends after its step even when the set is
// gone. The clock must outlive the set's idle threads (the destructor waits
// for those to leave their wait; a busy thread no longer reads the clock).
class BlockingStepWorkers {
 public:
  BlockingStepWorkers(const Clock& clock, std::chrono::nanoseconds idle_life);
  ~BlockingStepWorkers();
  BlockingStepWorkers(const BlockingStepWorkers&) = delete;
  BlockingStepWorkers& operator=(const BlockingStepWorkers&) = delete;

  // Runs `job` on the set's thread that became idle last, or on a new one
  // when none is idle; then `then`, when given, on the same thread once it
  // is back among the idle ones (where the job's caller can be told: woken
  // at once, it finds the thread idle for its next step). Neither throws.
  // Throws std::system_error when a thread is needed and none starts.
  void run(std::function<void()> job, std::function<void()> then = {});

  // The set's threads that have not ended (busy or idle), and the idle ones.
  std::size_t threads() const;
  std::size_t idle_threads() const;
  // Blocks until the set has `count` threads; false after `limit` (a guard
  // for tests, not a timing).
  bool await_threads(std::size_t count, std::chrono::milliseconds limit) const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// The set the process's window reads run their accessibility steps on
// (threads idle for 30 s end). Never destroyed.
BlockingStepWorkers& window_read_step_workers();

namespace detail {

template <class T>
struct BlockingStepState {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::optional<T> value;
  std::optional<std::string> failure;
  bool done = false;
};

}  // namespace detail

// Runs `step` on a new thread (or on a thread of `workers`) and waits on
// `clock` until it ends, `stop` is requested or `deadline` passes. The step
// runs to its end in every case.
template <class T>
std::expected<T, BlockingStepFailure> run_blocking_step(const Clock& clock, std::stop_token stop,
                                                        std::optional<Clock::Steady> deadline,
                                                        std::function<T()> step,
                                                        BlockingStepWorkers* workers = nullptr) {
  auto state = std::make_shared<detail::BlockingStepState<T>>();
  if (stop.stop_requested()) {
    return std::unexpected(BlockingStepFailure{BlockingStepFailure::Kind::abandoned, "Task error: task was cancelled"});
  }
  try {
    auto job = [state, step = std::move(step)]() mutable {
      std::optional<T> value;
      std::optional<std::string> failure;
      try {
        value.emplace(step());
      } catch (...) {
        failure = blocking_step_failure_text(std::current_exception());
      }
      // Whatever the step held goes before the caller is told.
      step = nullptr;
      {
        std::lock_guard lock(state->mutex);
        state->value = std::move(value);
        state->failure = std::move(failure);
        state->done = true;
      }
    };
    // Told after the lock is let go, so the woken caller does not wait on
    // it; this hold keeps the state alive until then. On a set, once the
    // thread is back among its idle ones.
    auto tell = [state] { state->changed.notify_all(); };
    if (workers != nullptr) {
      workers->run(std::move(job), std::move(tell));
    } else {
      std::thread([job = std::move(job), tell = std::move(tell)]() mutable {
        job();
        tell();
      }).detach();
    }
  } catch (const std::system_error& error) {
    return std::unexpected(
        BlockingStepFailure{BlockingStepFailure::Kind::failed, std::string("Task error: ") + error.what()});
  }
  std::unique_lock lock(state->mutex);
  if (!await_step_end(clock, lock, state->changed, stop, deadline, [&] { return state->done; })) {
    return std::unexpected(BlockingStepFailure{BlockingStepFailure::Kind::abandoned, "Task error: task was cancelled"});
  }
  if (state->failure) {
    return std::unexpected(BlockingStepFailure{BlockingStepFailure::Kind::failed, std::move(*state->failure)});
  }
  return std::move(*state->value);
}

}  // namespace zor::driver::core::tool
