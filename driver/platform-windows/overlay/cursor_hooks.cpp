#include "driver/platform-windows/overlay/cursor_hooks.h"

#include <cmath>
#include <utility>
#include <variant>

#include "lib/unicode/unicode.h"
#include "driver/platform-windows/overlay/senders.h"

namespace zor::driver::platform_windows::overlay {

namespace zc = ::zor::driver::cursor;

namespace {

std::string_view trim_white(std::string_view text) {
  const auto white = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; };
  while (!text.empty() && white(text.front())) text.remove_prefix(1);
  while (!text.empty() && white(text.back())) text.remove_suffix(1);
  return text;
}

bool numbers_differ(double a, double b) { return std::isnan(a) || std::isnan(b) || a != b; }

// The thirteen numbers and the selection bytes after them.
bool motion_differs(const zc::CursorMotionSettings& a, const zc::CursorMotionSettings& b) {
  const double zc::CursorMotionSettings::*numbers[] = {
      &zc::CursorMotionSettings::start_handle,   &zc::CursorMotionSettings::end_handle,
      &zc::CursorMotionSettings::arc_size,       &zc::CursorMotionSettings::arc_flow,
      &zc::CursorMotionSettings::spring,         &zc::CursorMotionSettings::glide_duration_ms,
      &zc::CursorMotionSettings::dwell_after_click_ms, &zc::CursorMotionSettings::idle_hide_ms,
      &zc::CursorMotionSettings::settle_ms,      &zc::CursorMotionSettings::peak_speed,
      &zc::CursorMotionSettings::start_speed,    &zc::CursorMotionSettings::end_speed,
      &zc::CursorMotionSettings::turn_radius,
  };
  for (auto field : numbers) {
    if (numbers_differ(a.*field, b.*field)) return true;
  }
  return a.timing != b.timing || a.style != b.style || a.effects != b.effects;
}

}  // namespace

core::session::CursorSessionStatus cursor_session_status(zc::CursorRegistry& cursors, OverlayHost& host,
                                                         std::string_view label) {
  core::session::CursorSessionStatus status;
  // 1. and 2.
  const std::optional<zc::CursorEntry> entry = cursors.get(label);
  if (entry) {
    status.custom_motion =
        motion_differs(agent_cursor_config_for_session(host, label), zc::default_cursor_overlay_settings().motion);
  }
  // 3.
  std::uint64_t count = 0;
  for (const auto& listed : cursors.list()) {
    if (listed.id != zc::kDefaultCursorId) ++count;
  }
  status.cursor_count = count == 0 ? 1 : count;
  // 4.
  if (!entry) {
    status.custom_motion = false;
    return status;
  }
  // 5.
  const bool visible = host.with_state([&](const std::optional<OverlayState>& state) {
    if (!state) return false;
    const OverlayCursor* drawn = overlay_cursor_get(*state, label);
    return drawn != nullptr && drawn->settings.overlay_enabled && drawn->enabled && drawn->shown &&
           drawn->opacity >= kDrawnOpacity;
  });
  // 6. and 7.
  const std::string_view theme = trim_white(entry->theme_id);
  core::session::CursorSessionStatus::Flags flags;
  flags.custom_theme = !theme.empty() && theme != zc::kBuiltInCursorThemeId;
  flags.present = true;
  flags.enabled = entry->enabled;
  flags.visible = visible && entry->enabled;
  status.status = flags;
  return status;
}

core::session::CursorVisibilityProvider cursor_status_provider(std::shared_ptr<zc::CursorRegistry> cursors) {
  return [cursors = std::move(cursors)](std::string_view label) {
    return cursor_session_status(*cursors, overlay_host(), label);
  };
}

core::session::SessionStartHook session_reopen_overlay_hook() {
  return [](std::string_view label) { overlay_revive_session_label(std::string(label)); };
}

void sweep_runtime_cursors(zc::CursorRegistry& cursors, OverlayHost& host, std::string_view label) {
  const std::string prefix = std::string(kRuntimeCursorPrefix) + std::string(label) + ":";
  for (const auto& entry : cursors.list()) {
    if (entry.id.size() >= prefix.size() && std::string_view(entry.id).starts_with(prefix)) {
      cursors.remove(entry.id);
      host.post_remove(entry.id);
    }
  }
}

std::function<void()> runtime_cursor_sweep_hook(std::shared_ptr<zc::CursorRegistry> cursors, std::string label) {
  return [cursors = std::move(cursors), label = std::move(label)] { sweep_runtime_cursors(*cursors, overlay_host(), label); };
}

std::pair<std::string, OverlayCommand> cursor_event_command(core::args::CallActivityNotice notice,
                                                            std::uint8_t reduced_motion_default) {
  namespace a = core::args;
  return std::visit(
      [&](auto& n) -> std::pair<std::string, OverlayCommand> {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, a::SessionPublicLabel>) {
          return {std::move(n.session), overlay_command::SetBadgeLabel{std::move(n.public_label)}};
        } else if constexpr (std::is_same_v<N, a::ActionStarted>) {
          const auto address = static_cast<std::uint8_t>(n.address);
          return {std::move(n.session),
                  overlay_command::BeginAction{static_cast<std::uint8_t>(n.delivery),
                                               n.address == a::AddressKind::none ? kNoVisual : address,
                                               static_cast<std::uint8_t>(n.activity)}};
        } else if constexpr (std::is_same_v<N, a::ActionFinished>) {
          return {std::move(n.session), overlay_command::EndAction{static_cast<std::uint8_t>(n.activity)}};
        } else if constexpr (std::is_same_v<N, a::CursorThemeChosen>) {
          std::uint8_t reduced = reduced_motion_default;
          if (n.theme.reduced_motion == contract::cursor::CursorReducedMotion::on) reduced = 1;
          if (n.theme.reduced_motion == contract::cursor::CursorReducedMotion::off) reduced = 0;
          return {std::move(n.session), overlay_command::SetTheme{std::move(n.theme.theme_id), reduced}};
        } else if constexpr (std::is_same_v<N, a::CursorMotionChosen>) {
          return {std::move(n.session), overlay_command::SetMotionJson{contract::inputs::to_json(n.motion)}};
        } else if constexpr (std::is_same_v<N, a::CursorBadgeChosen>) {
          return {std::move(n.session), overlay_command::ShowBadge{n.show_session_label}};
        } else {
          static_assert(std::is_same_v<N, a::KeyChord>);
          return {std::move(n.session), overlay_command::ShowKeys{std::move(n.keys)}};
        }
      },
      notice);
}

void forward_cursor_event(OverlayHost& host, core::args::CallActivityNotice notice) {
  std::uint8_t reduced_default = 0;
  if (std::holds_alternative<core::args::CursorThemeChosen>(notice)) {
    reduced_default = host.with_state([](const std::optional<OverlayState>& state) -> std::uint8_t {
      return state ? state->default_settings.reduced_motion : 0;
    });
  }
  auto [label, command] = cursor_event_command(std::move(notice), reduced_default);
  host.post_command(std::move(label), std::move(command));
}

void forward_cursor_event(core::args::CallActivityNotice notice) { forward_cursor_event(overlay_host(), std::move(notice)); }

void install_cursor_event_sink() {
  core::args::install_call_activity_hook([](core::args::CallActivityNotice notice) {
    forward_cursor_event(std::move(notice));
  });
}

}  // namespace zor::driver::platform_windows::overlay
