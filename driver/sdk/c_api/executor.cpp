#include "driver/sdk/c_api/executor.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>
#include <vector>

#include "driver/platform-windows/uia/dpi_context.h"
#include "platform/platform.h"

namespace zor::driver::sdk::c_api {

// One start channel: signals counted, and whether every sender is gone.
struct AbiStartChannel {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::size_t signals = 0;

  void send() {
    {
      std::lock_guard lock(mutex);
      ++signals;
    }
    changed.notify_all();
  }
};

// A queued task, the id it was given and what runs in its place when
// shutting down abandons it.
struct AbiQueuedTask {
  std::uint64_t id = 0;
  std::function<void()> run;
  AbiAbandon abandon;
};

struct AbiExecutorState {
  std::mutex mutex;
  std::condition_variable worker_wake;
  // Waited on through the clock, which takes this kind.
  std::condition_variable_any blocking_wake;
  std::deque<AbiQueuedTask> worker_queue;
  std::deque<AbiQueuedTask> blocking_queue;
  std::uint64_t next_task_id = 1;
  std::size_t blocking_threads = 0;
  // Pool threads waiting for a task, the spinning one included.
  std::size_t idle_blocking = 0;
  // Whether a pool thread spins for the next task that no task has claimed
  // yet; set only by the spinning thread, cleared when it stops or a task
  // claims it.
  bool blocking_spinner = false;
  // Polls to skip after polls that ended empty-handed, and how many the
  // next such poll makes skipped.
  std::size_t blocking_spin_skips = 0;
  std::size_t blocking_spin_backoff = 0;
  // The size of `blocking_queue`, written under the lock, read by the
  // spinning thread without it.
  std::atomic<std::size_t> blocking_pending{0};
  bool stopping = false;
  // Threads that have not left their loop.
  std::size_t live_threads = 0;
  // Every thread started and not yet joined, kept (not detached) so that
  // they can be joined: a test's process must not exit while they end. A
  // thread that leaves moves itself to `exited` and joins those that left
  // before it.
  std::vector<std::thread> threads;
  std::vector<std::thread> exited;
  // A thread that leaves detaches itself instead (the process's own cell).
  bool detach_ended = false;

  Clock* clock = nullptr;
  std::function<std::expected<void, std::string>(AbiThreadKind)> thread_start;
  std::function<void(AbiThreadKind, bool)> thread_ready;
  std::function<void(AbiThreadKind)> thread_spawn;
  std::function<void(AbiThreadKind)> thread_ended;
  std::shared_ptr<AbiStartChannel> start_channel;

  // Set once: the first start-step failure.
  std::mutex error_mutex;
  std::atomic<bool> has_start_error{false};
  std::string start_error;

  void record_start_error(std::string text) {
    std::lock_guard lock(error_mutex);
    if (has_start_error.load(std::memory_order_relaxed)) return;  // the first failure wins
    start_error = std::move(text);
    has_start_error.store(true, std::memory_order_release);
  }
};

namespace {

constexpr std::size_t kAbiBlockingThreadLimit = 512;
// How long a pool thread that just finished a task polls for the next one
// before it parks: a few tens of microseconds. A host that calls again at
// once (the completion's receiver asking the next call) then hands its call
// over without the pool thread's wake-up; an idle pool costs nothing. A poll
// that ends empty-handed (the host did not call again in time, or could not
// run because the poller held its core) makes the next ones skip polling,
// twice as many each time up to `kAbiBlockingSpinBackoffLimit`, so a busy
// machine soon stops paying for it; one that takes a task resets that.
constexpr int kAbiBlockingSpinRounds = 1024;
constexpr std::size_t kAbiBlockingSpinBackoffLimit = 64;

void abi_cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

void abi_thread_start_hook(AbiExecutorState& state, AbiThreadKind kind) {
  // Linux keeps 15 bytes of a thread's name; the name fits.
  (void)pthread_setname_np(pthread_self(), std::string(kAbiThreadName).c_str());
  std::expected<void, std::string> entered;
  try {
    entered = state.thread_start ? state.thread_start(kind)
                                 : platform_windows::uia::enter_per_monitor_v2_dpi_context(
                                       platform::default_platform());
  } catch (...) {
    entered = std::unexpected(std::string("the thread-start step failed"));
  }
  if (!entered) {
    state.record_start_error(std::string(kDpiStepPrefix) + entered.error());
  }
  if (state.thread_ready) state.thread_ready(kind, !entered);
  // The start is signalled whether or not the step failed, so a failure is
  // never mistaken for a timeout.
  std::shared_ptr<AbiStartChannel> channel;
  {
    std::lock_guard lock(state.mutex);
    channel = state.start_channel;
  }
  if (channel) channel->send();
}

// Runs a task taken off a queue, or, once the executor is stopping, its
// abandon step in its place. Nothing a task throws ends the thread.
void abi_run_or_abandon(AbiQueuedTask& task, bool run) {
  try {
    if (run) {
      task.run();
    } else {
      task.run = nullptr;  // what the task holds goes before its abandon step
      if (task.abandon) task.abandon("task " + std::to_string(task.id) + " was cancelled");
    }
  } catch (...) {
    // A task contains its own failures.
  }
  task = AbiQueuedTask{};
}

// The last step of a thread's loop, under the lock: it stops counting,
// moves its own handle to `exited` and joins those that left before it
// (their last step is behind them).
void abi_thread_leaves(const std::shared_ptr<AbiExecutorState>& state, std::unique_lock<std::mutex>& lock,
                       AbiThreadKind kind) {
  if (kind == AbiThreadKind::blocking) --state->blocking_threads;
  --state->live_threads;
  std::vector<std::thread> earlier;
  earlier.swap(state->exited);
  const auto self = std::this_thread::get_id();
  for (auto it = state->threads.begin(); it != state->threads.end(); ++it) {
    if (it->get_id() == self) {
      if (state->detach_ended) {
        it->detach();
      } else {
        state->exited.push_back(std::move(*it));
      }
      state->threads.erase(it);
      break;
    }
  }
  auto ended = state->thread_ended;
  lock.unlock();
  for (auto& thread : earlier) thread.join();
  if (ended) ended(kind);
}

void abi_worker_loop(std::shared_ptr<AbiExecutorState> state) {
  abi_thread_start_hook(*state, AbiThreadKind::worker);
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->worker_wake.wait(lock, [&] { return state->stopping || !state->worker_queue.empty(); });
    if (state->worker_queue.empty()) break;  // stopping, and nothing left to abandon
    auto task = std::move(state->worker_queue.front());
    state->worker_queue.pop_front();
    const bool run = !state->stopping;
    lock.unlock();
    abi_run_or_abandon(task, run);
    lock.lock();
  }
  abi_thread_leaves(state, lock, AbiThreadKind::worker);
}

void abi_blocking_loop(std::shared_ptr<AbiExecutorState> state) {
  abi_thread_start_hook(*state, AbiThreadKind::blocking);
  Clock& clock = *state->clock;
  std::unique_lock lock(state->mutex);
  bool ran_task = false;
  for (;;) {
    // Right after a task, a pool thread polls briefly before it parks unless
    // another already does; it counts as idle, so no new thread is started
    // for the task it takes.
    if (ran_task && state->blocking_spin_skips > 0) {
      --state->blocking_spin_skips;
    } else if (ran_task && !state->blocking_spinner && !state->stopping && state->blocking_queue.empty()) {
      state->blocking_spinner = true;
      ++state->idle_blocking;
      lock.unlock();
      for (int round = 0;
           round < kAbiBlockingSpinRounds && state->blocking_pending.load(std::memory_order_acquire) == 0; ++round) {
        abi_cpu_relax();
      }
      lock.lock();
      --state->idle_blocking;
      state->blocking_spinner = false;
      if (state->blocking_queue.empty()) {
        state->blocking_spin_backoff =
            std::min(kAbiBlockingSpinBackoffLimit, std::max<std::size_t>(1, state->blocking_spin_backoff * 2));
        state->blocking_spin_skips = state->blocking_spin_backoff;
      } else {
        state->blocking_spin_backoff = 0;
      }
    }
    ran_task = false;
    if (state->blocking_queue.empty()) {
      if (state->stopping) break;
      // Parked until work comes, the executor stops, or the idle limit
      // passes on the executor's clock; a thread that finds the queue
      // empty at the end leaves (under the same hold of the lock, so a task
      // queued meanwhile is never left to a thread that is gone).
      ++state->idle_blocking;
      clock.wait_until(lock, state->blocking_wake, clock.now() + kAbiBlockingIdleLimit, {},
                       [&] { return state->stopping || !state->blocking_queue.empty(); });
      --state->idle_blocking;
      if (state->blocking_queue.empty()) break;
    }
    auto task = std::move(state->blocking_queue.front());
    state->blocking_queue.pop_front();
    state->blocking_pending.store(state->blocking_queue.size(), std::memory_order_release);
    const bool run = !state->stopping;
    lock.unlock();
    abi_run_or_abandon(task, run);
    lock.lock();
    ran_task = true;
  }
  abi_thread_leaves(state, lock, AbiThreadKind::blocking);
}

// Waits for the channel to hold `count` signals, at most 5 seconds.
std::expected<void, std::string> abi_await_start(Clock& clock, AbiStartChannel& channel, std::size_t count) {
  std::unique_lock lock(channel.mutex);
  const auto until = clock.now() + kAbiStartWait;
  if (clock.wait_until(lock, channel.changed, until, {}, [&] { return channel.signals >= count; })) return {};
  return std::unexpected(std::string(kStartTimedOut));
}

void abi_stop_state(const std::shared_ptr<AbiExecutorState>& state) {
  {
    std::lock_guard lock(state->mutex);
    state->stopping = true;
    state->start_channel = nullptr;
  }
  state->worker_wake.notify_all();
  state->blocking_wake.notify_all();
}

// Starts one thread of the state (the caller holds its lock); throws
// std::system_error when the system refuses it.
void abi_start_thread(const std::shared_ptr<AbiExecutorState>& state, AbiThreadKind kind) {
  if (state->thread_spawn) state->thread_spawn(kind);
  if (kind == AbiThreadKind::worker) {
    state->threads.emplace_back(abi_worker_loop, state);
  } else {
    state->threads.emplace_back(abi_blocking_loop, state);
    ++state->blocking_threads;
  }
  ++state->live_threads;
}

// A creation's outcome: the executor, or the failure text without prefix
// and whether it is kept (a refused thread is not).
struct AbiCreation {
  std::expected<std::shared_ptr<AbiExecutor>, std::string> executor;
  bool keep = true;
};

// Builds and starts the executor, or throws what a hook threw.
AbiCreation sdk_spawn_abi_workers(const AbiExecutorHooks& hooks, std::shared_ptr<AbiExecutorState>& made) {
  Clock& clock = hooks.clock != nullptr ? *hooks.clock : system_clock();
  auto state = std::make_shared<AbiExecutorState>();
  made = state;
  state->clock = &clock;
  state->thread_start = hooks.thread_start;
  state->thread_ready = hooks.thread_ready;
  state->thread_spawn = hooks.thread_spawn;
  state->thread_ended = hooks.thread_ended;
  state->detach_ended = hooks.detach_ended_threads;
  auto channel = std::make_shared<AbiStartChannel>();
  state->start_channel = channel;
  auto executor = std::make_shared<AbiExecutor>(state);  // shuts the state down when dropped

  for (int i = 0; i < 2; ++i) {
    try {
      std::lock_guard lock(state->mutex);
      abi_start_thread(state, AbiThreadKind::worker);
    } catch (const std::system_error& refused) {
      return {std::unexpected(std::string(kAsyncWorkerPrefix) + refused.what()), false};
    }
  }
  for (std::size_t n = 1; n <= 2; ++n) {
    if (auto started = abi_await_start(clock, *channel, n); !started) {
      return {std::unexpected(std::string(kAsyncWorkerPrefix) + started.error())};
    }
    if (hooks.start_signal_seen) hooks.start_signal_seen(n);
  }

  // One blocking-pool thread must come up (through the start step) and run.
  auto probe = std::make_shared<AbiStartChannel>();
  try {
    executor->spawn_blocking([probe] { probe->send(); });
  } catch (const std::system_error& refused) {
    return {std::unexpected(std::string(kBlockingWorkerPrefix) + refused.what()), false};
  }
  if (auto ran = abi_await_start(clock, *probe, 1); !ran) {
    return {std::unexpected(std::string(kBlockingWorkerPrefix) + ran.error())};
  }
  if (hooks.start_signal_seen) hooks.start_signal_seen(3);

  if (std::string error = executor->thread_start_error(); !error.empty()) {
    return {std::unexpected(std::move(error))};
  }
  {
    std::lock_guard lock(state->mutex);
    state->start_channel = nullptr;
  }
  return {std::move(executor)};
}

}  // namespace

AbiExecutor::~AbiExecutor() { abi_stop_state(state_); }

bool AbiExecutor::spawn(std::function<void()> task, AbiAbandon abandon) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return false;
    state_->worker_queue.push_back({state_->next_task_id++, std::move(task), std::move(abandon)});
  }
  state_->worker_wake.notify_one();
  return true;
}

bool AbiExecutor::spawn_blocking(std::function<void()> task, AbiAbandon abandon) {
  std::unique_lock lock(state_->mutex);
  if (state_->stopping) return false;
  state_->blocking_queue.push_back({state_->next_task_id++, std::move(task), std::move(abandon)});
  state_->blocking_pending.store(state_->blocking_queue.size(), std::memory_order_release);
  if (state_->blocking_queue.size() > state_->idle_blocking &&
      state_->blocking_threads < kAbiBlockingThreadLimit) {
    try {
      abi_start_thread(state_, AbiThreadKind::blocking);
    } catch (...) {
      if (state_->blocking_threads == 0) {
        // What the task holds goes after the lock is given up.
        AbiQueuedTask dropped = std::move(state_->blocking_queue.back());
        state_->blocking_queue.pop_back();
        state_->blocking_pending.store(state_->blocking_queue.size(), std::memory_order_release);
        lock.unlock();
        throw;
      }
      // A pool thread will take the task once it is free.
    }
  }
  // A spinning thread takes this task itself (it looks at the queue under
  // the lock before it parks), so no parked thread is woken for it; the task
  // claims it, and the next one wakes a parked thread.
  const bool wake = !state_->blocking_spinner;
  state_->blocking_spinner = false;
  lock.unlock();
  if (wake) state_->blocking_wake.notify_one();
  return true;
}

std::string AbiExecutor::thread_start_error() const {
  if (!state_->has_start_error.load(std::memory_order_acquire)) return {};
  std::lock_guard lock(state_->error_mutex);
  return state_->start_error;
}

void AbiExecutor::shut_down() { abi_stop_state(state_); }

bool AbiExecutor::is_shut_down() const {
  std::lock_guard lock(state_->mutex);
  return state_->stopping;
}

std::size_t AbiExecutor::blocking_threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->blocking_threads;
}

// One lease of an executor; the last one's release retires it.
struct AbiExecutorLease {
  AbiExecutorCell* cell;
  std::shared_ptr<AbiExecutor> executor;
  ~AbiExecutorLease() { cell->release_lease(executor); }
};

namespace {

// Joins every thread of `state` but the calling one (detached), until none
// is left.
void abi_join_state(const std::shared_ptr<AbiExecutorState>& state) {
  for (;;) {
    std::vector<std::thread> taken;
    {
      std::lock_guard lock(state->mutex);
      taken.swap(state->threads);
      for (auto& thread : state->exited) taken.push_back(std::move(thread));
      state->exited.clear();
    }
    if (taken.empty()) return;
    for (auto& thread : taken) {
      if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
      } else {
        thread.join();
      }
    }
  }
}

}  // namespace

AbiExecutorCell::~AbiExecutorCell() {
  // Only cells of tests go away (the process's lives as long as the
  // process). Every executor is shut down and its threads joined here, so
  // none is still ending when its test's process exits.
  ready_.reset();
  for (const auto& state : made_) abi_stop_state(state);
  for (const auto& state : made_) abi_join_state(state);
}

void AbiExecutorCell::reap() {
  std::vector<std::shared_ptr<AbiExecutorState>> done;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(made_, [&](const std::shared_ptr<AbiExecutorState>& state) {
      std::lock_guard held(state->mutex);
      if (!state->stopping || state->live_threads != 0) return false;
      done.push_back(state);
      return true;
    });
  }
  for (const auto& state : done) abi_join_state(state);
}

std::expected<std::shared_ptr<AbiExecutor>, AbiExecutorUnavailable> AbiExecutorCell::current(
    std::unique_lock<std::mutex>& lock) {
  // One creation at a time; the others wait for its outcome. A creation that
  // threw, or was refused a thread, leaves nothing, and the next waiter
  // tries again.
  creation_changed_.wait(lock, [&] { return !creating_; });
  if (!created_) {
    creating_ = true;
    lock.unlock();
    AbiCreation creation;
    std::shared_ptr<AbiExecutorState> made;
    try {
      reap();
      creation = sdk_spawn_abi_workers(hooks_, made);
    } catch (...) {
      lock.lock();
      if (made) made_.push_back(std::move(made));
      creating_ = false;
      creation_changed_.notify_all();
      throw;
    }
    lock.lock();
    made_.push_back(std::move(made));
    creating_ = false;
    creation_changed_.notify_all();
    if (!creation.executor) {
      std::string text = std::string(kCreateExecutorPrefix) + creation.executor.error();
      if (creation.keep) {
        failure_ = std::move(creation.executor.error());
        created_ = true;
      }
      return std::unexpected(AbiExecutorUnavailable{std::move(text)});
    }
    ready_ = std::move(*creation.executor);
    created_ = true;
  }
  if (!ready_) {
    return std::unexpected(AbiExecutorUnavailable{std::string(kCreateExecutorPrefix) + failure_});
  }
  if (std::string error = ready_->thread_start_error(); !error.empty()) {
    return std::unexpected(AbiExecutorUnavailable{std::move(error)});
  }
  return ready_;
}

std::expected<std::shared_ptr<AbiExecutor>, AbiExecutorUnavailable> AbiExecutorCell::get() {
  std::unique_lock lock(mutex_);
  return current(lock);
}

std::expected<std::shared_ptr<void>, AbiExecutorUnavailable> AbiExecutorCell::lease() {
  std::unique_lock lock(mutex_);
  for (;;) {
    auto executor = current(lock);
    if (!executor) return std::unexpected(std::move(executor.error()));
    if (auto held = lease_.lock()) return held;
    if (leased_) {
      // The executor's last lease is being released on another thread: it
      // is retired here, and a new one is made.
      retire_locked(*executor);
      continue;
    }
    auto made = std::shared_ptr<AbiExecutorLease>(new AbiExecutorLease{this, *executor});
    lease_ = made;
    leased_ = true;
    return made;
  }
}

void AbiExecutorCell::retire_locked(const std::shared_ptr<AbiExecutor>& executor) {
  executor->shut_down();
  if (ready_ != executor) return;
  ready_.reset();
  created_ = false;
  leased_ = false;
  lease_.reset();
}

void AbiExecutorCell::release_lease(const std::shared_ptr<AbiExecutor>& executor) {
  std::lock_guard lock(mutex_);
  retire_locked(executor);
}

AbiExecutorCell& process_abi_executor() {
  // Kept for the process's life; the threads of executors it shuts down
  // detach themselves as they leave.
  static AbiExecutorCell* cell = new AbiExecutorCell(AbiExecutorHooks{.detach_ended_threads = true});
  return *cell;
}

}  // namespace zor::driver::sdk::c_api
