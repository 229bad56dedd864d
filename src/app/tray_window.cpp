#include "src/app/tray_window.h"

#include <cmath>
#include <limits>

#include "platform/displays.h"
#include "src/app/setup.h"

namespace zor::app {

std::int32_t tray_round(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);  // halves away from zero
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(rounded);
}

TrayPlacement tray_window_position(const shell::TrayEvent& event, double scale, double width, double height,
                                   std::optional<std::int32_t> work_bottom) {
  const double factor = event.units == shell::TrayEvent::Units::logical ? scale : 1.0;
  const double x = event.rect.position.x * factor;
  const double y = event.rect.position.y * factor;
  const double w = event.rect.size.width * factor;
  const double h = event.rect.size.height * factor;
  TrayPlacement place{tray_round(x + w * 0.5 - width * 0.5), tray_round(y + h + kTrayGap * scale)};
  if (work_bottom && static_cast<double>(place.top) + height > static_cast<double>(*work_bottom)) {
    place.top = tray_round(y - height - kTrayGap * scale);
  }
  return place;
}

namespace {

// The bottom of the work area of the monitor holding the icon's centre.
std::optional<std::int32_t> icon_work_bottom(shell::Shell& shell, const shell::TrayEvent& event, double scale) {
  const double factor = event.units == shell::TrayEvent::Units::logical ? scale : 1.0;
  const double cx = (event.rect.position.x + event.rect.size.width * 0.5) * factor;
  const double cy = (event.rect.position.y + event.rect.size.height * 0.5) * factor;
  auto monitors = shell.platform().displays().enum_monitors();
  if (!monitors) return std::nullopt;
  for (const platform::MonitorId monitor : *monitors) {
    auto info = shell.platform().displays().monitor_info(monitor);
    if (!info) continue;
    const platform::Rect& r = info->monitor;
    if (cx >= r.left && cx < r.right && cy >= r.top && cy < r.bottom) return info->work.bottom;
  }
  return std::nullopt;
}

}  // namespace

void on_tray_icon_event(shell::Shell& shell, const shell::TrayEvent& event) {
  if (event.kind != shell::TrayEvent::Kind::click || !event.up) return;
  if (!shell.window_id("tray")) return;
  if (auto visible = shell.is_visible("tray"); visible && *visible) {
    (void)shell.hide("tray");
    return;
  }
  const double scale = shell.scale_factor("tray").value_or(kTrayScale);
  const auto size = shell.outer_size("tray");
  const double width = size ? size->width : kTrayWidth * scale;
  const double height = size ? size->height : kTrayHeight * scale;
  const TrayPlacement place = tray_window_position(event, scale, width, height, icon_work_bottom(shell, event, scale));
  (void)shell.set_position("tray", shell::PhysicalPosition{place.left, place.top});
  (void)shell.show("tray");
  (void)shell.set_focus("tray");
  emit_tray_changed(shell);
}

}  // namespace zor::app
