#pragma once

// The worker threads on which the router runs its requests' work, so that
// nothing blocks an I/O thread. A job runs on an idle worker, or on a new
// one while there are fewer than the limit; past that it waits its turn.
// Destroying the pool runs the jobs still waiting, then joins the workers;
// when the pool is destroyed by one of its own jobs (the job held the last
// handle to what owns it), that worker is left to end by itself.

#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "infra/device-agent/server/context_gate.h"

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

// Types that live in a task's coroutine frame: named, with linkage.
namespace blocking_parts {

namespace asio = boost::asio;

// Starts `job` on the blocking pool; the handler resumes the task on its
// executor once the result is stored.
template <class T>
struct BlockingStart {
  BlockingPool* pool;
  std::function<T()>* job;
  asio::any_io_executor executor;
  std::shared_ptr<std::optional<std::expected<T, std::string>>> result;

  template <class Handler>
  void operator()(Handler handler) {
    // The pool's jobs are copyable: the handler travels in a shared box.
    struct Box {
      Handler handler;
      asio::executor_work_guard<asio::any_io_executor> work;
    };
    auto box = std::make_shared<Box>(Box{std::move(handler), asio::make_work_guard(executor)});
    pool->submit([job = std::move(*job), result = result, box, gate = ContextGate::of(executor)]() mutable {
      try {
        result->emplace(job());
      } catch (const std::exception& error) {
        result->emplace(std::unexpected(std::string("the blocking task failed: ") + error.what()));
      } catch (...) {
        result->emplace(std::unexpected(std::string("the blocking task failed")));
      }
      // What the job holds (the session's agent, its threads) goes before
      // the task resumes, not whenever this thread gets to it.
      job = nullptr;
      // The handler, its work and the executor belong to the task's
      // context: posted and let go inside its gate. Once the context has
      // gone they cannot be let go at all, and are left.
      const bool passed = gate->pass([&box] {
        auto ex = box->work.get_executor();
        asio::post(ex, std::move(box->handler));
        box->work.reset();
        box.reset();
      });
      if (!passed) (void)new std::shared_ptr<Box>(std::move(box));
    });
  }
};

// Runs `job` on `pool` and resumes the task on its executor with the
// result; a job that throws gives the exception's text. What the job holds
// is released before the task resumes.
template <class T>
asio::awaitable<std::expected<T, std::string>> await_blocking(BlockingPool& pool, std::function<T()> job) {
  auto executor = co_await asio::this_coro::executor;
  auto result = std::make_shared<std::optional<std::expected<T, std::string>>>();
  // A named initiation, not a temporary of the co_await expression (g++ 12
  // may destroy such a temporary twice).
  BlockingStart<T> initiation{&pool, &job, executor, result};
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(std::move(initiation), asio::use_awaitable);
  co_return std::move(**result);
}

}  // namespace blocking_parts

using blocking_parts::await_blocking;

// The pool the agent's stream sessions (screen and sound) run their
// blocking work on: first grabs, joins, the sound object's calls. Every
// capture holds a worker for its whole life, so the bound is high.
BlockingPool& stream_blocking_pool();

}  // namespace zor::infra::device_agent::server
