#pragma once

// The playback pump of one speaking session: it takes the session's audio,
// marks and flushes in order, writes the audio to the session's voice,
// follows how much of it has been heard, answers each mark with a played
// reply once the audio before it has been played out (one output latency
// after it was seen played, never before the marks ahead of it), and cuts
// the voice for a flush, answering the marks it drops with "flushed".
//
// It runs on the stream sessions' blocking pool: it blocks on its input
// while no mark waits, and polls it every 5 ms (on the given clock) while
// marks wait, so that they are answered while no audio comes.
//
// This header brings in Asio: include it only where sessions run.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/clock.h"
#include "infra/device-agent/audio/audio_platform.h"
#include "infra/device-agent/audio/pump.h"
#include "infra/device-agent/server/session_loop.h"

namespace zor::infra::device_agent::audio {

// What the session hands the pump: the bytes of one binary message, a
// mark's id, or a flush.
struct SpeakAudio {
  AudioChunk bytes;
};
struct SpeakMark {
  std::string id;
};
struct SpeakFlush {};
using SpeakInput = std::variant<SpeakAudio, SpeakMark, SpeakFlush>;

inline constexpr std::size_t kSpeakInputRoom = 32;
// While marks wait, the input is looked at this often.
inline constexpr std::chrono::milliseconds kMarksPoll{5};
// Marks waiting and no audio for this long: the voice is told to play
// what it holds.
inline constexpr std::chrono::milliseconds kPlayNowAfter{60};

// The bounded channel from the session's task (an awaited send, which
// suspends the task while the channel is full) to the pump's thread (a
// blocking receive). One sender, one receiver; a send fails once the
// receiver is gone, a receive ends once the sender is gone and the channel
// is empty.
class SpeakChannel {
  struct State {
    explicit State(std::size_t room_in) : room(room_in == 0 ? 1 : room_in) {}
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<SpeakInput> values;
    std::size_t room;
    bool sender_gone = false;
    bool receiver_gone = false;
    // Set by a send that waits for room; called with room or the receiver
    // gone, from the receiver's thread, outside the lock.
    std::function<void()> wake_sender;
  };

 public:
  enum class Look : std::uint8_t { value, empty, closed };

  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender&& other) noexcept {
      reset();
      state_ = std::move(other.state_);
      return *this;
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { reset(); }

    // Queues the value, suspending the task (never blocking its thread)
    // while the channel is full; false, the value dropped, once the
    // receiver is gone.
    boost::asio::awaitable<bool> send(SpeakInput value) {
      namespace asio = boost::asio;
      if (!state_) co_return false;
      const auto executor = co_await asio::this_coro::executor;
      std::shared_ptr<asio::steady_timer> timer;
      bool sent = false;
      for (;;) {
        {
          std::lock_guard lock(state_->mutex);
          if (state_->receiver_gone) break;
          if (state_->values.size() < state_->room) {
            state_->values.push_back(std::move(value));
            state_->wake_sender = nullptr;
            sent = true;
            break;
          }
          if (!timer) timer = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
          state_->wake_sender = server::timer_waker(timer);
        }
        timer->expires_at(asio::steady_timer::time_point::max());
        co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
      }
      if (sent) state_->changed.notify_all();
      if (!sent) {
        std::lock_guard lock(state_->mutex);
        state_->wake_sender = nullptr;
      }
      co_return sent;
    }

    // Queues the value when there is room, without waiting; false (the
    // value left as it was) when the channel is full or the receiver gone.
    bool try_send(SpeakInput& value) {
      if (!state_) return false;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->receiver_gone || state_->values.size() >= state_->room) return false;
        state_->values.push_back(std::move(value));
      }
      state_->changed.notify_all();
      return true;
    }

    void reset() {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        state_->sender_gone = true;
        state_->wake_sender = nullptr;
      }
      state_->changed.notify_all();
      state_.reset();
    }

   private:
    std::shared_ptr<State> state_;
  };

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
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { reset(); }

    // Waits (blocking the thread) for the next value; false once the
    // sender is gone and nothing is queued.
    bool receive_blocking(SpeakInput& out) {
      if (!state_) return false;
      std::function<void()> wake;
      {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return !state_->values.empty() || state_->sender_gone; });
        if (state_->values.empty()) return false;
        out = std::move(state_->values.front());
        state_->values.pop_front();
        wake = state_->wake_sender;
      }
      if (wake) wake();
      return true;
    }
    // Takes a queued value without waiting.
    Look try_receive(SpeakInput& out) {
      if (!state_) return Look::closed;
      std::function<void()> wake;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->values.empty()) return state_->sender_gone ? Look::closed : Look::empty;
        out = std::move(state_->values.front());
        state_->values.pop_front();
        wake = state_->wake_sender;
      }
      if (wake) wake();
      return Look::value;
    }
    // Lets go of the channel: what is queued is dropped and the sender's
    // next send fails.
    void reset() {
      if (!state_) return;
      std::function<void()> wake;
      {
        std::lock_guard lock(state_->mutex);
        state_->receiver_gone = true;
        state_->values.clear();
        wake = state_->wake_sender;
      }
      if (wake) wake();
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

// The reply channel: unbounded, from the pump's thread to the session's
// task; each item a played reply, already serialised.
using ReplyChannel = AsyncChannel<std::string>;
inline constexpr std::size_t kReplyRoom = std::numeric_limits<std::size_t>::max();

// The session's count of flush messages, raised before the matching flush
// is queued.
using FlushRequests = std::atomic<std::uint64_t>;

// {"t":"played","id":<id>} and, for a mark a flush dropped, ,"flushed":true;
// compact, the id escaped as a JSON string.
std::string played_reply(std::string_view id, bool flushed);

// Counts one chunk's bytes: with the odd bit of the bytes counted so far
// they make n; the bit becomes n mod 2 and the chunk completes n div 2
// samples.
std::uint64_t count_samples(bool& odd_byte, std::size_t bytes);

// The pump's body: none once the input was closed and drained; the voice's
// error text when its `write` or `cut` failed (the marks still pending get
// no reply). A reply nobody reads any more is dropped. Blocks its thread.
std::optional<std::string> audio_marks_task(std::unique_ptr<VoiceSink> voice, SpeakChannel::Receiver input,
                                            ReplyChannel::Sender replies, std::shared_ptr<FlushRequests> flush_requests,
                                            Clock& clock);

// How a pump started on the blocking pool ended: `done` once it ended, and
// then its result, or the text of a pump that failed by itself (it threw).
struct MarksJoin {
  bool done = false;
  std::expected<std::optional<std::string>, std::string> outcome;
};

// Starts `audio_marks_task` on the stream sessions' blocking pool through
// a task on `executor` (the session's strand); the returned record is
// filled there when the pump ended, and `wake` called after it.
std::shared_ptr<MarksJoin> spawn_audio_marks_task(const boost::asio::any_io_executor& executor,
                                                  std::unique_ptr<VoiceSink> voice, SpeakChannel::Receiver input,
                                                  ReplyChannel::Sender replies,
                                                  std::shared_ptr<FlushRequests> flush_requests, Clock& clock,
                                                  std::function<void()> wake);

}  // namespace zor::infra::device_agent::audio
