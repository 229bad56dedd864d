#pragma once

// Blocking work of the screen sessions (first grabs, joining a session's
// threads) on a pool of their own, awaited from the session's task.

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

#include "infra/device-agent/server/blocking_pool.h"

namespace zor::infra::device_agent::screen::rfb {

// Types that live in the session's coroutine frame: named, with linkage.
namespace session_parts {

namespace asio = boost::asio;

// The screen sessions' blocking work: first grabs and joins.
server::BlockingPool& screen_blocking_pool();

// Starts `job` on the blocking pool; the handler resumes the task on its
// executor once the result is stored.
template <class T>
struct BlockingStart {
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
    screen_blocking_pool().submit([job = std::move(*job), result = result, box]() mutable {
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
      auto ex = box->work.get_executor();
      asio::post(ex, std::move(box->handler));
      box->work.reset();
    });
  }
};

// Runs `job` on the blocking pool and resumes the task on its executor with
// the result; a job that throws gives the exception's text.
template <class T>
asio::awaitable<std::expected<T, std::string>> run_blocking(std::function<T()> job) {
  auto executor = co_await asio::this_coro::executor;
  auto result = std::make_shared<std::optional<std::expected<T, std::string>>>();
  // A named initiation, not a temporary of the co_await expression (g++ 12
  // may destroy such a temporary twice).
  BlockingStart<T> initiation{&job, executor, result};
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(std::move(initiation), asio::use_awaitable);
  co_return std::move(**result);
}

}  // namespace session_parts

using session_parts::run_blocking;

}  // namespace zor::infra::device_agent::screen::rfb
