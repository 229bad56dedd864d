#include "driver/platform-windows/overlay/host.h"

#include <algorithm>
#include <cmath>

#include "driver/core/targeting/shared_arguments.h"
#include "driver/cursor/appearance.h"
#include "driver/platform-windows/overlay/internal/commands.h"
#include "driver/platform-windows/overlay/internal/cursor.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::overlay {

void GlideReply::complete() {
  if (shared_ == nullptr) return;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->done = true;
  }
  shared_->changed.notify_all();
  shared_.reset();
}

OverlayHost::OverlayHost(OverlayCursorServices services, platform::Platform* platform, Clock& clock,
                         std::function<bool(std::string_view)> suppressed)
    : OverlayHost(std::move(services), std::function<platform::Platform*()>([platform] { return platform; }), clock,
                  std::move(suppressed)) {}

OverlayHost::OverlayHost(OverlayCursorServices services, std::function<platform::Platform*()> platform, Clock& clock,
                         std::function<bool(std::string_view)> suppressed)
    : services_(std::move(services)),
      platform_source_(std::move(platform)),
      clock_(clock),
      suppressed_(std::move(suppressed)) {}

platform::Platform* OverlayHost::platform() const {
  std::call_once(platform_once_, [&] { platform_ = platform_source_ ? platform_source_() : nullptr; });
  return platform_;
}

// ---- The state slot ---------------------------------------------------------------

void OverlayHost::create_state(const cursor::CursorOverlaySettings& settings) {
  OverlayState fresh = overlay_state_new(settings, clock_.now(), services_);
  std::optional<OverlayState> earlier;
  {
    std::lock_guard lock(state_mutex_);
    earlier = std::exchange(state_, std::move(fresh));
  }
  // The earlier cursors are released here, outside the mutex.
}

OverlayHost::TickOutcome OverlayHost::tick(OverlayState& state, const BadgeRectSource& badge_rect) {
  TickOutcome outcome;
  outcome.replies = advance_overlay_cursors(state, clock_.now());
  std::optional<OverlayPoint> mouse;
  if (platform::Platform* desktop = platform()) {
    if (const auto read = desktop->input().cursor_pos()) {
      mouse = OverlayPoint{static_cast<double>(read->x), static_cast<double>(read->y)};
    }
  }
  const std::uint8_t hover =
      services_.appearance != nullptr ? static_cast<std::uint8_t>(services_.appearance->badge_mode()) : 0;
  outcome.hover_changed = overlay_hover_test(state, mouse, hover, badge_rect);
  return outcome;
}

// ---- Start and the channel --------------------------------------------------------

void OverlayHost::start(const cursor::CursorOverlaySettings& settings) {
  std::call_once(start_once_, [&] {
    auto channel = std::make_shared<OverlayChannel>(kOverlayQueueCapacity);
    OverlayReceiver receiver(channel);
    channel_ = channel;
    sender_.store(channel.get(), std::memory_order_release);
    {
      std::optional<OverlayReceiver> earlier;
      std::lock_guard lock(parked_mutex_);
      earlier = std::exchange(parked_, std::move(receiver));
    }
    std::unordered_map<std::string, GlideReply> earlier_replies;
    {
      std::lock_guard lock(replies_mutex_);
      earlier_replies = std::exchange(replies_, {});
    }
    earlier_replies.clear();  // their waiters complete
    create_state(settings);
  });
}

std::optional<OverlayReceiver> OverlayHost::take_parked_receiver() {
  std::lock_guard lock(parked_mutex_);
  return std::exchange(parked_, std::nullopt);
}

void OverlayHost::set_thread_receiver(OverlayReceiver receiver) {
  std::optional<OverlayReceiver> earlier;
  std::lock_guard lock(receiver_mutex_);
  earlier = std::exchange(receiver_, std::move(receiver));
}

bool OverlayHost::drain(OverlayState& state, std::vector<std::string>& released_replies) {
  std::unique_lock lock(receiver_mutex_, std::try_to_lock);
  if (!lock.owns_lock() || !receiver_) return false;
  bool applied = false;
  while (auto message = receiver_->try_receive()) {
    apply_overlay_message(state, std::move(*message), services_, released_replies);
    applied = true;
  }
  return applied;
}

bool OverlayHost::drain() {
  std::vector<std::string> released;
  bool applied = false;
  {
    std::lock_guard lock(state_mutex_);
    if (state_) applied = drain(*state_, released);
  }
  release_replies(released);
  return applied;
}

// ---- Senders ----------------------------------------------------------------------

bool OverlayHost::send(OverlayMessage message) {
  OverlayChannel* channel = sender_.load(std::memory_order_acquire);
  if (channel == nullptr) return false;
  const bool queued = channel->try_send(std::move(message));
  rearm();
  return queued;
}

void OverlayHost::rearm() {
  if (interval_.load(std::memory_order_acquire) == kFastIntervalMs) return;
  const std::uint64_t window = window_.load(std::memory_order_acquire);
  if (window == 0) return;
  interval_.store(kFastIntervalMs, std::memory_order_release);
  set_high_resolution_timer(true);
  if (platform::Platform* desktop = platform()) {
    (void)desktop->messages().set_timer(platform::WindowId{window}, kOverlayTimerId, kFastIntervalMs);
  }
}

void OverlayHost::post_command(std::string label, OverlayCommand command) {
  if (label.empty()) return;
  if (suppressed_ && suppressed_(label)) return;
  if (!started()) return;
  (void)send(overlay_message::Command{std::move(label), std::move(command)});
}

void OverlayHost::post_remove(std::string label) {
  if (label.empty() || !started()) return;
  (void)send(overlay_message::RemoveSessionCursor{std::move(label)});
}

void OverlayHost::post_revive(std::string label) {
  if (label.empty() || !started()) return;
  (void)send(overlay_message::ReviveSessionLabel{std::move(label)});
}

namespace {

// Where a cursor not shown yet starts its first glide: 140 px to the upper
// left of the target, or to the lower right when the screen's edge would
// put it within 8 px of the target; 2 px inside the screen.
OverlayPoint first_position(const OverlayScreen& screen, OverlayPoint target) {
  OverlayPoint start{target.x - 140, target.y - 140};
  const double w = screen.width;
  const double h = screen.height;
  if (w >= 1 && h >= 1 && w > 4 && h > 4) {
    const auto clamp_in = [&](OverlayPoint p) {
      return OverlayPoint{std::clamp(p.x, screen.x + 2.0, screen.x + w - 2), std::clamp(p.y, screen.y + 2.0, screen.y + h - 2)};
    };
    start = clamp_in(start);
    if (std::abs(start.x - target.x) <= 8 && std::abs(start.y - target.y) <= 8) {
      start = clamp_in(OverlayPoint{target.x + 140, target.y + 140});
    }
  } else {
    start = {std::max(start.x, 2.0), std::max(start.y, 2.0)};
  }
  return start;
}

}  // namespace

void OverlayHost::request(std::string_view label, std::optional<OverlayBounds> bounds, OverlayPoint point,
                          std::stop_token stop) {
  // 1.
  if (label.empty()) return;
  // 2. The first position of a cursor not shown yet.
  with_state([&](std::optional<OverlayState>& state) {
    if (!state) return;
    const OverlayScreen screen = state->virtual_screen;
    OverlayCursor* cursor = overlay_cursor_get_or_create(*state, label, services_);
    if (cursor != nullptr && cursor->settings.overlay_enabled && !cursor->shown) {
      cursor->position = first_position(screen, point);
      cursor->shown = true;
    }
  });
  // 3. Whether anything will answer.
  const bool waits = with_state([&](std::optional<OverlayState>& state) {
    if (!state) return false;
    const OverlayCursor* cursor = overlay_cursor_get(*state, label);
    return cursor != nullptr && cursor->enabled && cursor->settings.overlay_enabled && cursor->shown;
  });
  if (!waits) return;
  // A glide the sender would drop is never answered: complete at once.
  if ((suppressed_ && suppressed_(label)) || !started()) return;
  OverlayChannel* channel = sender_.load(std::memory_order_acquire);
  if (!channel->receiver_alive() || channel->queued() >= kOverlayQueueCapacity) return;

  // 4. One waiter per label; a newer request supersedes the earlier one.
  GlideReply reply;
  const std::shared_ptr<GlideReply::Shared> shared = reply.shared();
  std::optional<GlideReply> superseded;
  {
    std::lock_guard lock(replies_mutex_);
    auto [slot, inserted] = replies_.try_emplace(std::string(label));
    if (!inserted) superseded = std::move(slot->second);
    slot->second = std::move(reply);
  }
  superseded.reset();

  // 5.
  const bool queued = send(overlay_message::Command{
      std::string(label), overlay_command::Glide{bounds, point, kInitialHeading}});
  if (!queued) {
    // Dropped after all (the queue filled meanwhile): nothing will answer.
    std::optional<GlideReply> mine;
    {
      std::lock_guard lock(replies_mutex_);
      auto found = replies_.find(std::string(label));
      if (found != replies_.end() && found->second.shared() == shared) {
        mine = std::move(found->second);
        replies_.erase(found);
      }
    }
    return;
  }

  // 6. A reply, a closed reply, the bound or the stop.
  std::unique_lock lock(shared->mutex);
  (void)clock_.wait_until(lock, shared->changed, clock_.now() + kLongestGlide + kReplyMargin, std::move(stop),
                          [&] { return shared->done; });
  lock.unlock();
  // A waiter that gave up leaves no reply behind.
  std::optional<GlideReply> mine;
  {
    std::lock_guard replies_lock(replies_mutex_);
    auto found = replies_.find(std::string(label));
    if (found != replies_.end() && found->second.shared() == shared) {
      mine = std::move(found->second);
      replies_.erase(found);
    }
  }
}

// ---- The window, the timer and the replies ----------------------------------------

void OverlayHost::set_high_resolution_timer(bool on) {
  std::lock_guard lock(high_resolution_mutex_);
  if (on == high_resolution_) return;
  if (platform::Platform* desktop = platform()) {
    if (on) {
      (void)desktop->threads().time_begin_period(1);
    } else {
      (void)desktop->threads().time_end_period(1);
    }
  }
  high_resolution_ = on;
}

void OverlayHost::send_reply(std::string_view label) {
  std::optional<GlideReply> reply;
  {
    std::lock_guard lock(replies_mutex_);
    auto found = replies_.find(std::string(label));
    if (found == replies_.end()) return;
    reply = std::move(found->second);
    replies_.erase(found);
  }
  reply->send();
}

void OverlayHost::release_replies(const std::vector<std::string>& labels) {
  for (const auto& label : labels) send_reply(label);
}

std::size_t OverlayHost::pending_reply_count() {
  std::lock_guard lock(replies_mutex_);
  return replies_.size();
}

// ---- The overlay thread's marks --------------------------------------------------

// The notice goes out under the lock: a waiter that sees the thread end
// may destroy the host as soon as it has the lock back, so the overlay
// thread must not touch the condition after letting go of it.
void OverlayHost::mark_thread_running(bool running) {
  std::lock_guard lock(thread_mutex_);
  thread_running_ = running;
  thread_changed_.notify_all();
}

void OverlayHost::mark_frame_done() {
  std::lock_guard lock(thread_mutex_);
  ++frames_done_;
  thread_changed_.notify_all();
}

std::uint64_t OverlayHost::frames_done() {
  std::lock_guard lock(thread_mutex_);
  return frames_done_;
}

bool OverlayHost::thread_running() {
  std::lock_guard lock(thread_mutex_);
  return thread_running_;
}

bool OverlayHost::await_frames(std::uint64_t count) {
  std::unique_lock lock(thread_mutex_);
  return thread_changed_.wait_for(lock, std::chrono::seconds(30), [&] { return frames_done_ >= count; });
}

bool OverlayHost::await_thread_end() {
  std::unique_lock lock(thread_mutex_);
  return thread_changed_.wait_for(lock, std::chrono::seconds(30), [&] { return !thread_running_; });
}

// ---- The process's host and the reads ---------------------------------------------

OverlayHost& overlay_host() {
  static OverlayHost* host = [] {
    auto* made = new OverlayHost(process_overlay_cursor_services(),
                                 std::function<platform::Platform*()>([] { return &platform::default_platform(); }),
                                 system_clock(), core::targeting::session_cursor_suppressed);
    made->set_fps_file(init_overlay_fps_file());
    return made;
  }();
  return *host;
}

bool agent_cursor_enabled_for_session(OverlayHost& host, std::string_view label) {
  return host.with_state([&](const std::optional<OverlayState>& state) {
    if (!state) return false;
    if (const OverlayCursor* own = overlay_cursor_get(*state, label)) return own->enabled;
    if (const OverlayCursor* fallback = overlay_cursor_get(*state, cursor::kDefaultCursorLabel)) {
      return fallback->enabled;
    }
    return false;
  });
}

cursor::CursorMotionSettings agent_cursor_config_for_session(OverlayHost& host, std::string_view label) {
  return host.with_state([&](const std::optional<OverlayState>& state) {
    if (!state) return cursor::CursorMotionSettings{};
    if (const OverlayCursor* own = overlay_cursor_get(*state, label)) return own->motion;
    if (const OverlayCursor* fallback = overlay_cursor_get(*state, cursor::kDefaultCursorLabel)) {
      return fallback->motion;
    }
    return cursor::CursorMotionSettings{};
  });
}

bool agent_cursor_enabled_for_session(std::string_view label) {
  return agent_cursor_enabled_for_session(overlay_host(), label);
}

cursor::CursorMotionSettings agent_cursor_config_for_session(std::string_view label) {
  return agent_cursor_config_for_session(overlay_host(), label);
}

}  // namespace zor::driver::platform_windows::overlay
