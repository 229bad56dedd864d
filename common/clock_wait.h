#pragma once

// Waiting for a `Clock` in Asio code: an asynchronous operation that ends
// when the clock reaches an instant (no error) or when it is cancelled
// (operation_aborted; per-operation cancellation is honoured, so it can race
// another operation with Asio's awaitable operators). On the process clock
// it is an Asio timer; on any other clock (a ManualClock in tests) a helper
// thread waits in `Clock::wait_until` and posts the completion, so the wait
// ends when the test moves the clock. The clock must outlive the wait.
//
// This header brings in Asio: include it only where Asio code waits.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/consign.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/clock.h"

namespace zor {

template <class Token>
auto async_wait_until(const Clock& clock, Clock::Steady until, boost::asio::any_io_executor executor,
                      Token&& token) {
  namespace asio = boost::asio;
  return asio::async_initiate<Token, void(boost::system::error_code)>(
      [&clock, until, executor](auto handler) {
        if (dynamic_cast<const SystemClock*>(&clock) != nullptr) {
          // SystemClock's steady time is std::chrono::steady_clock's.
          auto timer = std::make_shared<asio::steady_timer>(executor, until);
          timer->async_wait(asio::consign(std::move(handler), timer));
          return;
        }
        struct State {
          std::mutex mutex;
          std::condition_variable_any changed;
          std::stop_source stop;
        };
        auto state = std::make_shared<State>();
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          slot.assign([state](asio::cancellation_type) {
            // The stop can end the wait at once and its completion run on
            // another thread, which clears the slot and frees this handler
            // while it still runs: past this line only the local copy is read.
            const std::shared_ptr<State> held = state;
            held->stop.request_stop();
            std::lock_guard lock(held->mutex);
            held->changed.notify_all();
          });
        }
        auto work = asio::prefer(executor, asio::execution::outstanding_work.tracked);
        std::thread([state, &clock, until, work, handler = std::move(handler)]() mutable {
          std::unique_lock lock(state->mutex);
          clock.wait_until(lock, state->changed, until, state->stop.get_token(), [] { return false; });
          const bool stopped = state->stop.stop_requested() && clock.now() < until;
          lock.unlock();
          const boost::system::error_code result = stopped ? asio::error::operation_aborted : boost::system::error_code{};
          asio::post(work, asio::append(std::move(handler), result));
        }).detach();
      },
      token);
}

}  // namespace zor
