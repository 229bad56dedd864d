#include "driver/core/tool/blocking_step.h"

#include <algorithm>
#include <vector>
#include <stdexcept>

namespace zor::driver::core::tool {

std::string blocking_step_failure_text(const std::exception_ptr& failure) {
  std::string text = "Task error: ";
  try {
    if (failure) std::rethrow_exception(failure);
    text += "unknown failure";
  } catch (const std::exception& error) {
    text += error.what();
  } catch (...) {
    text += "unknown failure";
  }
  return text;
}

bool await_step_end(const Clock& clock, std::unique_lock<std::mutex>& lock, std::condition_variable_any& changed,
                    std::stop_token stop, std::optional<Clock::Steady> deadline, const std::function<bool()>& ended) {
  for (;;) {
    const Clock::Steady until = deadline.value_or(clock.now() + std::chrono::hours(24));
    const bool done = clock.wait_until(lock, changed, until, stop, ended);
    if (done || deadline || stop.stop_requested()) return done;
  }
}

struct BlockingStepWorkers::Shared {
  Shared(const Clock& clock, std::chrono::nanoseconds idle_life) : clock(clock), idle_life(idle_life) {}

  // An idle thread's place: the job handed to it, and what it waits on.
  struct Idle {
    std::condition_variable_any wake;
    std::function<void()> job;
    std::function<void()> then;
    bool given = false;
  };

  const Clock& clock;
  const std::chrono::nanoseconds idle_life;
  mutable std::mutex mutex;
  // `counts` tells of thread counts changing.
  mutable std::condition_variable counts;
  // The idle threads, the one idle longest first. A job goes to the last
  // (its caches are the warmest) and wakes only it; the others end when
  // their idle life is over.
  std::vector<std::shared_ptr<Idle>> idle;
  std::size_t threads = 0;
  bool closing = false;
};

namespace {

void run_job(std::function<void()>& job) {
  if (!job) return;
  try {
    job();
  } catch (...) {
    // A job catches its step's failures itself; nothing else may end the thread.
  }
  job = nullptr;
}

void worker_loop(std::shared_ptr<BlockingStepWorkers::Shared> shared, std::function<void()> job,
                 std::function<void()> then) {
  const auto place = std::make_shared<BlockingStepWorkers::Shared::Idle>();
  std::unique_lock lock(shared->mutex, std::defer_lock);
  for (;;) {
    run_job(job);
    lock.lock();
    if (shared->closing) {
      lock.unlock();
      run_job(then);
      lock.lock();
      break;
    }
    place->given = false;
    shared->idle.push_back(place);
    shared->counts.notify_all();
    if (then) {
      // Back among the idle threads first: a caller told here that calls
      // again at once finds this thread, even before it waits.
      lock.unlock();
      run_job(then);
      lock.lock();
    }
    const Clock::Steady until = shared->clock.now() + shared->idle_life;
    (void)shared->clock.wait_until(lock, place->wake, until, {}, [&] { return place->given || shared->closing; });
    if (!place->given) {
      // Idle for its whole life, or the set is closing.
      std::erase(shared->idle, place);
      shared->counts.notify_all();
      break;
    }
    // The job's giver took this thread off the idle list.
    shared->counts.notify_all();
    job = std::move(place->job);
    then = std::move(place->then);
    lock.unlock();
  }
  --shared->threads;
  shared->counts.notify_all();
}

}  // namespace

BlockingStepWorkers::BlockingStepWorkers(const Clock& clock, std::chrono::nanoseconds idle_life)
    : shared_(std::make_shared<Shared>(clock, idle_life)) {}

BlockingStepWorkers::~BlockingStepWorkers() {
  std::unique_lock lock(shared_->mutex);
  shared_->closing = true;
  for (const auto& place : shared_->idle) place->wake.notify_all();
  // The idle threads leave their wait on the clock; busy ones end after
  // their step without reading it.
  shared_->counts.wait(lock, [&] { return shared_->idle.empty(); });
}

void BlockingStepWorkers::run(std::function<void()> job, std::function<void()> then) {
  std::unique_lock lock(shared_->mutex);
  if (!shared_->idle.empty()) {
    std::shared_ptr<Shared::Idle> place = std::move(shared_->idle.back());
    shared_->idle.pop_back();
    place->job = std::move(job);
    place->then = std::move(then);
    place->given = true;
    // Told after the lock is let go, so the woken thread does not wait on it.
    lock.unlock();
    place->wake.notify_all();
    return;
  }
  std::thread thread(worker_loop, shared_, std::move(job), std::move(then));
  ++shared_->threads;
  thread.detach();
}

std::size_t BlockingStepWorkers::threads() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->threads;
}

std::size_t BlockingStepWorkers::idle_threads() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->idle.size();
}

bool BlockingStepWorkers::await_threads(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->counts.wait_for(lock, limit, [&] { return shared_->threads == count; });
}

BlockingStepWorkers& window_read_step_workers() {
  // The clock too is never destroyed: an idle thread may read it at exit.
  static const Clock* const clock = new SystemClock();
  static BlockingStepWorkers* const workers = new BlockingStepWorkers(*clock, std::chrono::seconds(30));
  return *workers;
}

}  // namespace zor::driver::core::tool
