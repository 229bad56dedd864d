#pragma once

// The executor of the driver's C interface: two worker threads that carry
// the completions a cancellation wins, and a blocking pool that runs the
// runtime calls themselves (ordinary blocking driver code) and the
// completions of the calls it finished. Every thread is named
// "zor-driver-abi" and passes through the thread-start step (the
// per-monitor-v2 DPI context) before its first task. Blocking work never
// runs on the two workers: two blocking tools there would freeze every
// cancellation of the process. A pool thread that has just finished a task
// polls briefly for the next one before it parks (backing off when polls
// come back empty), so a host calling again at once skips a wake-up; a pool
// thread left idle for 10 seconds (on the executor's clock) ends, and the
// pool grows again on demand.
//
// Creation happens on first use, on the caller's thread: it waits up to 5
// seconds for each worker's start and then 5 seconds for one blocking-pool
// thread. A failed creation is kept and reported to every later caller; a
// creation the system refused a thread for is reported with the system's
// text and not kept, so the next use tries again; one that throws leaves
// nothing either. (The once-guard is our own: std::call_once with a throwing
// callable hangs the next caller under ThreadSanitizer, whose pthread_once
// never resets.)
//
// The executor lives as long as the runtime that leased it: the embedded
// runtime holds a lease from its creation to the end of its teardown, and
// the last lease's release shuts the executor down and clears the cell, so
// the next runtime gets a new one. Shutting down refuses new tasks, lets a
// running task finish, and abandons every queued one: an abandoned task's
// abandon step runs (on an executor thread) in place of the task, with the
// text "task {id} was cancelled"; then the threads end.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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
// How long a blocking-pool thread waits for work before it ends.
inline constexpr std::chrono::seconds kAbiBlockingIdleLimit{10};
inline constexpr std::string_view kCreateExecutorPrefix = "create Zor Driver ABI executor: ";
inline constexpr std::string_view kDpiStepPrefix = "initialize Windows physical-pixel context for Zor Driver ABI threads: ";
inline constexpr std::string_view kAsyncWorkerPrefix = "start Zor Driver ABI async worker: ";
inline constexpr std::string_view kBlockingWorkerPrefix = "start Zor Driver ABI blocking worker: ";
inline constexpr std::string_view kStartTimedOut = "timed out waiting on channel";
inline constexpr std::string_view kStartChannelClosed = "channel is empty and sending half is closed";
// What an operation started on an executor that has shut down answers.
inline constexpr std::string_view kExecutorShutDownText = "the Zor Driver ABI executor has shut down";

enum class AbiThreadKind : std::uint8_t { worker, blocking };

struct AbiExecutorHooks {
  // The clock of the three start waits and of the pool's idle limit; null:
  // the process clock.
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
  // Called before each thread is asked of the system; a std::system_error
  // it throws stands for the system refusing the thread (tests).
  std::function<void(AbiThreadKind)> thread_spawn;
  // Called on each thread as it leaves its loop (idle past the limit, or
  // the executor shut down), after it stopped counting as one of the
  // executor's threads.
  std::function<void(AbiThreadKind)> thread_ended;
  // Threads that leave detach themselves instead of waiting for a join: for
  // the process's own cell, which is never destroyed, so nothing would ever
  // join its last thread to leave.
  bool detach_ended_threads = false;
};

struct AbiExecutorState;

// What runs in place of a queued task that shutting down abandons, given
// "task {id} was cancelled".
using AbiAbandon = std::function<void(std::string_view)>;

// A running executor.
class AbiExecutor {
 public:
  explicit AbiExecutor(std::shared_ptr<AbiExecutorState> state) : state_(std::move(state)) {}
  // Shuts the executor down.
  ~AbiExecutor();
  AbiExecutor(const AbiExecutor&) = delete;
  AbiExecutor& operator=(const AbiExecutor&) = delete;

  // Queues a short task for a worker thread. Never blocks on work. False
  // once the executor has shut down: nothing is queued then.
  bool spawn(std::function<void()> task, AbiAbandon abandon = {});
  // Queues blocking work for the pool, starting a new pool thread when no
  // idle one is left; throws std::system_error when the system refuses the
  // thread and no pool thread exists to take the task later. False once the
  // executor has shut down.
  bool spawn_blocking(std::function<void()> task, AbiAbandon abandon = {});
  // The first start-step failure of any of its threads, or empty.
  std::string thread_start_error() const;
  // Refuses new tasks from now on and has the threads abandon what is
  // queued, finish what runs and end. Does not wait; may run on one of the
  // executor's own threads.
  void shut_down();
  bool is_shut_down() const;
  // The blocking-pool threads that have not ended.
  std::size_t blocking_threads() const;

 private:
  std::shared_ptr<AbiExecutorState> state_;
};

struct AbiExecutorUnavailable {
  std::string message;
};

struct AbiExecutorLease;

// The executor record: the executor in use, or the failure of its creation.
class AbiExecutorCell {
 public:
  explicit AbiExecutorCell(AbiExecutorHooks hooks = {}) : hooks_(std::move(hooks)) {}
  // Shuts down every executor it made and joins their threads (a thread
  // still running a task is waited for). No lease may outlive the cell.
  ~AbiExecutorCell();
  AbiExecutorCell(const AbiExecutorCell&) = delete;
  AbiExecutorCell& operator=(const AbiExecutorCell&) = delete;

  // Creates the executor when there is none, then: a failed record gives
  // "create Zor Driver ABI executor: " and its text (as does a creation the
  // system refused a thread for, which is not kept); a ready executor whose
  // thread failed its start step gives that step's text; a ready one
  // itself. Throws what creation threw (nothing is recorded then).
  std::expected<std::shared_ptr<AbiExecutor>, AbiExecutorUnavailable> get();
  // As `get`, and a lease on the executor: while any lease of it is held it
  // stays the cell's executor; the last one's release shuts it down and
  // clears the cell.
  std::expected<std::shared_ptr<void>, AbiExecutorUnavailable> lease();

 private:
  friend struct AbiExecutorLease;
  std::expected<std::shared_ptr<AbiExecutor>, AbiExecutorUnavailable> current(std::unique_lock<std::mutex>& lock);
  // Clears the cell when `executor` is still its executor; the caller holds
  // the lock.
  void retire_locked(const std::shared_ptr<AbiExecutor>& executor);
  void release_lease(const std::shared_ptr<AbiExecutor>& executor);
  // Joins the threads of executors that have shut down and whose threads
  // all ended, and forgets them.
  void reap();

  AbiExecutorHooks hooks_;
  std::mutex mutex_;
  std::condition_variable creation_changed_;
  bool creating_ = false;
  bool created_ = false;
  std::shared_ptr<AbiExecutor> ready_;
  std::string failure_;
  // The lease of `ready_`, and whether it ever had one (a lease that has
  // expired while `ready_` is still set is being released).
  std::weak_ptr<AbiExecutorLease> lease_;
  bool leased_ = false;
  // The state of every creation not yet reaped, failed and thrown ones
  // included, for the joins.
  std::vector<std::shared_ptr<AbiExecutorState>> made_;
};

// The process's one executor cell.
AbiExecutorCell& process_abi_executor();

}  // namespace zor::driver::sdk::c_api
