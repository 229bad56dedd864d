#pragma once

// The tray icon's handler: a click (the release of any button) toggles the
// tray window: a visible one is hidden; otherwise it is placed centred on
// the icon, 6 logical pixels below it, shown, focused and told "changed".
// Built sound: where the window would pass the bottom of the icon's
// monitor's work area (a taskbar at the bottom), it goes 6 logical pixels
// above the icon instead, so it lies on screen.

#include <cstdint>
#include <optional>

#include "platform/handles.h"
#include "src/shell/shell.h"
#include "src/shell/tray.h"

namespace zor::app {

inline constexpr double kTrayGap = 6;
inline constexpr double kTrayWidth = 300;
inline constexpr double kTrayHeight = 270;
inline constexpr double kTrayScale = 2.0;

// To the nearest integer, halves away from zero, limited to 32 bits; NaN
// is 0.
std::int32_t tray_round(double value);

struct TrayPlacement {
  std::int32_t left = 0;
  std::int32_t top = 0;
  friend bool operator==(const TrayPlacement&, const TrayPlacement&) = default;
};

// The window's place for an icon rectangle (physical, or logical times
// `scale`), the window's physical width and height, and the bottom of the
// icon's monitor's work area when known.
TrayPlacement tray_window_position(const shell::TrayEvent& event, double scale, double width, double height,
                                   std::optional<std::int32_t> work_bottom);

void on_tray_icon_event(shell::Shell& shell, const shell::TrayEvent& event);

}  // namespace zor::app
