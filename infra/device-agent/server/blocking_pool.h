#pragma once

// The worker threads on which the router runs its requests' work, so that
// nothing blocks an I/O thread. A job runs on an idle worker, or on a new
// one while there are fewer than the limit; past that it waits its turn.
// Destroying the pool runs the jobs still waiting, then joins the workers;
// when the pool is destroyed by one of its own jobs (the job held the last
// handle to what owns it), that worker is left to end by itself.

#include <cstddef>
#include <functional>
#include <memory>

namespace zor::infra::device_agent::server {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads);
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  ~BlockingPool();

  // Runs `job` on a worker. A job is destroyed on its worker, after it ran,
  // outside every lock of the pool.
  void submit(std::function<void()> job);

  // The workers' shared state; a worker keeps it alive to its end.
  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace zor::infra::device_agent::server
