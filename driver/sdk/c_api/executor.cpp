#include "driver/sdk/c_api/executor.h"

#include <pthread.h>

#include <algorithm>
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

struct AbiExecutorState {
  std::mutex mutex;
  std::condition_variable worker_wake;
  std::condition_variable blocking_wake;
  std::deque<std::function<void()>> worker_queue;
  std::deque<std::function<void()>> blocking_queue;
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
  // Every thread started, kept (not detached) so that a cell that goes
  // away can join them: a test's process must not exit while they end.
  std::vector<std::thread> threads;

  std::function<std::expected<void, std::string>(AbiThreadKind)> thread_start;
  std::function<void(AbiThreadKind, bool)> thread_ready;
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

void abi_worker_loop(std::shared_ptr<AbiExecutorState> state) {
  abi_thread_start_hook(*state, AbiThreadKind::worker);
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->worker_wake.wait(lock, [&] { return state->stopping || !state->worker_queue.empty(); });
    if (state->worker_queue.empty()) return;  // stopping
    auto task = std::move(state->worker_queue.front());
    state->worker_queue.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A task contains its own failures; nothing may end a worker.
    }
    task = nullptr;
    lock.lock();
  }
}

void abi_blocking_loop(std::shared_ptr<AbiExecutorState> state) {
  abi_thread_start_hook(*state, AbiThreadKind::blocking);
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
      ++state->idle_blocking;
      state->blocking_wake.wait(lock, [&] { return state->stopping || !state->blocking_queue.empty(); });
      --state->idle_blocking;
      if (state->blocking_queue.empty()) {
        --state->blocking_threads;
        return;
      }
    }
    auto task = std::move(state->blocking_queue.front());
    state->blocking_queue.pop_front();
    state->blocking_pending.store(state->blocking_queue.size(), std::memory_order_release);
    lock.unlock();
    try {
      task();
    } catch (...) {
    }
    task = nullptr;
    lock.lock();
    ran_task = true;
  }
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

// Builds and starts the executor; a failure text without prefix, or throws
// when the system refuses a thread.
std::expected<std::shared_ptr<AbiExecutor>, std::string> sdk_spawn_abi_workers(
    const AbiExecutorHooks& hooks, std::shared_ptr<AbiExecutorState>& made) {
  Clock& clock = hooks.clock != nullptr ? *hooks.clock : system_clock();
  auto state = std::make_shared<AbiExecutorState>();
  made = state;
  state->thread_start = hooks.thread_start;
  state->thread_ready = hooks.thread_ready;
  auto channel = std::make_shared<AbiStartChannel>();
  state->start_channel = channel;
  auto executor = std::make_shared<AbiExecutor>(state);  // stops the state when dropped

  for (int i = 0; i < 2; ++i) {
    std::lock_guard lock(state->mutex);
    state->threads.emplace_back(abi_worker_loop, state);
  }
  for (std::size_t n = 1; n <= 2; ++n) {
    if (auto started = abi_await_start(clock, *channel, n); !started) {
      return std::unexpected(std::string(kAsyncWorkerPrefix) + started.error());
    }
    if (hooks.start_signal_seen) hooks.start_signal_seen(n);
  }

  // One blocking-pool thread must come up (through the start step) and run.
  auto probe = std::make_shared<AbiStartChannel>();
  executor->spawn_blocking([probe] { probe->send(); });
  if (auto ran = abi_await_start(clock, *probe, 1); !ran) {
    return std::unexpected(std::string(kBlockingWorkerPrefix) + ran.error());
  }
  if (hooks.start_signal_seen) hooks.start_signal_seen(3);

  if (std::string error = executor->thread_start_error(); !error.empty()) {
    return std::unexpected(std::move(error));
  }
  {
    std::lock_guard lock(state->mutex);
    state->start_channel = nullptr;
  }
  return executor;
}

}  // namespace

AbiExecutor::~AbiExecutor() { abi_stop_state(state_); }

void AbiExecutor::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mutex);
    state_->worker_queue.push_back(std::move(task));
  }
  state_->worker_wake.notify_one();
}

void AbiExecutor::spawn_blocking(std::function<void()> task) {
  std::unique_lock lock(state_->mutex);
  state_->blocking_queue.push_back(std::move(task));
  state_->blocking_pending.store(state_->blocking_queue.size(), std::memory_order_release);
  if (state_->blocking_queue.size() > state_->idle_blocking &&
      state_->blocking_threads < kAbiBlockingThreadLimit) {
    try {
      state_->threads.emplace_back(abi_blocking_loop, state_);
      ++state_->blocking_threads;
    } catch (...) {
      if (state_->blocking_threads == 0) {
        state_->blocking_queue.pop_back();
        state_->blocking_pending.store(state_->blocking_queue.size(), std::memory_order_release);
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
}

std::string AbiExecutor::thread_start_error() const {
  if (!state_->has_start_error.load(std::memory_order_acquire)) return {};
  std::lock_guard lock(state_->error_mutex);
  return state_->start_error;
}

AbiExecutorCell::~AbiExecutorCell() {
  // Only cells of tests go away (the process's lives as long as the
  // process). Dropping the executor stops its threads once the last task
  // holding it is done; they are joined here, so none is still ending when
  // its test's process exits.
  ready_.reset();
  for (const auto& state : made_) {
    for (;;) {
      std::vector<std::thread> taken;
      {
        std::lock_guard lock(state->mutex);
        taken.swap(state->threads);
      }
      if (taken.empty()) break;
      for (auto& thread : taken) {
        if (thread.get_id() == std::this_thread::get_id()) {
          thread.detach();
        } else {
          thread.join();
        }
      }
    }
  }
}

void AbiExecutorCell::create_once() {
  std::unique_lock lock(creation_mutex_);
  // One creation at a time; the others wait for its outcome. A creation that
  // threw leaves nothing, and the next waiter tries again.
  creation_changed_.wait(lock, [&] { return !creating_; });
  if (created_.load(std::memory_order_relaxed)) return;
  creating_ = true;
  lock.unlock();
  std::expected<std::shared_ptr<AbiExecutor>, std::string> created;
  std::shared_ptr<AbiExecutorState> made;
  try {
    created = sdk_spawn_abi_workers(hooks_, made);
  } catch (...) {
    lock.lock();
    if (made) made_.push_back(std::move(made));
    creating_ = false;
    lock.unlock();
    creation_changed_.notify_all();
    throw;
  }
  lock.lock();
  made_.push_back(std::move(made));
  if (created) {
    ready_ = std::move(*created);
  } else {
    failure_ = std::move(created.error());
  }
  created_.store(true, std::memory_order_release);
  creating_ = false;
  lock.unlock();
  creation_changed_.notify_all();
}

std::expected<std::shared_ptr<AbiExecutor>, AbiExecutorUnavailable> AbiExecutorCell::get() {
  if (!created_.load(std::memory_order_acquire)) create_once();
  if (!ready_) {
    return std::unexpected(AbiExecutorUnavailable{std::string(kCreateExecutorPrefix) + failure_});
  }
  if (std::string error = ready_->thread_start_error(); !error.empty()) {
    return std::unexpected(AbiExecutorUnavailable{std::move(error)});
  }
  return ready_;
}

AbiExecutorCell& process_abi_executor() {
  static AbiExecutorCell* cell = new AbiExecutorCell();  // kept for the process's life
  return *cell;
}

}  // namespace zor::driver::sdk::c_api
