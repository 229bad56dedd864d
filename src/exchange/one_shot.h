#pragma once

// A one-shot channel between a thread or task that produces one value and a
// task that awaits it without blocking its thread. The sender sends once
// (later sends are ignored); a sender destroyed unsent closes the channel,
// and the receiver's wait answers nothing.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zor::app::exchange {

namespace one_shot_parts {

template <class T>
struct State {
  std::mutex mutex;
  std::optional<T> value;
  bool closed = false;
  std::function<void()> resume;  // the waiting task's, once it waits
};

template <class T>
void finish(State<T>& state, std::optional<T> value) {
  std::function<void()> resume;
  {
    std::lock_guard lock(state.mutex);
    if (state.closed) return;
    state.value = std::move(value);
    state.closed = true;
    resume = std::move(state.resume);
  }
  if (resume) resume();
}

// Resumes the waiting task on its own executor once the channel has closed.
template <class T>
struct WaitStart {
  std::shared_ptr<State<T>> state;

  template <class Handler>
  void operator()(Handler handler) {
    auto executor = boost::asio::get_associated_executor(handler);
    auto box = std::make_shared<Handler>(std::move(handler));
    auto work = boost::asio::make_work_guard(executor);
    std::unique_lock lock(state->mutex);
    if (state->closed) {
      lock.unlock();
      boost::asio::post(executor, [box] { (*box)(); });
      return;
    }
    state->resume = [box, work]() mutable {
      boost::asio::post(work.get_executor(), [box] { (*box)(); });
      work.reset();
    };
  }
};

}  // namespace one_shot_parts

template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<one_shot_parts::State<T>> state) : state_(std::move(state)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotSender() { close(); }

  void send(T value) {
    if (auto state = std::exchange(state_, nullptr)) one_shot_parts::finish<T>(*state, std::move(value));
  }

 private:
  void close() {
    if (auto state = std::exchange(state_, nullptr)) one_shot_parts::finish<T>(*state, std::nullopt);
  }
  std::shared_ptr<one_shot_parts::State<T>> state_;
};

template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<one_shot_parts::State<T>> state) : state_(std::move(state)) {}

  // The value, or nothing when the sender went away without sending.
  boost::asio::awaitable<std::optional<T>> receive() {
    // A named initiation, not a temporary of the co_await expression
    // (g++ 12 may destroy such a temporary twice).
    one_shot_parts::WaitStart<T> start{state_};
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void()>(std::move(start),
                                                                                      boost::asio::use_awaitable);
    std::lock_guard lock(state_->mutex);
    co_return std::move(state_->value);
  }

 private:
  std::shared_ptr<one_shot_parts::State<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot() {
  auto state = std::make_shared<one_shot_parts::State<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace zor::app::exchange
