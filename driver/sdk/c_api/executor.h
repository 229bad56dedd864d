#pragma once

// The process-wide executor of the driver's C interface: two worker threads
// that carry the completions a cancellation wins, and a blocking pool that
// runs the runtime calls themselves (ordinary blocking driver code) and the
// completions of the calls it finished. Every thread is named
// "zor-driver-abi" and passes through the thread-start step (the
// per-monitor-v2 DPI context) before its first task. Blocking work never
// runs on the two workers: two blocking tools there would freeze every
// cancellation of the process. A pool thread that has just finished a task
// polls briefly for the next one before it parks (backing off when polls
// come back empty), so a host calling again at once skips a wake-up.
//
// Creation happens once, on first use, on the caller's thread: it waits up
// to 5 seconds for each worker's start and then 5 seconds for one
// blocking-pool thread. A failed creation is kept and reported to every
// later caller; one that throws leaves nothing, so the next use tries again.
// (The once-guard is our own: std::call_once with a throwing callable hangs
// the next caller under ThreadSanitizer, whose pthread_once never resets.)

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "driver/sdk/abi.h"

namespace zor::driver::sdk::c_api {

inline constexpr std::string_view kAbiThreadName = "zor-driver-abi";
inline constexpr std::chrono::seconds kAbiStartWait{5};
inline constexpr std::string_view kCreateExecutorPrefix = "create Zor Driver ABI executor: ";
inline constexpr std::string_view kDpiStepPrefix = "initialize Windows physical-pixel context for Zor Driver ABI threads: ";
inline constexpr std::string_view kAsyncWorkerPrefix = "start Zor Driver ABI async worker: ";
inline constexpr std::string_view kBlockingWorkerPrefix = "start Zor Driver ABI blocking worker: ";
inline constexpr std::string_view kStartTimedOut = "timed out waiting on channel";
inline constexpr std::string_view kStartChannelClosed = "channel is empty and sending half is closed";

enum class AbiThreadKind : std::uint8_t { worker, blocking };

struct AbiExecutorHooks {
  // The clock of the three start waits; null: the process clock.
  Clock* clock = nullptr;
  // The start step of each new thread, run on it; empty: entering the
  // per-monitor-v2 DPI context on the process's platform.
  std::function<std::expected<void, std::string>(AbiThreadKind)> thread_start;
  // Called by the creating thread after each start signal it received, with
  // the count so far (for tests that move a manual clock).
  std::function<void(std::size_t)> start_signal_seen;
  // Called on each new thread once the outcome of its start step is kept
  // (true when it failed), before the thread takes any task.
  std::function<void(AbiThreadKind, bool)> thread_ready;
};

struct AbiExecutorState;

// A running executor. Tasks run detached; the executor is never shut down
// while the process uses it.
class AbiExecutor {
 public:
  explicit AbiExecutor(std::shared_ptr<AbiExecutorState> state) : state_(std::move(state)) {}
  ~AbiExecutor();
  AbiExecutor(const AbiExecutor&) = delete;
  AbiExecutor& operator=(const AbiExecutor&) = delete;

  // Queues a short task for a worker thread. Never blocks on work.
  void spawn(std::function<void()> task);
  // Queues blocking work for the pool, starting a new pool thread when no
  // idle one is left; throws std::system_error when the system refuses the
  // thread and no pool thread exists to take the task later.
  void spawn_blocking(std::function<void()> task);
  // The first start-step failure of any of its threads, or empty.
  std::string thread_start_error() const;

 private:
  std::shared_ptr<AbiExecutorState> state_;
};

struct AbiExecutorUnavailable {
  std::string message;
};

// The executor record: created at most once successfully.
class AbiExecutorCell {
 public:
  explicit AbiExecutorCell(AbiExecutorHooks hooks = {}) : hooks_(std::move(hooks)) {}
  // Drops the executor and joins every thread its creations started; a
  // thread still running a task is waited for.
  ~AbiExecutorCell();
  AbiExecutorCell(const AbiExecutorCell&) = delete;
  AbiExecutorCell& operator=(const AbiExecutorCell&) = delete;

  // Creates the executor when no creation has completed yet, then: a failed
  // record gives "create Zor Driver ABI executor: " and its text; a ready
  // executor whose thread failed its start step gives that step's text; a
  // ready one itself. Throws what creation threw (nothing is recorded then).
  std::expected<std::shared_ptr<AbiExecutor>, AbiExecutorUnavailable> get();

 private:
  void create_once();

  AbiExecutorHooks hooks_;
  std::mutex creation_mutex_;
  std::condition_variable creation_changed_;
  bool creating_ = false;
  // Set once, after `ready_` or `failure_`; read without the lock.
  std::atomic<bool> created_{false};
  std::shared_ptr<AbiExecutor> ready_;
  std::string failure_;
  // The state of every creation, failed and thrown ones included, for the
  // join at destruction.
  std::vector<std::shared_ptr<AbiExecutorState>> made_;
};

// The process's one executor.
AbiExecutorCell& process_abi_executor();

}  // namespace zor::driver::sdk::c_api
