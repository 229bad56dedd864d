#include "driver/core/browser/grants/task_runner.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace zor::driver::core::browser {

struct BrowserTaskRunner::Core {
  explicit Core(const Clock& c) : clock(c) {}

  const Clock& clock;
  mutable std::mutex mutex;
  std::condition_variable_any changed;       // a new task or the stop
  mutable std::condition_variable idle_changed;  // a task ended
  std::multimap<Clock::Steady, std::function<void()>> tasks;
  std::uint64_t version = 0;
  bool running = false;
  bool stopping = false;
  std::thread worker;

  // With `mutex` held.
  bool idle() const { return !running && (tasks.empty() || tasks.begin()->first > clock.now()); }

  void run() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      const auto now = clock.now();
      if (!tasks.empty() && tasks.begin()->first <= now) {
        auto task = std::move(tasks.begin()->second);
        tasks.erase(tasks.begin());
        running = true;
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
        running = false;
        idle_changed.notify_all();
        continue;
      }
      idle_changed.notify_all();
      // Without a task the wait is renewed every day; a new task or the
      // stop ends it at once.
      const auto until = tasks.empty() ? now + std::chrono::hours(24) : tasks.begin()->first;
      const auto seen = version;
      clock.wait_until(lock, changed, until, {}, [&] { return stopping || version != seen; });
    }
    tasks.clear();
    idle_changed.notify_all();
  }
};

BrowserTaskRunner::BrowserTaskRunner(const Clock& clock) : core_(std::make_shared<Core>(clock)) {}

BrowserTaskRunner::~BrowserTaskRunner() {
  std::thread worker;
  std::multimap<Clock::Steady, std::function<void()>> dropped;
  {
    std::lock_guard lock(core_->mutex);
    core_->stopping = true;
    core_->version++;
    worker = std::move(core_->worker);
    dropped.swap(core_->tasks);
  }
  core_->changed.notify_all();
  if (worker.joinable()) {
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();
    } else {
      worker.join();
    }
  }
  // The dropped tasks release what they hold here, outside the lock.
}

void BrowserTaskRunner::schedule_at(Clock::Steady due, std::function<void()> task) {
  {
    std::lock_guard lock(core_->mutex);
    if (core_->stopping) return;
    core_->tasks.emplace(due, std::move(task));
    core_->version++;
    if (!core_->worker.joinable()) {
      core_->worker = std::thread([core = core_] { core->run(); });
    }
  }
  core_->changed.notify_all();
}

void BrowserTaskRunner::spawn(std::function<void()> task) { schedule_at(core_->clock.now(), std::move(task)); }

std::size_t BrowserTaskRunner::pending() const {
  std::lock_guard lock(core_->mutex);
  return core_->tasks.size();
}

bool BrowserTaskRunner::wait_idle(std::chrono::milliseconds limit) const {
  std::unique_lock lock(core_->mutex);
  return core_->idle_changed.wait_for(lock, limit, [&] { return core_->idle(); });
}

}  // namespace zor::driver::core::browser
