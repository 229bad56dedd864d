#include "driver/core/capture/desktop_scale.h"

#include <array>
#include <cmath>
#include <utility>

namespace zor::driver::core::capture {

namespace {

std::optional<double> number(const Json& object, std::string_view key) {
  const Json* value = find_member(object, key);
  if (value == nullptr || !value->is_number()) {
    return std::nullopt;
  }
  return value->get<double>();
}

bool is_text(const Json* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

std::optional<DesktopCaptureScale> reported_scale(const Json* structured_content) {
  if (structured_content == nullptr) {
    return std::nullopt;
  }
  const auto width = number(*structured_content, "screenshot_width");
  const auto original_width = number(*structured_content, "screenshot_original_width");
  const auto height = number(*structured_content, "screenshot_height");
  const auto original_height = number(*structured_content, "screenshot_original_height");
  if (!width || !original_width || !height || !original_height) {
    return std::nullopt;
  }
  if (!(*width > 0) || !(*original_width > 0) || !(*height > 0) || !(*original_height > 0)) {
    return std::nullopt;
  }
  return DesktopCaptureScale{*original_width / *width, *original_height / *height};
}

}  // namespace

void DesktopCaptureScaleMap::record(std::string_view session_id, std::optional<DesktopCaptureScale> scale) {
  std::lock_guard lock(mutex_);
  if (scale && (scale->x != 1.0 || scale->y != 1.0)) {
    if (auto found = entries_.find(session_id); found != entries_.end()) {
      found->second = *scale;
    } else {
      entries_.emplace(std::string(session_id), *scale);
    }
  } else if (auto found = entries_.find(session_id); found != entries_.end()) {
    entries_.erase(found);
  }
}

std::optional<DesktopCaptureScale> DesktopCaptureScaleMap::find(std::string_view session_id) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(session_id);
  if (found == entries_.end()) {
    return std::nullopt;
  }
  return found->second;
}

void DesktopCaptureScaleMap::forget(std::string_view session_id) {
  std::lock_guard lock(mutex_);
  if (auto found = entries_.find(session_id); found != entries_.end()) {
    entries_.erase(found);
  }
}

std::size_t DesktopCaptureScaleMap::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

DesktopCaptureScaleMap& desktop_capture_scale_map() {
  static DesktopCaptureScaleMap* const map = [] {
    auto* made = new DesktopCaptureScaleMap;
    register_desktop_capture_scale_cleanup(session::session_registry(), *made);
    return made;
  }();
  return *map;
}

session::CleanupHook desktop_capture_scale_cleanup_hook(DesktopCaptureScaleMap& map) {
  return [&map](std::string_view label) -> std::expected<void, std::string> {
    map.forget(label);
    return {};
  };
}

std::uint64_t register_desktop_capture_scale_cleanup(session::SessionRegistry& sessions,
                                                     DesktopCaptureScaleMap& map) {
  return sessions.register_cleanup_hook(std::string(kDesktopCaptureScaleHookName),
                                        desktop_capture_scale_cleanup_hook(map));
}

void record_desktop_capture_scale(const Json& arguments, const Json* structured_content,
                                  DesktopCaptureScaleMap& map) {
  const Json* session_id = find_member(arguments, "_session_id");
  if (session_id == nullptr || !session_id->is_string()) {
    return;
  }
  map.record(session_id->get_ref<const std::string&>(), reported_scale(structured_content));
}

void scale_desktop_coordinates(Json& arguments, DesktopCaptureScaleMap& map) {
  if (!arguments.is_object()) {
    return;
  }
  if (!is_text(find_member(arguments, "scope"), "desktop") && !is_text(find_member(arguments, "coordinate_frame"), "desktop")) {
    return;
  }
  if (find_member(arguments, "capture_id") != nullptr) {
    return;  // the capture registry maps capture-bound points
  }
  const Json* session_id = find_member(arguments, "_session_id");
  if (session_id == nullptr || !session_id->is_string()) {
    return;
  }
  // Copied out under the map's lock; the arguments are rewritten after it
  // is released.
  const std::optional<DesktopCaptureScale> scale = map.find(session_id->get_ref<const std::string&>());
  if (!scale) {
    return;
  }
  const std::array<std::pair<std::string_view, double>, 6> keys = {{
      {"x", scale->x},
      {"from_x", scale->x},
      {"to_x", scale->x},
      {"y", scale->y},
      {"from_y", scale->y},
      {"to_y", scale->y},
  }};
  for (const auto& [key, factor] : keys) {
    auto found = arguments.find(key);
    if (found == arguments.end() || !found->is_number()) {
      continue;
    }
    const double scaled = found->get<double>() * factor;
    // JSON has no infinities: a product that overflows is written as null.
    *found = std::isfinite(scaled) ? Json(scaled) : Json(nullptr);
  }
}

void forget_session_capture_scale(std::string_view session_id, DesktopCaptureScaleMap& map) {
  map.forget(session_id);
}

}  // namespace zor::driver::core::capture
