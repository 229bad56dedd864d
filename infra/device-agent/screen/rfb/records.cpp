#include "infra/device-agent/screen/rfb/records.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zor::infra::device_agent::screen::rfb {

namespace asio = boost::asio;

ScreenFrame make_screen_frame(platform::ScreenPicture picture) {
  return std::make_shared<const platform::ScreenPicture>(std::move(picture));
}

std::array<std::uint8_t, 16> encode_pixel_format(const PixelFormat& format) {
  return {format.bits_per_pixel,
          format.depth,
          static_cast<std::uint8_t>(format.big_endian ? 1 : 0),
          static_cast<std::uint8_t>(format.true_colour ? 1 : 0),
          static_cast<std::uint8_t>(format.red_max >> 8),
          static_cast<std::uint8_t>(format.red_max),
          static_cast<std::uint8_t>(format.green_max >> 8),
          static_cast<std::uint8_t>(format.green_max),
          static_cast<std::uint8_t>(format.blue_max >> 8),
          static_cast<std::uint8_t>(format.blue_max),
          format.red_shift,
          format.green_shift,
          format.blue_shift,
          0,
          0,
          0};
}

PixelFormat decode_pixel_format(std::span<const std::uint8_t, 16> b) {
  PixelFormat format;
  format.bits_per_pixel = b[0];
  format.depth = b[1];
  format.big_endian = b[2] != 0;
  format.true_colour = b[3] != 0;
  format.red_max = static_cast<std::uint16_t>(b[4] << 8 | b[5]);
  format.green_max = static_cast<std::uint16_t>(b[6] << 8 | b[7]);
  format.blue_max = static_cast<std::uint16_t>(b[8] << 8 | b[9]);
  format.red_shift = b[10];
  format.green_shift = b[11];
  format.blue_shift = b[12];
  return format;
}

// A task suspended on the channel, resumed on its own executor.
struct ViewerWaiter {
  asio::any_io_executor executor;
  asio::any_completion_handler<void()> handler;
};

struct ViewerChannelState {
  // Recursive: a resumption posted under the lock to an executor that is
  // shutting down is destroyed at once, and so is the suspended task's
  // frame, whose channel ends then lock again on this thread.
  std::recursive_mutex mutex;
  std::condition_variable_any changed;
  std::deque<std::string> queue;
  std::size_t room = kViewerChannelRoom;
  std::size_t senders = 0;
  bool receiver_gone = false;
  std::vector<ViewerWaiter> waiters;

  // Resumes every suspended task; each looks again. Called with the lock
  // held; the resumptions are posted, never run here.
  void wake_locked() {
    changed.notify_all();
    std::vector<ViewerWaiter> woken;
    woken.swap(waiters);
    for (auto& waiter : woken) {
      asio::post(waiter.executor, std::move(waiter.handler));
    }
  }
};

namespace {

// Suspends until `ready()` holds (checked under the lock before parking).
asio::awaitable<void> wait_async(ViewerChannelState& state, std::function<bool()> ready) {
  auto executor = co_await asio::this_coro::executor;
  // A named initiation, not a temporary of the co_await expression (g++ 12
  // may destroy such a temporary twice).
  auto initiation = [&state, &ready, executor](auto handler) {
        std::lock_guard lock(state.mutex);
        if (ready()) {
          asio::post(executor, std::move(handler));
          return;
        }
        state.waiters.push_back(ViewerWaiter{executor, std::move(handler)});
      };
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(std::move(initiation), asio::use_awaitable);
}

}  // namespace

// What a suspended sender and receiver wait for, as named types: a lambda
// would sit in the coroutine's frame with no linkage.
namespace viewer_waits {
struct RoomOrGone {
  ViewerChannelState* state;
  bool operator()() const { return state->receiver_gone || state->queue.size() < state->room; }
};
struct ItemOrEnd {
  ViewerChannelState* state;
  bool operator()() const { return !state->queue.empty() || state->senders == 0; }
};
}  // namespace viewer_waits

ViewerSender::ViewerSender(std::shared_ptr<ViewerChannelState> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

ViewerSender::ViewerSender(const ViewerSender& other) : state_(other.state_) {
  if (state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
}

ViewerSender& ViewerSender::operator=(ViewerSender other) noexcept {
  std::swap(state_, other.state_);
  return *this;
}

ViewerSender::~ViewerSender() { reset(); }

void ViewerSender::reset() {
  if (!state_) {
    return;
  }
  {
    std::lock_guard lock(state_->mutex);
    --state_->senders;
    state_->wake_locked();
  }
  state_.reset();
}

bool ViewerSender::send_blocking(std::string bytes) const {
  return send_blocking_at(std::move(bytes), system_clock()).has_value();
}

std::optional<Clock::Steady> ViewerSender::send_blocking_at(std::string bytes, const Clock& clock) const {
  if (!state_) {
    return std::nullopt;
  }
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->receiver_gone || state_->queue.size() < state_->room; });
  if (state_->receiver_gone) {
    return std::nullopt;
  }
  state_->queue.push_back(std::move(bytes));
  const Clock::Steady queued = clock.now();
  state_->wake_locked();
  return queued;
}

asio::awaitable<bool> ViewerSender::send(std::string bytes) const {
  if (!state_) {
    co_return false;
  }
  auto state = state_;
  for (;;) {
    {
      std::lock_guard lock(state->mutex);
      if (state->receiver_gone) {
        co_return false;
      }
      if (state->queue.size() < state->room) {
        state->queue.push_back(std::move(bytes));
        state->wake_locked();
        co_return true;
      }
    }
    co_await wait_async(*state, viewer_waits::RoomOrGone{state.get()});
  }
}

ViewerReceiver& ViewerReceiver::operator=(ViewerReceiver&& other) noexcept {
  reset();
  state_ = std::move(other.state_);
  return *this;
}

ViewerReceiver::~ViewerReceiver() { reset(); }

void ViewerReceiver::reset() {
  if (!state_) {
    return;
  }
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    state_->queue.clear();
    state_->wake_locked();
  }
  state_.reset();
}

std::optional<std::string> ViewerReceiver::try_receive() {
  if (!state_) {
    return std::nullopt;
  }
  std::lock_guard lock(state_->mutex);
  if (state_->queue.empty()) {
    return std::nullopt;
  }
  std::string bytes = std::move(state_->queue.front());
  state_->queue.pop_front();
  state_->wake_locked();
  return bytes;
}

std::optional<std::string> ViewerReceiver::receive_blocking() {
  if (!state_) {
    return std::nullopt;
  }
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
  if (state_->queue.empty()) {
    return std::nullopt;
  }
  std::string bytes = std::move(state_->queue.front());
  state_->queue.pop_front();
  state_->wake_locked();
  return bytes;
}

std::optional<std::string> ViewerReceiver::receive_for(std::chrono::milliseconds limit) {
  if (!state_) {
    return std::nullopt;
  }
  std::unique_lock lock(state_->mutex);
  state_->changed.wait_for(lock, limit, [&] { return !state_->queue.empty() || state_->senders == 0; });
  if (state_->queue.empty()) {
    return std::nullopt;
  }
  std::string bytes = std::move(state_->queue.front());
  state_->queue.pop_front();
  state_->wake_locked();
  return bytes;
}

asio::awaitable<std::optional<std::string>> ViewerReceiver::receive() {
  if (!state_) {
    co_return std::nullopt;
  }
  auto state = state_;
  for (;;) {
    {
      std::lock_guard lock(state->mutex);
      if (!state->queue.empty()) {
        std::string bytes = std::move(state->queue.front());
        state->queue.pop_front();
        state->wake_locked();
        co_return bytes;
      }
      if (state->senders == 0) {
        co_return std::nullopt;
      }
    }
    co_await wait_async(*state, viewer_waits::ItemOrEnd{state.get()});
  }
}

std::pair<ViewerSender, ViewerReceiver> make_viewer_channel(std::size_t room) {
  auto state = std::make_shared<ViewerChannelState>();
  state->room = room == 0 ? 1 : room;
  return {ViewerSender(state), ViewerReceiver(state)};
}

}  // namespace zor::infra::device_agent::screen::rfb
