#include "infra/device-agent/server/blocking_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace zor::infra::device_agent::server {

struct BlockingPool::Core {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::function<void()>> jobs;
  std::vector<std::thread> threads;
  std::size_t idle = 0;
  std::size_t max_threads = 1;
  bool stopping = false;
};

namespace {

void pool_worker(const std::shared_ptr<BlockingPool::Core>& core) {
  std::unique_lock lock(core->mutex);
  for (;;) {
    ++core->idle;
    core->changed.wait(lock, [&core] { return core->stopping || !core->jobs.empty(); });
    --core->idle;
    if (core->jobs.empty()) {
      return;
    }
    std::function<void()> job = std::move(core->jobs.front());
    core->jobs.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
}

}  // namespace

BlockingPool::BlockingPool(std::size_t max_threads) : core_(std::make_shared<Core>()) {
  core_->max_threads = max_threads == 0 ? 1 : max_threads;
}

BlockingPool::~BlockingPool() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(core_->mutex);
    core_->stopping = true;
    threads.swap(core_->threads);
  }
  core_->changed.notify_all();
  for (std::thread& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // it holds the core and ends once its job returns
    } else {
      thread.join();
    }
  }
}

void BlockingPool::submit(std::function<void()> job) {
  // The wake-up is sent under the lock: a pool being destroyed takes the
  // lock before it stops its threads and frees the core, so it never frees
  // the condition variable while a submit still signals it.
  std::lock_guard lock(core_->mutex);
  core_->jobs.push_back(std::move(job));
  if (core_->idle < core_->jobs.size() && core_->threads.size() < core_->max_threads) {
    core_->threads.emplace_back([core = core_] { pool_worker(core); });
  }
  core_->changed.notify_one();
}

BlockingPool& stream_blocking_pool() {
  static BlockingPool pool(256);
  return pool;
}

}  // namespace zor::infra::device_agent::server
