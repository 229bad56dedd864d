#pragma once

// The overlay's process-wide slots, held by one `OverlayHost`:
//
//  * the state slot: the `OverlayState` under its mutex, absent until the
//    overlay starts;
//  * the channel's sending end (set once by `start`), the parked receiver
//    (taken by the start-up that spawns the thread) and the thread's
//    receiver slot (which a drain only try-locks);
//  * the overlay window's handle (0 while none; captures read it to keep
//    the overlay out of their pixels), the timer interval and the
//    high-resolution timer's state;
//  * the pending glide replies, one waiter per label.
//
// The process has one host (`overlay_host`); tests build their own. Each
// mutex is taken alone, for one lookup, one command, one drain or one tick,
// never while anything is posted or awaited; making and releasing a cursor
// under the state mutex takes the session registry's locks, each on its
// own.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "driver/cursor/motion_settings.h"
#include "driver/cursor/settings.h"
#include "driver/platform-windows/overlay/channel.h"
#include "driver/platform-windows/overlay/messages.h"
#include "driver/platform-windows/overlay/render_view.h"
#include "driver/platform-windows/overlay/state.h"

namespace zor::platform {
class Platform;
}

namespace zor::driver::platform_windows::overlay {

// The timer the overlay window runs its frames from.
inline constexpr std::uint64_t kOverlayTimerId = 1;
inline constexpr std::uint32_t kFastIntervalMs = 8;
// The longest glide the motion clamps allow, and what a waiter adds to it
// before it stops waiting for a reply that never comes.
inline constexpr std::chrono::milliseconds kLongestGlide{5000};
inline constexpr std::chrono::milliseconds kReplyMargin{1000};

// One glide reply: sent once, or closed when its sender is released
// unsent; either completes the waiter.
class GlideReply {
 public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool done = false;
  };
  GlideReply() : shared_(std::make_shared<Shared>()) {}
  GlideReply(GlideReply&&) noexcept = default;
  GlideReply& operator=(GlideReply&& other) noexcept {
    if (this != &other) {
      complete();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  GlideReply(const GlideReply&) = delete;
  GlideReply& operator=(const GlideReply&) = delete;
  ~GlideReply() { complete(); }

  const std::shared_ptr<Shared>& shared() const { return shared_; }
  // Sends the empty value (the same as releasing it unsent).
  void send() { complete(); }

 private:
  void complete();
  std::shared_ptr<Shared> shared_;
};

class OverlayHost {
 public:
  // `platform` answers the pointer's position for the hover test, arms the
  // window's timer and the timer resolution (none: the pointer is unknown
  // and nothing is armed); `clock` times the ticks and bounds the waits.
  // `suppressed` says whether a label's agent cursor is hidden by the call
  // pipeline (commands for it are dropped); none: never.
  OverlayHost(OverlayCursorServices services, platform::Platform* platform, Clock& clock,
              std::function<bool(std::string_view)> suppressed = {});
  // The same with the desktop found at its first use.
  OverlayHost(OverlayCursorServices services, std::function<platform::Platform*()> platform, Clock& clock,
              std::function<bool(std::string_view)> suppressed = {});
  OverlayHost(const OverlayHost&) = delete;
  OverlayHost& operator=(const OverlayHost&) = delete;

  const OverlayCursorServices& services() const { return services_; }
  platform::Platform* platform() const;
  Clock& clock() const { return clock_; }

  // ---- The state slot --------------------------------------------------------

  // Runs `f` with the state slot (an optional state) under the state mutex.
  template <class F>
  decltype(auto) with_state(F&& f) {
    std::lock_guard lock(state_mutex_);
    return std::forward<F>(f)(state_);
  }

  // Creates the state holding the "default" cursor, replacing any earlier
  // one.
  void create_state(const cursor::CursorOverlaySettings& settings);

  // One tick under the state mutex: advances every cursor to the clock's
  // now, then the hover test with the pointer read once; the badges'
  // rectangles are the renderer's unless a test hands others. Answers the labels
  // whose glide reply is due and whether a cursor's `hovered` changed.
  struct TickOutcome {
    std::vector<std::string> replies;
    bool hover_changed = false;
  };
  TickOutcome tick(OverlayState& state, const BadgeRectSource& badge_rect = overlay_badge_rect);

  // ---- Start and the channel -------------------------------------------------

  // Once per host: creates the channel (4096 messages), fills the sender
  // slot and the parked receiver, empties the pending replies and creates
  // the state. Later calls do nothing.
  void start(const cursor::CursorOverlaySettings& settings);
  bool started() const { return sender_.load(std::memory_order_acquire) != nullptr; }
  // The messages queued now, and whether a receiver still takes them (both
  // for tests; 0 and false before the start).
  std::size_t queued_messages() const {
    const OverlayChannel* channel = sender_.load(std::memory_order_acquire);
    return channel != nullptr ? channel->queued() : 0;
  }
  bool channel_open() const {
    const OverlayChannel* channel = sender_.load(std::memory_order_acquire);
    return channel != nullptr && channel->receiver_alive();
  }
  // The parked receiver, once (the start-up that runs the thread takes it).
  std::optional<OverlayReceiver> take_parked_receiver();
  // Puts the thread's receiver in its slot, releasing an earlier one.
  void set_thread_receiver(OverlayReceiver receiver);

  // Applies every queued message to the state (the frame does this under
  // the state mutex it already holds): `state` is the locked state. Skips
  // when the receiver slot is busy or empty. Answers whether a message was
  // applied; the replies of removed cursors are released afterwards with
  // `release_replies`.
  bool drain(OverlayState& state, std::vector<std::string>& released_replies);
  // Locks the state, drains, unlocks, releases the removed cursors'
  // replies. What tests and a frame without its own lock call.
  bool drain();

  // ---- Senders ---------------------------------------------------------------

  // Drops the command without a word when the label is empty or suppressed,
  // the overlay is not started or the queue is full; re-arms a slowed
  // overlay after every attempt.
  void post_command(std::string label, OverlayCommand command);
  void post_remove(std::string label);
  void post_revive(std::string label);
  // Moves the label's shown cursor to `point` and waits until it arrives,
  // the glide is superseded or dropped, the wait's bound passes or `stop` is
  // asked. Completes at once when nothing would answer.
  void request(std::string_view label, std::optional<OverlayBounds> bounds, OverlayPoint point,
               std::stop_token stop = {});

  // ---- The window, the timer and the replies ---------------------------------

  std::atomic<std::uint64_t>& window_handle() { return window_; }
  std::atomic<std::uint32_t>& timer_interval() { return interval_; }
  // timeBeginPeriod(1) when switched on, timeEndPeriod(1) when switched
  // off, nothing when the state is already as asked.
  void set_high_resolution_timer(bool on);
  // Sends the label's reply, if one is pending.
  void send_reply(std::string_view label);
  // Releases the labels' replies (their waiters complete).
  void release_replies(const std::vector<std::string>& labels);
  std::size_t pending_reply_count();

  // ---- What the overlay thread and its frames keep -----------------------------

  // The window the frame pins in the z-order (set once, after creation).
  std::atomic<std::uint64_t>& pinning_window() { return pinning_window_; }
  // Unix milliseconds of the last re-pin (0 at window creation) and the
  // target pinned to then (0: none).
  std::atomic<std::uint64_t>& last_pin_time() { return last_pin_ms_; }
  std::atomic<std::uint64_t>& last_pinned_target() { return last_pinned_target_; }
  // The frame-rate file (none: no reports), its frame counter and the last
  // report's Unix milliseconds (0: none). The process's host reads the file
  // from the environment once; tests set their own before the overlay runs.
  void set_fps_file(std::optional<std::string> path) { fps_file_ = std::move(path); }
  const std::optional<std::string>& fps_file() const { return fps_file_; }
  std::atomic<std::uint64_t>& fps_frame_counter() { return fps_frames_; }
  std::atomic<std::uint64_t>& fps_report_time() { return fps_report_ms_; }

  // Whether an overlay thread was spawned for this host (at most one is).
  std::atomic<bool>& thread_spawned() { return thread_spawned_; }
  // The overlay thread's own marks: it runs (from its start to its last
  // touch of the host), and the frames it has run.
  void mark_thread_running(bool running);
  void mark_frame_done();
  std::uint64_t frames_done();
  bool thread_running();
  // For tests: waits (a real-time guard of 30 s, never the desktop's clock)
  // until at least `count` frames ran, or until the thread has ended; true
  // when it did.
  bool await_frames(std::uint64_t count);
  bool await_thread_end();

 private:
  bool send(OverlayMessage message);
  void rearm();

  OverlayCursorServices services_;
  std::function<platform::Platform*()> platform_source_;
  mutable std::once_flag platform_once_;
  mutable platform::Platform* platform_ = nullptr;
  Clock& clock_;
  std::function<bool(std::string_view)> suppressed_;

  std::mutex state_mutex_;
  std::optional<OverlayState> state_;

  std::once_flag start_once_;
  std::shared_ptr<OverlayChannel> channel_;
  std::atomic<OverlayChannel*> sender_{nullptr};
  std::mutex parked_mutex_;
  std::optional<OverlayReceiver> parked_;
  std::mutex receiver_mutex_;
  std::optional<OverlayReceiver> receiver_;

  std::atomic<std::uint64_t> window_{0};
  std::atomic<std::uint32_t> interval_{kFastIntervalMs};
  std::mutex high_resolution_mutex_;
  bool high_resolution_ = false;

  std::mutex replies_mutex_;
  std::unordered_map<std::string, GlideReply> replies_;

  std::atomic<std::uint64_t> pinning_window_{0};
  std::atomic<std::uint64_t> last_pin_ms_{0};
  std::atomic<std::uint64_t> last_pinned_target_{0};
  std::optional<std::string> fps_file_;
  std::atomic<std::uint64_t> fps_frames_{0};
  std::atomic<std::uint64_t> fps_report_ms_{0};
  std::atomic<bool> thread_spawned_{false};

  std::mutex thread_mutex_;
  std::condition_variable thread_changed_;
  bool thread_running_ = false;
  std::uint64_t frames_done_ = 0;
};

// The process's own, over the process's session registry, installed themes,
// cursor appearance, desktop and cursor suppression. Made on first use,
// never destroyed.
OverlayHost& overlay_host();

// ---- The per-session cursor reads ------------------------------------------------

// Whether the label's agent cursor is switched on: its record's flag, else
// the "default" record's; false while the overlay has no state.
bool agent_cursor_enabled_for_session(OverlayHost& host, std::string_view label);
// The label's motion settings: its record's, else the "default" record's,
// else the built-in settings.
cursor::CursorMotionSettings agent_cursor_config_for_session(OverlayHost& host, std::string_view label);

// The same over the process's host.
bool agent_cursor_enabled_for_session(std::string_view label);
cursor::CursorMotionSettings agent_cursor_config_for_session(std::string_view label);

}  // namespace zor::driver::platform_windows::overlay
