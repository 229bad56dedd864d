#include "driver/platform-windows/overlay/state.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "driver/core/session/registry.h"
#include "driver/cursor/appearance.h"
#include "driver/cursor/theme/installed.h"
#include "driver/platform-windows/overlay/internal/cursor.h"

namespace zor::driver::platform_windows::overlay {

namespace zc = ::zor::driver::cursor;

// ---- The session binding ------------------------------------------------------

CursorSessionBinding::CursorSessionBinding(std::shared_ptr<std::atomic<bool>> live,
                                           core::session::SessionRegistry* sessions,
                                           std::optional<std::uint64_t> hook_id)
    : live_(std::move(live)), sessions_(sessions), hook_id_(hook_id) {}

CursorSessionBinding::CursorSessionBinding(CursorSessionBinding&& other) noexcept
    : live_(std::move(other.live_)), sessions_(other.sessions_), hook_id_(std::exchange(other.hook_id_, std::nullopt)) {
  other.sessions_ = nullptr;
}

CursorSessionBinding& CursorSessionBinding::operator=(CursorSessionBinding&& other) noexcept {
  if (this != &other) {
    release();
    live_ = std::move(other.live_);
    sessions_ = std::exchange(other.sessions_, nullptr);
    hook_id_ = std::exchange(other.hook_id_, std::nullopt);
  }
  return *this;
}

CursorSessionBinding::~CursorSessionBinding() { release(); }

void CursorSessionBinding::release() {
  if (live_ != nullptr) {
    live_->store(false, std::memory_order_release);
    live_.reset();
  }
  if (sessions_ != nullptr && hook_id_) {
    sessions_->cleanup_hook_unregister(*hook_id_);
  }
  sessions_ = nullptr;
  hook_id_.reset();
}

// ---- Glides -------------------------------------------------------------------

double glide_end_time(const zc::MotionPlan& plan) { return plan.samples.empty() ? 0 : plan.samples.back().t; }

bool glide_running(const OverlayCursor& cursor) {
  return cursor.glide && glide_end_time(*cursor.glide) > cursor.glide_progress;
}

// ---- The map --------------------------------------------------------------------

std::optional<std::size_t> OverlayCursorMap::find(std::string_view label) const {
  const auto found = index_.find(label);
  if (found == index_.end()) return std::nullopt;
  return found->second;
}

OverlayCursor* OverlayCursorMap::get(std::string_view label) {
  const auto at = find(label);
  return at ? cursors_[*at].get() : nullptr;
}

const OverlayCursor* OverlayCursorMap::get(std::string_view label) const {
  const auto at = find(label);
  return at ? cursors_[*at].get() : nullptr;
}

OverlayCursor& OverlayCursorMap::append(OverlayCursor cursor) {
  std::string label = cursor.label;
  if (const auto at = find(label)) {
    *cursors_[*at] = std::move(cursor);
    return *cursors_[*at];
  }
  cursors_.push_back(std::make_unique<OverlayCursor>(std::move(cursor)));
  index_.emplace(std::move(label), cursors_.size() - 1);
  return *cursors_.back();
}

bool OverlayCursorMap::remove(std::string_view label) {
  const auto at = find(label);
  if (!at) return false;
  std::unique_ptr<OverlayCursor> released = std::move(cursors_[*at]);
  cursors_.erase(cursors_.begin() + static_cast<std::ptrdiff_t>(*at));
  index_.erase(index_.find(label));
  for (auto& [_, index] : index_) {
    if (index > *at) --index;
  }
  released.reset();
  return true;
}

// ---- Lookups ----------------------------------------------------------------------

OverlayCursorServices process_overlay_cursor_services() {
  OverlayCursorServices services;
  services.sessions = &core::session::session_registry();
  services.load_theme =
      [](std::string_view id) -> std::expected<std::shared_ptr<const zc::CursorTheme>, std::string> {
    auto loaded = zc::load_installed_cursor_theme(id);
    if (!loaded) return std::unexpected(loaded.error().detailed());
    return std::move(*loaded);
  };
  services.appearance = &zc::live_cursor_appearance();
  return services;
}

OverlayState overlay_state_new(const zc::CursorOverlaySettings& settings, Clock::Steady now,
                               const OverlayCursorServices& services) {
  OverlayState state;
  state.default_settings = settings;
  state.last_frame = now;
  zc::CursorOverlaySettings first = settings;
  first.label = std::string(zc::kDefaultCursorLabel);
  state.cursors.append(overlay_cursor_new(first, services));
  return state;
}

CursorLookup agent_cursor_session_lookup(const OverlayState& state, std::string_view label) {
  const auto at = state.cursors.find(label);
  return at ? CursorLookup{true, *at} : CursorLookup{};
}

const OverlayCursor* overlay_cursor_get(const OverlayState& state, std::string_view label) {
  return state.cursors.get(label);
}

OverlayCursor* overlay_cursor_get_or_create(OverlayState& state, std::string_view label,
                                            const OverlayCursorServices& services) {
  if (label.empty()) return nullptr;
  if (state.ended_session_labels.contains(std::string(label))) return nullptr;
  if (OverlayCursor* present = state.cursors.get(label)) return present;
  zc::CursorOverlaySettings settings = state.default_settings;
  settings.label = std::string(label);
  if (services.appearance != nullptr) {
    const zc::SavedCursorMotion saved = services.appearance->saved_motion();
    if (saved.timing != zc::kNotSaved) settings.motion.timing = saved.timing;
    if (saved.style != zc::kNotSaved) settings.motion.style = saved.style;
    for (std::size_t i = 0; i < saved.effects.size(); ++i) {
      if (saved.effects[i] != zc::kEffectDefault) settings.motion.effects[i] = saved.effects[i];
    }
  }
  return &state.cursors.append(overlay_cursor_new(settings, services));
}

// ---- The advance ------------------------------------------------------------------

namespace {

constexpr double kStepCap = 0.05;
constexpr double kFadeSeconds = 0.2;
constexpr double kPhaseWrap = 345600;
constexpr double kSinceArrivalCap = 3600;
constexpr double kStateTimeCap = 86400;
constexpr double kBadgeAgeCap = 2.4;
constexpr double kVisualHold = 0.4;
constexpr double kIdleFade = 0.18;

void reset_to_idle(OverlayCursor& cursor) {
  cursor.requested_action = cursor_action::idle;
  cursor.action = cursor_action::idle;
  cursor.visual_state = kNoVisualState;
  cursor.visual_variant = kNoVisual;
  cursor.state_time = 0;
  cursor.linger_active = false;
}

double action_timeout(std::uint8_t action) {
  switch (action) {
    case cursor_action::click:
      return 0.67;
    case cursor_action::key:
    case cursor_action::navigate:
    case cursor_action::app:
    case cursor_action::system:
      return 1.6;
    default:
      return std::numeric_limits<double>::infinity();
  }
}

}  // namespace

void advance_overlay_cursor(OverlayCursor& cursor, double dt, bool& reply_due) {
  const double step = (!std::isfinite(dt) || dt < 0) ? 0 : std::min(dt, kStepCap);
  const double fade = step / kFadeSeconds;

  // 1. Clocks.
  cursor.phase_clock = std::fmod(cursor.phase_clock + step, kPhaseWrap);
  cursor.since_arrival = std::min(cursor.since_arrival + step, kSinceArrivalCap);

  // 2. The glide.
  if (cursor.glide) {
    const zc::MotionPlan& plan = *cursor.glide;
    const double old_progress = cursor.glide_progress;
    cursor.glide_progress += step;
    if (plan.arrival > old_progress && plan.arrival <= cursor.glide_progress) {
      cursor.since_arrival = cursor.glide_progress - plan.arrival;
      cursor.float_level = 0;
    }
    if (!plan.samples.empty()) {
      const zc::MotionSample pose = zc::sample_motion_plan(plan.samples, cursor.glide_progress);
      cursor.heading = pose.heading;
      cursor.position = OverlayPoint{pose.x + kPivotOffset * std::cos(pose.heading),
                                     pose.y + kPivotOffset * std::sin(pose.heading)};
    }
    if (cursor.glide_progress >= cursor.reply_time && cursor.reply_pending) {
      cursor.reply_pending = false;
      reply_due = true;
    }
    if (cursor.glide_progress >= glide_end_time(plan)) {
      if (cursor.reply_pending) {
        cursor.reply_pending = false;
        reply_due = true;
      }
      cursor.glide.reset();
      cursor.glide_progress = 0;
    }
  }

  // 3. Ripple and pulse.
  if (cursor.ripple_active) {
    cursor.ripple_progress += 4 * step;
    cursor.ripple_active = cursor.ripple_progress < 1;
  }
  if (cursor.pulse_active) {
    cursor.pulse_time += step;
    cursor.pulse_active = cursor.pulse_time < 0.55;
  }

  // 4. The action's time and its linger.
  cursor.state_time = std::min(cursor.state_time + step, kStateTimeCap);
  if (cursor.linger_active) {
    if (step >= cursor.linger_remaining) {
      reset_to_idle(cursor);
    } else {
      cursor.linger_remaining -= step;
    }
  }

  // 5. Actions that end by themselves.
  if (cursor.state_time >= action_timeout(cursor.action)) reset_to_idle(cursor);

  // 6. The displayed visual and its hold.
  const bool visual_none = cursor.visual_state == kNoVisualState && cursor.visual_variant == kNoVisual;
  if (!visual_none) {
    cursor.shown_visual_state = cursor.visual_state;
    cursor.shown_visual_variant = cursor.visual_variant;
    cursor.visual_fade_active = false;
  } else if (cursor.shown_visual_state != kNoVisual) {
    if (!cursor.visual_fade_active) {
      cursor.visual_fade_active = true;
      cursor.visual_fade_time = 0;
    }
    cursor.visual_fade_time += step;
    if (cursor.visual_fade_time >= kVisualHold) {
      cursor.shown_visual_state = kNoVisual;
      cursor.visual_fade_active = false;
    }
  }

  // 7. The badge's age.
  if (cursor.badge_label) cursor.badge_age = std::min(cursor.badge_age + step, kBadgeAgeCap);

  const bool gliding = glide_running(cursor);

  // 8. The key combination.
  if (cursor.key_combo) {
    if (!cursor.key_combo_started) {
      cursor.key_combo_wait_time += step;
      if (cursor.key_combo_wait_time >= 10) {
        cursor.key_combo_started = true;
        cursor.key_combo_shown_time = 0;
      }
    } else if (!gliding) {
      cursor.key_combo_shown_time += step;
      if (cursor.key_combo_shown_time >= 1) {
        cursor.key_combo.reset();
        cursor.key_combo_started = false;
        cursor.key_combo_shown_time = 0;
        cursor.key_combo_wait_time = 0;
      }
    }
  }

  // 9. The badge's opacity.
  if (gliding) {
    cursor.badge_opacity = 0;
  } else {
    const float target = (cursor.badge_label && cursor.show_badge && cursor.badge_pinned) ? 1.0F : 0.0F;
    const auto delta = static_cast<float>(fade);
    if (cursor.badge_opacity < target) {
      cursor.badge_opacity = std::min(cursor.badge_opacity + delta, target);
    } else if (cursor.badge_opacity > target) {
      cursor.badge_opacity = std::max(cursor.badge_opacity - delta, target);
    }
  }

  // 10. Idle hiding.
  const double limit_ms = cursor.motion.idle_hide_ms;
  const bool limit_positive = limit_ms > 0;
  if (limit_positive) {
    const bool busy = cursor.glide.has_value() || cursor.ripple_active || cursor.pressed ||
                      (cursor.action_active && cursor.action != cursor_action::idle);
    if (busy) {
      cursor.idle_time = 0;
    } else {
      cursor.idle_time += step;
      if (!std::isfinite(cursor.idle_time) || cursor.idle_time < 0) cursor.idle_time = 0;
    }
    const double limit = limit_ms / 1000;
    if (std::isinf(limit) || cursor.idle_time <= limit) {
      cursor.opacity = 1;
    } else if (cursor.idle_time >= limit + kIdleFade) {
      cursor.opacity = 0;
    } else {
      cursor.opacity = 1 - (cursor.idle_time - limit) / kIdleFade;
    }
  } else {
    cursor.opacity = 1;
  }

  // 11. The catch-up after a slow tick.
  if (dt > kStepCap && !cursor.glide && !cursor.ripple_active && !cursor.pulse_active && limit_positive &&
      cursor.enabled && cursor.shown && cursor.opacity >= 1) {
    cursor.idle_time = std::min(cursor.idle_time + (dt - kStepCap), limit_ms / 1000);
  }
}

std::vector<std::string> advance_overlay_cursors(OverlayState& state, Clock::Steady now) {
  const double dt = std::chrono::duration<double>(now - state.last_frame).count();
  state.last_frame = now;
  std::vector<std::string> replies;
  for (std::size_t i = 0; i < state.cursors.size(); ++i) {
    OverlayCursor& cursor = state.cursors.at(i);
    bool reply_due = false;
    advance_overlay_cursor(cursor, dt, reply_due);
    if (reply_due) replies.push_back(cursor.label);
  }
  return replies;
}

// ---- The hover test ---------------------------------------------------------------

namespace {
constexpr double kHoverRadiusSquared = 1186.1136;  // 34.44²
}

bool overlay_hover_test(OverlayState& state, std::optional<OverlayPoint> mouse, std::uint8_t process_hover,
                        const BadgeRectSource& badge_rect) {
  bool changed = false;
  for (std::size_t i = 0; i < state.cursors.size(); ++i) {
    OverlayCursor& cursor = state.cursors.at(i);
    const std::uint8_t mode = cursor.hover_reveal == kHoverFollowProcess ? process_hover : cursor.hover_reveal;
    bool hovered = false;
    if (mode != kHoverNever && cursor.badge_label && cursor.show_badge && cursor.enabled && cursor.shown && mouse &&
        cursor.opacity >= kDrawnOpacity) {
      const double dx = mouse->x - cursor.position.x;
      const double dy = mouse->y - cursor.position.y;
      hovered = dx * dx + dy * dy <= kHoverRadiusSquared;
      if (!hovered && badge_rect) {
        if (const auto rect = badge_rect(cursor, state.virtual_screen)) {
          hovered = mouse->x >= rect->x0 && mouse->x <= rect->x1 && mouse->y >= rect->y0 && mouse->y <= rect->y1;
        }
      }
    }
    if (hovered != cursor.hovered) {
      cursor.hovered = hovered;
      changed = true;
    }
  }
  return changed;
}

}  // namespace zor::driver::platform_windows::overlay
