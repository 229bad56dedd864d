#include "driver/platform-windows/tools/window_pixels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "driver/platform-windows/capture/records.h"

namespace zor::driver::platform_windows::tools {
namespace {

std::int32_t saturate_to_i32(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kLow = std::numeric_limits<std::int32_t>::min();
  constexpr double kHigh = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::trunc(std::clamp(value, kLow, kHigh)));
}

std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{a} + b,
                                                            std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::expected<std::pair<std::int32_t, std::int32_t>, contract::ToolResult> screenshot_point_to_window_pixels(
    const core::snapshot::SnapshotStore& store, const Json& arguments, std::uint32_t pid, platform::WindowId window,
    double x, double y) {
  double scale = 1;
  const Json* native = find_member(arguments, "_native_window_pixels");
  if (native == nullptr || !native->is_boolean() || !native->get<bool>()) {
    std::optional<std::string_view> session;
    if (const Json* label = find_member(arguments, "_session_id"); label != nullptr && label->is_string()) {
      session = label->get_ref<const std::string&>();
    }
    auto frame = store.resolve_screenshot_frame(static_cast<std::int32_t>(pid), window.value, session);
    if (!frame) return std::unexpected(std::move(frame.error()));
    // The store keeps screenshot pixels per window pixel; a frame without a
    // usable scale counts as unscaled.
    if (std::isfinite(frame->scale) && frame->scale > 0) scale = 1.0 / frame->scale;
  }
  return std::pair{saturate_to_i32(x * scale), saturate_to_i32(y * scale)};
}

platform::Point capture_point_to_screen(platform::Platform& platform, platform::WindowId window,
                                        platform::Point point) {
  const auto bounds = capture::window_capture_bounds(platform, window);
  if (!bounds) return point;
  const capture::ScreenRect shown = capture::visible_capture_rect(*bounds);
  return platform::Point{saturating_add(point.x, shown.x), saturating_add(point.y, shown.y)};
}

}  // namespace zor::driver::platform_windows::tools
