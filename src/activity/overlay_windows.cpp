#include "src/activity/internal/overlay_windows.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace zor::app::activity {
namespace {

std::atomic<std::uint8_t> g_workspace_memo{static_cast<std::uint8_t>(WorkspaceMemo::not_sent)};

// Rounded half away from zero and clamped to [low, high]; NaN gives 0.
template <class T>
T clamped_round(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  constexpr double low = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double high = static_cast<double>(std::numeric_limits<T>::max());
  if (rounded <= low) return std::numeric_limits<T>::min();
  if (rounded >= high) return std::numeric_limits<T>::max();
  return static_cast<T>(rounded);
}

bool has_window(shell::Shell& shell, std::string_view label) { return shell.window_id(label).has_value(); }

std::int32_t desktop_size(std::uint32_t value) {
  return static_cast<std::int32_t>(std::min<std::uint32_t>(value, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

OverlayRequest overlay_request_values(const WindowFrame& placement) {
  return {clamped_round<std::int32_t>(placement.x), clamped_round<std::int32_t>(placement.y),
          clamped_round<std::uint32_t>(placement.w), clamped_round<std::uint32_t>(placement.h)};
}

void place_overlay_window(shell::Shell& shell, std::string_view label, const WindowFrame& placement) {
  const OverlayRequest values = overlay_request_values(placement);
  (void)shell.set_position(label, {values.x, values.y});
  (void)shell.set_size(label, {desktop_size(values.width), desktop_size(values.height)});
}

bool overlay_window_showing(shell::Shell& shell, std::string_view label) {
  return shell.is_visible(label).value_or(false);
}

WindowFrame ring_placement(const WindowFrame& target) { return target; }

WindowFrame card_placement_for_window(const WindowFrame& target) {
  const double s = target.scale;
  return {target.x + target.w - 436 * s, target.y + 16 * s, 448 * s, 112 * s, s};
}

WindowFrame card_placement_for_screen(const shell::MonitorFacts& monitor) {
  const double s = monitor.scale;
  return {static_cast<double>(monitor.position.x) + static_cast<double>(monitor.size.width) - 440 * s,
          static_cast<double>(monitor.position.y) - 8 * s, 448 * s, 112 * s, s};
}

WindowFrame aura_placement(const shell::MonitorFacts& monitor) {
  return {static_cast<double>(monitor.position.x), static_cast<double>(monitor.position.y),
          static_cast<double>(monitor.size.width), static_cast<double>(monitor.size.height), monitor.scale};
}

WorkspaceMemo workspace_memo() { return static_cast<WorkspaceMemo>(g_workspace_memo.load()); }

void show_ring(shell::Shell& shell, const WindowFrame& placement) {
  if (!has_window(shell, kRingLabel)) return;
  place_overlay_window(shell, kRingLabel, placement);
  (void)shell.set_always_on_top(kRingLabel, true);
  (void)shell.show(kRingLabel);
  (void)shell.set_ignore_cursor_events(kRingLabel, true);
}

void hide_ring(shell::Shell& shell) {
  if (has_window(shell, kRingLabel)) (void)shell.hide(kRingLabel);
}

void show_card(shell::Shell& shell, const WindowFrame& placement, bool for_screen) {
  if (!has_window(shell, kCardLabel)) return;
  place_overlay_window(shell, kCardLabel, placement);
  (void)shell.set_always_on_top(kCardLabel, true);
  const auto wanted = static_cast<std::uint8_t>(for_screen ? WorkspaceMemo::on : WorkspaceMemo::off);
  // Recorded as sent whether or not the request succeeds.
  if (g_workspace_memo.exchange(wanted) != wanted) (void)shell.set_visible_on_all_workspaces(kCardLabel, for_screen);
  (void)shell.show(kCardLabel);
  (void)shell.set_ignore_cursor_events(kCardLabel, true);
}

void hide_card(shell::Shell& shell) {
  if (has_window(shell, kCardLabel)) (void)shell.hide(kCardLabel);
}

void show_aura(shell::Shell& shell) {
  if (!has_window(shell, kAuraLabel)) return;
  if (overlay_window_showing(shell, kAuraLabel)) return;
  if (const auto monitor = shell.primary_monitor(); monitor && *monitor) {
    place_overlay_window(shell, kAuraLabel, aura_placement(**monitor));
  }
  (void)shell.show(kAuraLabel);
  (void)shell.set_ignore_cursor_events(kAuraLabel, true);
}

void hide_aura(shell::Shell& shell) {
  if (has_window(shell, kAuraLabel)) (void)shell.hide(kAuraLabel);
}

}  // namespace zor::app::activity
