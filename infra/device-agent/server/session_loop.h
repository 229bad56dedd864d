#pragma once

// What a stream session's loop uses: a wake other threads and tasks can
// call, and the branch it looks at first.

#include <cstddef>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace zor::infra::device_agent::server {

// A call that ends a wait on `timer` from any thread, made on the timer's
// I/O thread: a cancel posted to the timer's executor through its context's
// gate (nothing once the context has gone). The caller is left holding
// nothing of the timer: the posted cancel keeps it, so it is let go on its
// own executor or with the context's pending work.
std::function<void()> timer_waker(const std::shared_ptr<boost::asio::steady_timer>& timer);

// Wakes a session's loop: the state changes first, then the waker is
// called; the loop checks its state, then waits.
struct LoopWake {
  explicit LoopWake(const boost::asio::any_io_executor& executor);
  std::function<void()> waker() const { return timer_waker(timer); }
  boost::asio::awaitable<void> wait();
  std::shared_ptr<boost::asio::steady_timer> timer;
};

// A uniformly chosen index below `branches` (at least 1): where a loop
// polling several ready branches starts, so none is always first.
std::size_t random_start(std::size_t branches);

}  // namespace zor::infra::device_agent::server
