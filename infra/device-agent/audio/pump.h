#pragma once

// The small tasks the agent's stream sessions hand their blocking work and
// their websocket writing to:
//  * `AsyncChannel`: a bounded channel from threads (a blocking send) to the
//    session's task (an awaited receive), with one receiving end; a send
//    fails once the receiver is gone, a receive ends once every sender is
//    gone and nothing is queued.
//  * `audio_capture_pump`: turns a `CaptureStream` into 640-byte frames on
//    the capture channel (room for 16), `End` once and last when the source
//    ends; it looks whether the receiver is gone before every read.
//  * `ws_binary_forwarder`: drains a channel of byte strings into a
//    websocket, one binary message each, every send awaited; it closes the
//    websocket when the channel is closed and empty or a send fails.
//  * the three opening tasks: one call on the stream sessions' blocking
//    pool (`server::stream_blocking_pool`), its result handed back to the
//    awaiting session.
//
// This header brings in Asio and Beast: include it only where sessions run.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "infra/device-agent/audio/audio_platform.h"
#include "infra/device-agent/screen/websocket.h"

namespace zor::infra::device_agent::audio {

template <class T>
class AsyncChannel {
  struct State {
    explicit State(std::size_t room_in) : room(room_in == 0 ? 1 : room_in) {}
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> values;
    std::size_t room;
    std::size_t senders = 0;
    bool receiver_gone = false;
    std::function<void()> wake;
  };

 public:
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) { add(); }
    Sender(const Sender& other) : state_(other.state_) { add(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
      reset();
      state_ = std::move(other.state_);
      return *this;
    }
    ~Sender() { reset(); }

    // Waits (blocking the thread) for room; false once the receiver is gone.
    bool send_blocking(T value) const {
      if (!state_) return false;
      std::function<void()> wake;
      {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return state_->receiver_gone || state_->values.size() < state_->room; });
        if (state_->receiver_gone) return false;
        state_->values.push_back(std::move(value));
        wake = state_->wake;
      }
      if (wake) wake();
      return true;
    }
    bool receiver_gone() const {
      if (!state_) return true;
      std::lock_guard lock(state_->mutex);
      return state_->receiver_gone;
    }
    void reset() {
      if (!state_) return;
      std::function<void()> wake;
      {
        std::lock_guard lock(state_->mutex);
        if (--state_->senders == 0) wake = state_->wake;
      }
      if (wake) wake();
      state_.reset();
    }

   private:
    void add() {
      if (state_) {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
      }
    }
    std::shared_ptr<State> state_;
  };

  // What a look at the channel finds.
  enum class Look : std::uint8_t { value, empty, closed };

  class Receiver {
   public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
    Receiver& operator=(Receiver&& other) noexcept {
      reset();
      state_ = std::move(other.state_);
      return *this;
    }
    ~Receiver() { reset(); }

    // Takes a queued value without waiting.
    Look try_receive(T& out) {
      if (!state_) return Look::closed;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->values.empty()) return state_->senders == 0 ? Look::closed : Look::empty;
        out = std::move(state_->values.front());
        state_->values.pop_front();
      }
      state_->changed.notify_all();
      return Look::value;
    }
    // Whether a value is queued or the channel is closed.
    bool ready() const {
      if (!state_) return true;
      std::lock_guard lock(state_->mutex);
      return !state_->values.empty() || state_->senders == 0;
    }
    // Called from a sender's thread whenever this end may have a value or
    // be closed; must not block.
    void set_wake(std::function<void()> wake) {
      if (state_) {
        std::lock_guard lock(state_->mutex);
        state_->wake = std::move(wake);
      }
    }
    // The next value; none once the channel is closed and empty. Suspends
    // the calling task, never blocks its thread.
    boost::asio::awaitable<std::optional<T>> receive() {
      namespace asio = boost::asio;
      const auto executor = co_await asio::this_coro::executor;
      auto timer = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
      set_wake([timer] { asio::post(timer->get_executor(), [timer] { timer->cancel(); }); });
      for (;;) {
        T value{};
        const Look look = try_receive(value);
        if (look == Look::value) {
          set_wake({});
          co_return std::optional<T>(std::move(value));
        }
        if (look == Look::closed) {
          set_wake({});
          co_return std::nullopt;
        }
        timer->expires_at(asio::steady_timer::time_point::max());
        co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
      }
    }
    void reset() {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        state_->receiver_gone = true;
        state_->values.clear();
        state_->wake = nullptr;
      }
      state_->changed.notify_all();
      state_.reset();
    }

   private:
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> make(std::size_t room) {
    auto state = std::make_shared<State>(room);
    Sender sender(state);
    return {std::move(sender), Receiver(std::move(state))};
  }
};

// What the capture pump sends: a frame of exactly 640 bytes, or `End`.
struct CaptureMessage {
  enum class Kind : std::uint8_t { frame, end };
  Kind kind = Kind::frame;
  AudioChunk bytes;
};

inline constexpr std::size_t kCaptureFrameBytes = 640;
inline constexpr std::size_t kCaptureChannelRoom = 16;
inline constexpr std::chrono::milliseconds kCaptureRead{100};

using CaptureChannel = AsyncChannel<CaptureMessage>;
using ByteChannel = AsyncChannel<std::string>;
inline constexpr std::size_t kViewerChannelRoom = 4;

// Blocks its thread: run it on the blocking pool. Ends when the source
// ends (after `End`), a send fails, or the receiver is gone before a read;
// it lets go of the stream as it ends.
void audio_capture_pump(std::unique_ptr<CaptureStream> stream, CaptureChannel::Sender sender);

// Sends every byte string of the channel as one binary message, in order,
// each send awaited; once the channel is closed and empty, or a send fails,
// it closes the websocket (a failure is dropped) and ends.
template <class ByteReceiver>
boost::asio::awaitable<void> ws_binary_forwarder(ByteReceiver receiver, screen::AgentWebSocket& ws) {
  namespace asio = boost::asio;
  ws.binary(true);
  for (;;) {
    std::optional<std::string> bytes = co_await receiver.receive();
    if (!bytes) break;
    auto [ec, n] = co_await ws.async_write(asio::buffer(*bytes), asio::as_tuple(asio::use_awaitable));
    if (ec) break;
  }
  receiver.reset();
  auto [ignored] = co_await ws.async_close(boost::beast::websocket::close_code::normal,
                                           asio::as_tuple(asio::use_awaitable));
  (void)ignored;
}

// The opening tasks: one call of the audio object each, its result unchanged.
boost::asio::awaitable<std::expected<std::unique_ptr<CaptureStream>, AgentError>> audio_listen_task(
    std::shared_ptr<AudioPlatform> audio, std::optional<std::string> from);
boost::asio::awaitable<std::expected<std::unique_ptr<VoiceSink>, AgentError>> audio_output_open_task(
    std::shared_ptr<AudioPlatform> audio, bool speakers);
boost::asio::awaitable<std::expected<void, AgentError>> audio_cable_task(std::shared_ptr<AudioPlatform> audio);

// Submits `job` to the stream sessions' pool.
void submit_blocking(std::function<void()> job);

}  // namespace zor::infra::device_agent::audio
