#include "driver/core/window_state/screenshot_frames.h"

#include <cmath>
#include <limits>

namespace zor::driver::core::window_state {
namespace {

constexpr const char* kFrameNote =
    "x/y for click / double_click / right_click / drag / scroll on this window are pixels of THIS screenshot "
    "(window-local, 0..screenshot_width x 0..screenshot_height), as is each element's screenshot_frame; an "
    "element's frame is in screen coordinates, so pass the centre of its screenshot_frame, not of its frame, as "
    "x/y. frame_scale < 1 says the window was downsized to this screenshot. window_bounds is where it sits on the "
    "screen. Pass scope:\"desktop\" only for get_desktop_state pixels.";

bool is_number_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_number();
}

}  // namespace

std::int64_t round_saturating(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  const double rounded = std::round(value);
  // 2^63 is the first double past the largest signed 64-bit integer.
  if (rounded >= 9223372036854775808.0) {
    return std::numeric_limits<std::int64_t>::max();
  }
  if (rounded <= -9223372036854775808.0) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(rounded);
}

void add_frame_scale(Json& result, std::uint32_t returned_width, std::uint32_t original_width) {
  if (!result.is_object() || returned_width >= original_width) {
    return;
  }
  const double scale = static_cast<double>(returned_width) / static_cast<double>(original_width);
  result["frame_scale"] = std::isfinite(scale) ? Json(scale) : Json(nullptr);
  result["screenshot_original_width"] = original_width;
}

Json scale_screenshot_frames(Json elements, double origin_x, double origin_y, double scale) {
  if (!elements.is_array() || !std::isfinite(scale) || !(scale > 0.0)) {
    return elements;
  }
  for (Json& element : elements) {
    if (!element.is_object()) {
      continue;
    }
    const auto frame = element.find("frame");
    if (frame == element.end() || !frame->is_object()) {
      continue;
    }
    if (!is_number_member(*frame, "x") || !is_number_member(*frame, "y") || !is_number_member(*frame, "w") ||
        !is_number_member(*frame, "h")) {
      continue;
    }
    const double x = (*frame)["x"].get<double>();
    const double y = (*frame)["y"].get<double>();
    const double w = (*frame)["w"].get<double>();
    const double h = (*frame)["h"].get<double>();
    Json screenshot_frame = Json::object();
    screenshot_frame["x"] = round_saturating((x - origin_x) * scale);
    screenshot_frame["y"] = round_saturating((y - origin_y) * scale);
    screenshot_frame["w"] = round_saturating(w * scale);
    screenshot_frame["h"] = round_saturating(h * scale);
    element["screenshot_frame"] = std::move(screenshot_frame);
  }
  return elements;
}

void add_coordinate_frame_note(Json& result) {
  if (!result.is_object()) {
    return;
  }
  result["coordinate_frame"] = "window";
  result["frame_note"] = kFrameNote;
}

}  // namespace zor::driver::core::window_state
