#pragma once

// The records a remote-framebuffer session hands its pieces: the captured
// picture (shared, never changed after it is made), the RFB pixel format,
// the requests for the frame thread and the input for the input thread,
// and the three channels that join the session to its threads and to the
// websocket writer.
//
// The viewer channel holds at most 4 byte strings and is the only place
// where the frame thread (a plain thread) and the websocket writer (a task
// of the async runtime) meet: a sender that finds it full waits, so a slow
// viewer holds the frame thread back, never the session's reading. Its
// senders wait either by blocking (plain threads) or by suspending (tasks);
// its receiver likewise.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/clock.h"
#include "infra/device-agent/platform/desktop_platform.h"

namespace zor::infra::device_agent::screen::rfb {

// One captured picture: RGB, 3 bytes a pixel, rows top to bottom without
// padding. Shared by reference counting; never changed.
using ScreenFrame = std::shared_ptr<const platform::ScreenPicture>;

ScreenFrame make_screen_frame(platform::ScreenPicture picture);

// The RFB pixel format in wire order.
struct PixelFormat {
  std::uint8_t bits_per_pixel = 32;
  std::uint8_t depth = 24;
  bool big_endian = false;
  bool true_colour = true;
  std::uint16_t red_max = 255;
  std::uint16_t green_max = 255;
  std::uint16_t blue_max = 255;
  std::uint8_t red_shift = 16;
  std::uint8_t green_shift = 8;
  std::uint8_t blue_shift = 0;

  friend bool operator==(const PixelFormat&, const PixelFormat&) = default;
};

// The server's format: 32 bits a pixel, depth 24, little-endian, true
// colour, maxima 255, shifts 16, 8 and 0.
inline constexpr PixelFormat kServerPixelFormat{};

// The 16 wire bytes: maxima big-endian, three padding bytes of zero last.
std::array<std::uint8_t, 16> encode_pixel_format(const PixelFormat& format);
// From 16 wire bytes; a flag byte counts as true when it is not zero.
PixelFormat decode_pixel_format(std::span<const std::uint8_t, 16> bytes);

// What the session sends its frame thread.
struct SetPixelFormat {
  PixelFormat format;
  friend bool operator==(const SetPixelFormat&, const SetPixelFormat&) = default;
};
struct SetEncodings {
  std::vector<std::int32_t> encodings;  // in the viewer's order
  friend bool operator==(const SetEncodings&, const SetEncodings&) = default;
};
struct UpdateRequest {
  bool incremental = false;
  friend bool operator==(const UpdateRequest&, const UpdateRequest&) = default;
};
using FrameRequest = std::variant<SetPixelFormat, SetEncodings, UpdateRequest>;

// What the session sends its input thread, as the viewer sent it.
struct PointerInput {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint8_t buttons = 0;
  friend bool operator==(const PointerInput&, const PointerInput&) = default;
};
struct KeyInput {
  std::uint32_t keysym = 0;
  bool down = false;
  friend bool operator==(const KeyInput&, const KeyInput&) = default;
};
struct CutTextInput {
  std::string bytes;  // ISO 8859-1 by the protocol; not converted here
  friend bool operator==(const CutTextInput&, const CutTextInput&) = default;
};
using ViewerInput = std::variant<PointerInput, KeyInput, CutTextInput>;

// An unbounded channel of many senders and one receiver. Dropping the last
// sender closes it (the receiver still takes what is queued); dropping the
// receiver makes every later send fail. Sending never waits.
template <class T>
class Channel {
  struct State {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_gone = false;
  };

 public:
  class Sender {
   public:
    Sender() = default;
    Sender(const Sender& other) : state_(other.state_) { attach(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
      std::swap(state_, other.state_);
      return *this;
    }
    ~Sender() { reset(); }

    // False when the receiver is gone (or this sender was reset).
    bool send(T item) const {
      if (!state_) {
        return false;
      }
      {
        std::lock_guard lock(state_->mutex);
        if (state_->receiver_gone) {
          return false;
        }
        state_->queue.push_back(std::move(item));
      }
      state_->changed.notify_all();
      return true;
    }
    // Drops this sender now.
    void reset() {
      if (!state_) {
        return;
      }
      {
        std::lock_guard lock(state_->mutex);
        --state_->senders;
      }
      state_->changed.notify_all();
      state_.reset();
    }

   private:
    friend class Channel;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) { attach(); }
    void attach() {
      if (state_) {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
      }
    }
    std::shared_ptr<State> state_;
  };

  enum class Poll { item, empty, closed };

  class Receiver {
   public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      release();
      state_ = std::move(other.state_);
      return *this;
    }
    ~Receiver() { release(); }

    // Waits without a time limit; none once the channel is closed and empty.
    std::optional<T> receive() {
      std::unique_lock lock(state_->mutex);
      state_->changed.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
      return take(lock);
    }
    // Waits until `until` on `clock`: the item, empty at the deadline, or
    // closed.
    Poll receive_until(const Clock& clock, Clock::Steady until, T& out) {
      std::unique_lock lock(state_->mutex);
      clock.wait_until(lock, state_->changed, until, {},
                       [&] { return !state_->queue.empty() || state_->senders == 0; });
      return poll_locked(out);
    }
    // Takes what is queued without waiting.
    Poll try_receive(T& out) {
      std::unique_lock lock(state_->mutex);
      return poll_locked(out);
    }

   private:
    friend class Channel;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::optional<T> take(std::unique_lock<std::mutex>&) {
      if (state_->queue.empty()) {
        return std::nullopt;
      }
      T item = std::move(state_->queue.front());
      state_->queue.pop_front();
      return item;
    }
    Poll poll_locked(T& out) {
      if (!state_->queue.empty()) {
        out = std::move(state_->queue.front());
        state_->queue.pop_front();
        return Poll::item;
      }
      return state_->senders == 0 ? Poll::closed : Poll::empty;
    }
    void release() {
      if (state_) {
        std::lock_guard lock(state_->mutex);
        state_->receiver_gone = true;
        state_->queue.clear();
      }
      state_.reset();
    }
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> make() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

using FrameChannel = Channel<FrameRequest>;
using InputChannel = Channel<ViewerInput>;

// The viewer channel: byte strings for the websocket writer, each sent as
// one binary message.
inline constexpr std::size_t kViewerChannelRoom = 4;

struct ViewerChannelState;
class ViewerReceiver;

class ViewerSender {
 public:
  ViewerSender() = default;
  ViewerSender(const ViewerSender& other);
  ViewerSender(ViewerSender&& other) noexcept = default;
  ViewerSender& operator=(ViewerSender other) noexcept;
  ~ViewerSender();

  // Waits (blocking the thread) until there is room, then queues `bytes`;
  // false when the receiving end is gone.
  bool send_blocking(std::string bytes) const;
  // The same, answering the instant on `clock` at which `bytes` joined the
  // queue (taken under the channel's lock, before the receiver is woken).
  std::optional<Clock::Steady> send_blocking_at(std::string bytes, const Clock& clock) const;
  // The same, suspending the calling task instead of blocking.
  boost::asio::awaitable<bool> send(std::string bytes) const;
  void reset();

 private:
  friend std::pair<ViewerSender, ViewerReceiver> make_viewer_channel(std::size_t room);
  explicit ViewerSender(std::shared_ptr<ViewerChannelState> state);
  std::shared_ptr<ViewerChannelState> state_;
};

class ViewerReceiver {
 public:
  ViewerReceiver() = default;
  ViewerReceiver(ViewerReceiver&& other) noexcept = default;
  ViewerReceiver& operator=(ViewerReceiver&& other) noexcept;
  // The receiving end is gone: waiting and later sends fail.
  ~ViewerReceiver();

  // The next byte string; none once every sender is gone and nothing is
  // queued. The first blocks the thread, the second suspends the task.
  std::optional<std::string> receive_blocking();
  boost::asio::awaitable<std::optional<std::string>> receive();
  // Waits at most `limit` of real time (a guard for tests and tools): none
  // at the limit or once the channel is closed and empty.
  std::optional<std::string> receive_for(std::chrono::milliseconds limit);
  // Takes a queued byte string without waiting (none: nothing queued).
  std::optional<std::string> try_receive();
  void reset();

 private:
  friend std::pair<ViewerSender, ViewerReceiver> make_viewer_channel(std::size_t room);
  explicit ViewerReceiver(std::shared_ptr<ViewerChannelState> state) : state_(std::move(state)) {}
  std::shared_ptr<ViewerChannelState> state_;
};

std::pair<ViewerSender, ViewerReceiver> make_viewer_channel(std::size_t room = kViewerChannelRoom);

// The message of a send that found the receiving end gone.
inline constexpr const char* kViewerWentAway = "the viewer went away";

}  // namespace zor::infra::device_agent::screen::rfb
