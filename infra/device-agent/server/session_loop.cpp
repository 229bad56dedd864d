#include "infra/device-agent/server/session_loop.h"

#include "infra/device-agent/server/context_gate.h"

#include <random>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zor::infra::device_agent::server {

namespace asio = boost::asio;

std::function<void()> timer_waker(const std::shared_ptr<asio::steady_timer>& timer) {
  return [weak = std::weak_ptr(timer), gate = ContextGate::of(timer->get_executor())] {
    gate->pass([&weak] {
      auto held = weak.lock();
      if (!held) return;
      const auto executor = held->get_executor();
      asio::post(executor, [held = std::move(held)] { held->cancel(); });
    });
  };
}

LoopWake::LoopWake(const asio::any_io_executor& executor) : timer(std::make_shared<asio::steady_timer>(executor)) {}

asio::awaitable<void> LoopWake::wait() {
  timer->expires_at(asio::steady_timer::time_point::max());
  co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
}

std::size_t random_start(std::size_t branches) {
  thread_local std::minstd_rand generator{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, branches - 1)(generator);
}

}  // namespace zor::infra::device_agent::server
