#include "driver/platform-windows/overlay/internal/commands.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "common/utf8.h"
#include "driver/cursor/render/effects.h"
#include "driver/platform-windows/overlay/render_view.h"

namespace zor::driver::platform_windows::overlay {

namespace zc = ::zor::driver::cursor;

namespace {

constexpr double kLinger = 0.4;

bool drawn(const OverlayCursor& c) { return c.shown && c.enabled && c.opacity >= kDrawnOpacity; }

// The badge fades in again unless it is already on screen or there is none.
void restart_badge_fade_unless_drawn(OverlayCursor& c, bool was_drawn) {
  if (!was_drawn && c.badge_label) c.badge_age = 0;
}

void settle(OverlayCursor& c) {
  if (!c.glide || c.glide_progress >= c.glide->arrival) {
    c.float_level = cursor_float_level(c);
    c.since_arrival = 0;
  }
}

void show_fully(OverlayCursor& c) {
  c.shown = true;
  c.idle_time = 0;
  c.opacity = 1;
}

void add_preempted(OverlayCursor& c) {
  if (c.preempted_count != std::numeric_limits<std::uint64_t>::max()) ++c.preempted_count;
}

OverlayPoint tip_of(const OverlayCursor& c) {
  return {c.position.x - kPivotOffset * std::cos(c.heading), c.position.y - kPivotOffset * std::sin(c.heading)};
}

void glide(OverlayCursor& c, const overlay_command::Glide& command) {
  const bool was_drawn = drawn(c);
  c.float_level_at_glide = cursor_float_level(c);
  if (c.glide_count != std::numeric_limits<std::uint64_t>::max()) ++c.glide_count;
  zc::MotionRequest request;
  if (command.target_bounds) {
    request.target_rect = zc::MotionRect{command.target_bounds->x, command.target_bounds->y,
                                         command.target_bounds->width, command.target_bounds->height};
  }
  request.seed_text = c.label + "|" + std::to_string(c.glide_count);
  const OverlayPoint start = tip_of(c);
  request.start = {start.x, start.y};
  request.start_heading = c.heading;
  request.end = {command.target.x, command.target.y};
  request.end_heading = command.final_heading;
  request.reduced_motion = c.reduced_motion == 1;
  const zc::MotionTuning tuning = zc::motion_tuning_from_settings(c.motion);
  zc::MotionPlan plan = zc::plan_cursor_path(tuning, request);
  double reply = plan.arrival;
  // The stretched timings answer no later than the plain glide would once
  // that one is as long as their least duration.
  std::optional<double> cap_ms;
  switch (c.motion.timing) {
    case 3: cap_ms = 450; break;
    case 4: cap_ms = 600; break;
    case 5: cap_ms = 750; break;
    default: break;
  }
  if (cap_ms) {
    zc::MotionTuning plain = tuning;
    plain.timing = zc::MotionTiming::native;
    const zc::MotionPlan second = zc::plan_cursor_path(plain, request);
    if (second.arrival * 1000 >= *cap_ms) reply = std::min(reply, second.arrival);
  }
  c.glide = std::move(plan);
  c.reply_time = reply;
  c.glide_progress = 0;
  c.reply_pending = true;
  show_fully(c);
  restart_badge_fade_unless_drawn(c, was_drawn);
}

void place(OverlayCursor& c, const overlay_command::Place& command) {
  const bool was_drawn = drawn(c);
  c.position = command.point;
  if (command.has_heading) c.heading = command.heading;
  if (c.glide && c.glide_progress < c.glide->arrival) {
    c.float_level = cursor_float_level(c);
    c.since_arrival = 0;
  }
  c.glide.reset();
  c.glide_progress = 0;
  c.reply_pending = false;
  show_fully(c);
  restart_badge_fade_unless_drawn(c, was_drawn);
}

void act_at(OverlayCursor& c, const overlay_command::ActAt& command) {
  const bool was_drawn = drawn(c);
  bool keep = false;
  if (c.glide && !c.glide->samples.empty()) {
    const zc::MotionSample& last = c.glide->samples.back();
    keep = last.t > c.glide_progress && std::hypot(last.x - command.point.x, last.y - command.point.y) <= 2;
  }
  if (!keep) {
    c.position = {command.point.x + kPivotOffset * std::cos(c.heading),
                  command.point.y + kPivotOffset * std::sin(c.heading)};
  }
  c.ripple_active = true;
  c.ripple_progress = 0;
  c.pulse_active = true;
  c.pulse_time = 0;
  c.last_act_point = command.point;
  settle(c);
  show_fully(c);
  restart_badge_fade_unless_drawn(c, was_drawn);
}

void press(OverlayCursor& c, const overlay_command::Press& command) {
  c.pressed = command.pressed;
  settle(c);
  if (command.pressed) {
    if (c.action != cursor_action::idle && c.action != cursor_action::drag) add_preempted(c);
    c.requested_action = c.action = cursor_action::drag;
    c.state_time = 0;
    c.linger_active = false;
    c.action_active = false;
  } else if (c.action == cursor_action::drag) {
    c.linger_active = true;
    c.linger_remaining = kLinger;
  }
  c.idle_time = 0;
  c.opacity = 1;
}

double clamped(double value, double low, double high) {
  if (std::isnan(value)) return value;
  return std::clamp(value, low, high);
}

void set_motion_json(OverlayCursor& c, const Json& value) {
  if (!value.is_object()) return;
  zc::CursorMotionSettings next = c.motion;
  struct Key {
    const char* name;
    double zc::CursorMotionSettings::*field;
    double low;
    double high;
  };
  static constexpr std::array<Key, 9> kKeys{{
      {"start_handle", &zc::CursorMotionSettings::start_handle, 0, 1},
      {"end_handle", &zc::CursorMotionSettings::end_handle, 0, 1},
      {"arc_size", &zc::CursorMotionSettings::arc_size, 0, 1},
      {"arc_flow", &zc::CursorMotionSettings::arc_flow, -1, 1},
      {"spring", &zc::CursorMotionSettings::spring, 0.3, 1},
      {"glide_duration_ms", &zc::CursorMotionSettings::glide_duration_ms, 0, 5000},
      {"dwell_after_click_ms", &zc::CursorMotionSettings::dwell_after_click_ms, 0, 5000},
      {"idle_hide_ms", &zc::CursorMotionSettings::idle_hide_ms, 0, 60000},
      {"turn_radius", &zc::CursorMotionSettings::turn_radius, 1, 1000},
  }};
  for (const Key& key : kKeys) {
    double number = next.*key.field;
    if (const auto found = value.find(key.name); found != value.end() && found->is_number()) {
      number = found->get<double>();
    }
    next.*key.field = clamped(number, key.low, key.high);
  }
  auto parsed = zc::parse_cursor_motion_config(next, value);
  if (parsed) c.motion = *parsed;
}

void begin_action(OverlayCursor& c, const overlay_command::BeginAction& command) {
  if (c.action != cursor_action::idle && c.action != command.action) add_preempted(c);
  c.requested_action = c.action = command.action;
  c.visual_state = command.visual_state;
  c.visual_variant = command.visual_variant;
  c.state_time = 0;
  c.linger_active = false;
  c.action_active = true;
  settle(c);
  c.shown_visual_state =
      (command.visual_state == kNoVisualState && command.visual_variant == kNoVisual) ? kNoVisual : command.visual_state;
  c.shown_visual_variant = command.visual_variant;
  c.visual_fade_active = false;
  c.key_combo.reset();
  c.key_combo_started = false;
  c.key_combo_shown_time = 0;
  c.key_combo_wait_time = 0;
  c.idle_time = 0;
  c.opacity = 1;
}

bool lingers(std::uint8_t action) {
  switch (action) {
    case cursor_action::observe:
    case cursor_action::drag:
    case cursor_action::scroll:
    case cursor_action::text:
    case cursor_action::transfer:
    case cursor_action::record:
      return true;
    default:
      return false;
  }
}

void end_action(OverlayCursor& c, const overlay_command::EndAction& command) {
  if (c.key_combo && !c.key_combo_started) {
    c.key_combo_started = true;
    c.key_combo_shown_time = 0;
  }
  if (command.action == c.action && lingers(command.action)) {
    c.linger_active = true;
    c.linger_remaining = kLinger;
  }
}

void set_theme(OverlayCursor& c, const overlay_command::SetTheme& command, const OverlayCursorServices& services) {
  if (!services.load_theme) return;
  auto loaded = services.load_theme(command.theme_id);
  if (!loaded || *loaded == nullptr) return;
  c.theme = std::move(*loaded);
  c.theme_warning.reset();
  c.theme_id = command.theme_id;
  c.reduced_motion = command.reduced_motion;
  c.settings.reduced_motion = command.reduced_motion;
}

void set_badge_label(OverlayCursor& c, const overlay_command::SetBadgeLabel& command) {
  std::optional<std::string> cleaned = zc::sanitize_badge_label(command.text);
  if (cleaned != c.badge_label) {
    c.badge_label = std::move(cleaned);
    c.badge_age = 0;
  }
}

void show_badge(OverlayCursor& c, const overlay_command::ShowBadge& command) {
  if (command.show == c.show_badge) return;
  c.show_badge = command.show;
  c.badge_age = 0;
  if (!command.show) c.hovered = false;
}

void show_keys(OverlayCursor& c, const overlay_command::ShowKeys& command) {
  auto text = key_combination_text(command.keys);
  if (!text) return;
  c.key_combo = std::move(*text);
  c.key_combo_shown_time = 0;
  c.key_combo_started = false;
}

char ascii_lower(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; }
char ascii_upper(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch; }

}  // namespace

std::optional<std::string> key_combination_text(std::span<const std::string> keys) {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool system = false;
  std::optional<std::string> main;
  for (const std::string& key : keys) {
    std::string name;
    name.reserve(key.size());
    for (char ch : key) name.push_back(ascii_lower(ch));
    if (name == "ctrl" || name == "control") {
      control = true;
    } else if (name == "alt" || name == "opt" || name == "option") {
      alt = true;
    } else if (name == "shift") {
      shift = true;
    } else if (name == "cmd" || name == "win" || name == "meta" || name == "super" || name == "command" ||
               name == "windows") {
      system = true;
    } else {
      main = std::move(name);
    }
  }
  if (!main || !(control || alt || shift || system)) return std::nullopt;
  std::string shown;
  // One character, counted as a UTF-8 sequence: upper-cased when ASCII.
  const std::size_t first_length = main->empty() ? 1 : decode_utf8_step(*main, 0).length;
  if (main->size() == first_length) {
    shown = *main;
    shown[0] = ascii_upper(shown[0]);
  } else {
    shown = *main;
    std::replace(shown.begin(), shown.end(), '-', ' ');
    std::replace(shown.begin(), shown.end(), '_', ' ');
    if (!shown.empty()) shown[0] = ascii_upper(shown[0]);
  }
  std::string text;
  if (control) text += "Ctrl+";
  if (alt) text += "Alt+";
  if (shift) text += "Shift+";
  if (system) text += "Win+";
  return text + shown;
}

void apply_overlay_command(OverlayCursor& cursor, OverlayCommand command, const OverlayCursorServices& services) {
  std::visit(
      [&](auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, overlay_command::Glide>) {
          glide(cursor, c);
        } else if constexpr (std::is_same_v<C, overlay_command::Place>) {
          place(cursor, c);
        } else if constexpr (std::is_same_v<C, overlay_command::ActAt>) {
          act_at(cursor, c);
        } else if constexpr (std::is_same_v<C, overlay_command::Press>) {
          press(cursor, c);
        } else if constexpr (std::is_same_v<C, overlay_command::SetEnabled>) {
          if (c.enabled && !cursor.enabled && cursor.badge_label) cursor.badge_age = 0;
          cursor.enabled = c.enabled;
        } else if constexpr (std::is_same_v<C, overlay_command::SetMotion>) {
          cursor.motion = c.motion;
        } else if constexpr (std::is_same_v<C, overlay_command::SetMotionJson>) {
          set_motion_json(cursor, c.value);
        } else if constexpr (std::is_same_v<C, overlay_command::SetActionWindow>) {
          cursor.action_window = c.window;
        } else if constexpr (std::is_same_v<C, overlay_command::ClearActionWindow>) {
          cursor.action_window.reset();
        } else if constexpr (std::is_same_v<C, overlay_command::BeginAction>) {
          begin_action(cursor, c);
        } else if constexpr (std::is_same_v<C, overlay_command::EndAction>) {
          end_action(cursor, c);
        } else if constexpr (std::is_same_v<C, overlay_command::SetTheme>) {
          set_theme(cursor, c, services);
        } else if constexpr (std::is_same_v<C, overlay_command::SetBadgeLabel>) {
          set_badge_label(cursor, c);
        } else if constexpr (std::is_same_v<C, overlay_command::ShowBadge>) {
          show_badge(cursor, c);
        } else if constexpr (std::is_same_v<C, overlay_command::ShowKeys>) {
          show_keys(cursor, c);
        }
      },
      command);
}

void apply_overlay_message(OverlayState& state, OverlayMessage message, const OverlayCursorServices& services,
                           std::vector<std::string>& released) {
  if (auto* command = std::get_if<overlay_message::Command>(&message)) {
    OverlayCursor* cursor = overlay_cursor_get_or_create(state, command->label, services);
    if (cursor != nullptr) apply_overlay_command(*cursor, std::move(command->command), services);
    return;
  }
  if (auto* remove = std::get_if<overlay_message::RemoveSessionCursor>(&message)) {
    if (remove->label.empty() || remove->label == zc::kDefaultCursorLabel) return;
    state.cursors.remove(remove->label);
    state.ended_session_labels.insert(remove->label);
    released.push_back(std::move(remove->label));
    return;
  }
  if (auto* revive = std::get_if<overlay_message::ReviveSessionLabel>(&message)) {
    if (revive->label.empty() || revive->label == zc::kDefaultCursorLabel) return;
    state.ended_session_labels.erase(revive->label);
  }
}

}  // namespace zor::driver::platform_windows::overlay
