#pragma once

// The overlay's state: one `OverlayCursor` per session label, in the order
// the cursors were made, with the settings new cursors start from, the
// virtual screen and the labels whose session ended. The overlay thread
// changes the records when it applies commands and advances them once per
// tick (`advance_overlay_cursors`), then runs the hover test; other threads
// read them under the host's state mutex (`OverlayHost`), for one lookup at
// a time. Every function here expects that mutex held.
//
// Times are seconds (doubles), positions virtual-screen pixels. A record's
// `position` is the cursor's pivot: the tip plus 16 px along `heading`.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/clock.h"
#include "driver/cursor/motion/plan.h"
#include "driver/cursor/motion_settings.h"
#include "driver/cursor/settings.h"
#include "driver/cursor/theme/theme.h"
#include "driver/platform-windows/overlay/messages.h"

namespace zor::driver::core::session {
class SessionRegistry;
}
namespace zor::driver::cursor {
class CursorAppearance;
}

namespace zor::driver::platform_windows::overlay {

inline constexpr double kInitialHeading = 0.7853981633974483;  // π/4
inline constexpr double kPivotOffset = 16;
// The least opacity at which a cursor counts as drawn.
inline constexpr double kDrawnOpacity = 0.004;
// A visual state byte and a variant byte that hold nothing.
inline constexpr std::uint8_t kNoVisualState = 2;
inline constexpr std::uint8_t kNoVisual = 255;
// Hover modes: the byte that defers to the process-wide badge mode, and the
// mode that never tests.
inline constexpr std::uint8_t kHoverFollowProcess = 255;
inline constexpr std::uint8_t kHoverNever = 2;

// What binds a cursor to its session: the liveness flag the session-end hook
// clears, and the id the hook was registered under. Releasing the binding
// (the record's release) clears the flag and unregisters the hook.
class CursorSessionBinding {
 public:
  CursorSessionBinding() = default;
  CursorSessionBinding(std::shared_ptr<std::atomic<bool>> live, core::session::SessionRegistry* sessions,
                       std::optional<std::uint64_t> hook_id);
  CursorSessionBinding(CursorSessionBinding&& other) noexcept;
  CursorSessionBinding& operator=(CursorSessionBinding&& other) noexcept;
  CursorSessionBinding(const CursorSessionBinding&) = delete;
  CursorSessionBinding& operator=(const CursorSessionBinding&) = delete;
  ~CursorSessionBinding();

  // Never null for a record made by `overlay_cursor_new`.
  const std::shared_ptr<std::atomic<bool>>& live() const { return live_; }
  std::optional<std::uint64_t> hook_id() const { return hook_id_; }

 private:
  void release();

  std::shared_ptr<std::atomic<bool>> live_;
  core::session::SessionRegistry* sessions_ = nullptr;
  std::optional<std::uint64_t> hook_id_;
};

struct OverlayCursor {
  bool pulse_active = false;
  double pulse_time = 0;  // ends at 0.55
  bool ripple_active = false;
  double ripple_progress = 0;  // 4 per second, ends at 1
  bool linger_active = false;
  double linger_remaining = 0;
  double state_time = 0;  // at most 86400
  std::uint64_t preempted_count = 0;
  std::uint8_t visual_state = kNoVisualState;
  std::uint8_t reduced_motion = 0;  // 1: reduced motion
  std::uint8_t visual_variant = kNoVisual;
  std::uint8_t requested_action = cursor_action::idle;
  std::uint8_t action = cursor_action::idle;
  std::optional<std::uint64_t> action_window;
  bool visual_fade_active = false;
  double visual_fade_time = 0;
  std::optional<cursor::MotionPlan> glide;
  std::string label;
  std::string theme_id{cursor::kBuiltInCursorThemeId};
  // The template's copy, with the label as its id.
  cursor::CursorOverlaySettings settings;
  std::optional<std::string> theme_warning;
  std::optional<std::string> badge_label;
  std::optional<std::string> key_combo;
  double key_combo_shown_time = 0;  // dropped at 1
  double key_combo_wait_time = 0;   // starts at 10
  bool key_combo_started = false;
  cursor::CursorMotionSettings motion;
  OverlayPoint position;
  double heading = kInitialHeading;
  double glide_progress = 0;
  double reply_time = 0;
  double phase_clock = 0;      // wraps at 345600
  double since_arrival = 1.3;  // at most 3600
  double float_level = 0;
  double float_level_at_glide = 1.0;
  std::uint64_t glide_count = 0;
  OverlayPoint last_act_point;
  // The theme drawn with: the loaded one, or the built-in one.
  std::shared_ptr<const cursor::CursorTheme> theme;
  double idle_time = 0;
  double opacity = 1.0;
  double badge_age = 2.4;  // at most 2.4
  float badge_opacity = 0;
  std::uint8_t shown_visual_state = kNoVisual;
  std::uint8_t shown_visual_variant = kNoVisual;
  bool shown = false;
  bool reply_pending = false;
  bool pressed = false;
  bool action_active = false;
  bool enabled = true;
  bool show_badge = true;
  bool hovered = false;
  bool badge_pinned = false;
  std::uint8_t float_setting = 2;               // 2: the process-wide float setting; bit 0: float on
  std::uint8_t hover_reveal = kHoverFollowProcess;  // 2: no hover test
  CursorSessionBinding session;
};

// Whether a glide exists and has time left to play.
bool glide_running(const OverlayCursor& cursor);
// The glide's end: its last sample's time (0 without samples). Plans carry
// no click kind or dwell of their own, so nothing extends it.
double glide_end_time(const cursor::MotionPlan& plan);

struct OverlayScreen {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 1920;
  std::int32_t height = 1080;
  bool operator==(const OverlayScreen&) const = default;
};

// The cursors, in creation order; removal keeps the order of the rest.
class OverlayCursorMap {
 public:
  std::optional<std::size_t> find(std::string_view label) const;
  OverlayCursor* get(std::string_view label);
  const OverlayCursor* get(std::string_view label) const;
  OverlayCursor& append(OverlayCursor cursor);
  // Releases the label's cursor, if any; true when there was one.
  bool remove(std::string_view label);
  std::size_t size() const { return cursors_.size(); }
  OverlayCursor& at(std::size_t index) { return *cursors_[index]; }
  const OverlayCursor& at(std::size_t index) const { return *cursors_[index]; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  // Records stay where they are while others come and go.
  std::vector<std::unique_ptr<OverlayCursor>> cursors_;
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;
};

struct OverlayState {
  OverlayCursorMap cursors;
  cursor::CursorOverlaySettings default_settings;
  Clock::Steady last_frame{};
  OverlayScreen virtual_screen;
  std::unordered_set<std::string> ended_session_labels;
  std::optional<std::string> last_active_label;
};

// What making a cursor reaches outside the state: the session registry
// (its end hooks and ended checks), the theme loader and the process-wide
// cursor appearance (its saved motion keys replace the template's timing,
// style and effects where they hold a value).
struct OverlayCursorServices {
  core::session::SessionRegistry* sessions = nullptr;
  std::function<std::expected<std::shared_ptr<const cursor::CursorTheme>, std::string>(std::string_view id)> load_theme;
  cursor::CursorAppearance* appearance = nullptr;
};

// The process's own: the process-wide session registry, the installed
// themes of the process environment and the live appearance.
OverlayCursorServices process_overlay_cursor_services();

// A state holding only the "default" cursor, made from `settings`.
OverlayState overlay_state_new(const cursor::CursorOverlaySettings& settings, Clock::Steady now,
                               const OverlayCursorServices& services);

struct CursorLookup {
  bool found = false;
  std::size_t index = 0;
};
CursorLookup agent_cursor_session_lookup(const OverlayState& state, std::string_view label);
const OverlayCursor* overlay_cursor_get(const OverlayState& state, std::string_view label);
// None for the empty label and for a label whose session ended; else the
// label's cursor, made (and appended) when missing.
OverlayCursor* overlay_cursor_get_or_create(OverlayState& state, std::string_view label,
                                            const OverlayCursorServices& services);

// Advances every cursor by the time since the state's last frame instant
// (which becomes `now`). Answers the labels whose glide reply is due, in
// map order.
std::vector<std::string> advance_overlay_cursors(OverlayState& state, Clock::Steady now);

// The one cursor step of `advance_overlay_cursors`, with the frame's dt.
// Sets `reply_due` when the cursor's reply is due.
void advance_overlay_cursor(OverlayCursor& cursor, double dt, bool& reply_due);

struct OverlayRect {
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;
};
// The badge's layout rectangle of a cursor in virtual-screen pixels, or none
// when no badge is drawn.
using BadgeRectSource = std::function<std::optional<OverlayRect>(const OverlayCursor&, const OverlayScreen&)>;

// The hover test: `mouse` is the real pointer (none when unknown),
// `process_hover` the process-wide hover setting (2: no test). Answers
// whether some cursor's `hovered` changed.
bool overlay_hover_test(OverlayState& state, std::optional<OverlayPoint> mouse, std::uint8_t process_hover,
                        const BadgeRectSource& badge_rect);

}  // namespace zor::driver::platform_windows::overlay
