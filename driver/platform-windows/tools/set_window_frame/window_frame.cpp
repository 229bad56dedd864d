#include "driver/platform-windows/tools/set_window_frame/window_frame.h"

#include <cmath>
#include <limits>
#include <string_view>

#include "driver/platform-windows/desktop_session/session_facts.h"

namespace zor::driver::platform_windows::tools::set_window_frame {
namespace {

using platform::WindowId;

constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();

Frame frame_of(const platform::Rect& rect) {
  // Width and height wrap as the 32-bit differences the system would give.
  return Frame{rect.left, rect.top,
               static_cast<std::int32_t>(static_cast<std::uint32_t>(rect.right) - static_cast<std::uint32_t>(rect.left)),
               static_cast<std::int32_t>(static_cast<std::uint32_t>(rect.bottom) - static_cast<std::uint32_t>(rect.top))};
}

std::string os_error_text(platform::Platform& platform, std::uint32_t code) {
  return desktop_session::windows_error_text(platform.errors(), code);
}

// Rounds halves away from zero; nothing when the result leaves the 32-bit
// range (below it only for coordinates).
std::optional<std::int32_t> rounded(double value, bool coordinate) {
  const double r = std::round(value);
  if (r > static_cast<double>(kMax32)) return std::nullopt;
  if (coordinate && r < static_cast<double>(kMin32)) return std::nullopt;
  if (r < static_cast<double>(kMin32)) return static_cast<std::int32_t>(kMin32);
  return static_cast<std::int32_t>(r);
}

}  // namespace

std::expected<WindowFrameReading, std::string> read_window_frames(platform::Platform& platform, WindowId window) {
  const auto rect = platform.windows().window_rect(window);
  if (!rect) {
    return std::unexpected("could not read the current window frame: " + os_error_text(platform, rect.error().code));
  }
  WindowFrameReading reading;
  reading.outer = frame_of(*rect);
  reading.visible = reading.outer;
  if (const auto bounds = platform.windows().frame_bounds(window)) {
    const Frame visible = frame_of(*bounds);
    if (visible.width >= 1 && visible.height >= 1) reading.visible = visible;
  }
  return reading;
}

std::expected<Frame, std::string> outer_frame_for_visible(const Frame& requested, const Frame& outer,
                                                          const Frame& visible) {
  const std::int64_t width = std::int64_t{requested.width} + (std::int64_t{outer.width} - visible.width);
  const std::int64_t height = std::int64_t{requested.height} + (std::int64_t{outer.height} - visible.height);
  if (width <= 0 || height <= 0) {
    return std::unexpected(std::string("visible-frame adjustment produced a non-positive outer size"));
  }
  const std::int64_t x = std::int64_t{requested.x} + (std::int64_t{outer.x} - visible.x);
  const std::int64_t y = std::int64_t{requested.y} + (std::int64_t{outer.y} - visible.y);
  if (x < kMin32 || x > kMax32 || y < kMin32 || y > kMax32 || width > kMax32 || height > kMax32) {
    return std::unexpected(std::string("visible-frame adjustment exceeded Windows coordinate range"));
  }
  return Frame{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(width),
               static_cast<std::int32_t>(height)};
}

std::expected<WindowFrameOutcome, std::string> apply_window_frame(platform::Platform& platform, WindowId window,
                                                                  std::uint32_t pid, double x, double y,
                                                                  double width, double height) {
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height) || width <= 0 ||
      height <= 0) {
    return std::unexpected(std::string("x/y must be finite and width/height must be finite positive numbers"));
  }
  // Each value is rounded and tested before the next.
  Frame requested;
  struct Value {
    std::string_view name;
    double value;
    bool coordinate;
    std::int32_t* into;
  };
  for (const Value& v : {Value{"x", x, true, &requested.x}, Value{"y", y, true, &requested.y},
                         Value{"width", width, false, &requested.width},
                         Value{"height", height, false, &requested.height}}) {
    const auto r = rounded(v.value, v.coordinate);
    if (!r) return std::unexpected(std::string(v.name) + " is out of range for a Windows window coordinate");
    *v.into = *r;
  }
  if (requested.width <= 0 || requested.height <= 0) {
    return std::unexpected(std::string("width/height must round to positive Windows window sizes"));
  }

  platform::Windows& windows = platform.windows();
  const std::string id = std::to_string(window.value);
  if (!windows.is_window(window)) return std::unexpected("window_id " + id + " is closed, stale, or invalid");
  const auto owner = windows.thread_process(window);
  const std::uint32_t owner_pid = owner ? owner->process : 0;
  if (owner_pid != pid) {
    return std::unexpected("window_id " + id + " belongs to pid " + std::to_string(owner_pid) + ", not pid " +
                           std::to_string(pid));
  }
  if (windows.is_minimized(window)) {
    return std::unexpected("window_id " + id + " is minimized; restore it with bring_to_front before setting its frame");
  }
  if (windows.is_zoomed(window)) {
    return std::unexpected("window_id " + id + " is maximized; restore it before setting its frame");
  }
  const auto before = read_window_frames(platform, window);
  if (!before) return std::unexpected(before.error());
  const auto outer = outer_frame_for_visible(requested, before->outer, before->visible);
  if (!outer) return std::unexpected(outer.error());

  WindowFrameOutcome outcome;
  outcome.requested_visible = requested;
  outcome.requested_outer = *outer;
  const auto moved = windows.set_window_pos(window, platform::WindowId{}, outer->x, outer->y, outer->width,
                                            outer->height,
                                            platform::set_window_pos_flags::no_z_order |
                                                platform::set_window_pos_flags::no_activate);
  if (!moved) outcome.mutation_error = "SetWindowPos failed: " + os_error_text(platform, moved.error().code);

  for (int reading = 0; reading < kReadBacks; ++reading) {
    const auto after = read_window_frames(platform, window);
    if (after && after->visible == requested) {
      outcome.observed_visible = requested;
      break;
    }
    if (after) outcome.observed_visible = after->visible;
    platform.threads().sleep(kReadBackPauseMs);
  }
  outcome.changed = outcome.observed_visible && *outcome.observed_visible != before->visible;
  return outcome;
}

std::string frame_text(const Frame& frame) {
  return "(" + std::to_string(frame.x) + ", " + std::to_string(frame.y) + ", " + std::to_string(frame.width) + ", " +
         std::to_string(frame.height) + ")";
}

std::string window_frame_detail(const WindowFrameOutcome& outcome) {
  std::string line = "requested_visible=" + frame_text(outcome.requested_visible) +
                     " requested_outer=" + frame_text(outcome.requested_outer) + " observed_visible=";
  line += outcome.observed_visible ? "Some(" + frame_text(*outcome.observed_visible) + ")" : std::string("None");
  line += " mutation_error=";
  if (!outcome.mutation_error) {
    line += "None";
    return line;
  }
  line += "Some(\"";
  for (const char c : *outcome.mutation_error) {
    switch (c) {
      case '"':
        line += "\\\"";
        break;
      case '\\':
        line += "\\\\";
        break;
      case '\n':
        line += "\\n";
        break;
      case '\r':
        line += "\\r";
        break;
      case '\t':
        line += "\\t";
        break;
      default:
        line += c;
        break;
    }
  }
  line += "\")";
  return line;
}

}  // namespace zor::driver::platform_windows::tools::set_window_frame
