#pragma once

// The monitors: which there are, where each lies on the virtual screen, and
// which one a window is on. The virtual screen's origin and size are
// GetSystemMetrics answers (`Windows::system_metric`, system_metric::
// x_virtual_screen and the others): one answer per call, as the system has.
//
// Coordinates are virtual-screen pixels: the primary monitor's top-left is
// 0, 0, so monitors left of or above it have negative edges. Monitors need
// not touch (there may be gaps) and need not be the same size.

#include <cstdint>
#include <vector>

#include "platform/errors.h"
#include "platform/handles.h"

namespace zor::platform {

// A monitor (HMONITOR). Non-zero; zero is no monitor. A value names its
// monitor only while the monitor configuration stays the same.
struct MonitorId {
  std::uint64_t value = 0;

  constexpr bool is_null() const { return value == 0; }
  constexpr explicit operator bool() const { return value != 0; }
  friend constexpr bool operator==(MonitorId, MonitorId) = default;
};

// MonitorFromWindow's and MonitorFromPoint's fallback when the window or
// the point touches no monitor (MONITOR_DEFAULTTO…).
namespace monitor_default {
inline constexpr std::uint32_t to_null = 0;
inline constexpr std::uint32_t to_primary = 1;
inline constexpr std::uint32_t to_nearest = 2;
}  // namespace monitor_default

// GetMonitorInfoW's MONITORINFO (cbSize 40).
struct MonitorInfo {
  Rect monitor;          // rcMonitor
  Rect work;             // rcWork: the monitor without the taskbar's and docked bars' room
  bool primary = false;  // dwFlags holds MONITORINFOF_PRIMARY

  friend bool operator==(const MonitorInfo&, const MonitorInfo&) = default;
};

class Displays {
 public:
  virtual ~Displays() = default;

  // EnumDisplayMonitors(NULL, NULL, …): every monitor of the virtual
  // screen, in the system's order. Fails with the system's code.
  virtual OsResult<std::vector<MonitorId>> enum_monitors() = 0;

  // MonitorFromWindow: the monitor the window's rectangle overlaps most;
  // when it overlaps none, what `fallback` (monitor_default) says: no
  // monitor, the primary, or the monitor nearest to it. A window that is
  // not live answers no monitor and leaves
  // os_error::invalid_window_handle as the last error.
  virtual MonitorId monitor_from_window(WindowId window, std::uint32_t fallback) = 0;

  // MonitorFromPoint: the monitor whose rectangle holds the point (the
  // right and bottom edges are outside it); off every monitor, what
  // `fallback` (monitor_default) says: no monitor, the primary, or the
  // monitor nearest to the point. Never fails otherwise.
  virtual MonitorId monitor_from_point(Point point, std::uint32_t fallback) = 0;

  // GetMonitorInfoW. A value that names no monitor fails with
  // os_error::invalid_monitor_handle.
  virtual OsResult<MonitorInfo> monitor_info(MonitorId monitor) = 0;
};

class Windows;

// Whether the window fills its monitor as a full-screen window does: it is
// not minimised, has no caption (WS_CAPTION) and its window rectangle
// covers the whole monitor it is on (rcMonitor of MonitorFromWindow's
// nearest monitor), as a window made full screen is restyled and placed.
// Windows keeps no such flag of its own: this reads IsIconic,
// GetWindowLongPtrW, GetWindowRect, MonitorFromWindow and GetMonitorInfoW,
// and a read that fails answers false.
bool is_full_screen(Windows& windows, Displays& displays, WindowId window);

}  // namespace zor::platform
