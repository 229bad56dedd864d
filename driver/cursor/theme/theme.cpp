#include "driver/cursor/theme/theme.h"

#include <cmath>

namespace zor::driver::cursor {
namespace {

constexpr float kThemeMaxMagnitude = 4096;

bool theme_in_range(float value) { return std::isfinite(value) && std::fabs(value) <= kThemeMaxMagnitude; }
bool theme_in_range(const VectorPoint& point) { return theme_in_range(point.x) && theme_in_range(point.y); }

bool theme_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string theme_frame_text(const std::string& key, std::size_t index, std::string_view what) {
  return "animation `" + key + "` frame " + std::to_string(index) + " has " + std::string(what);
}

// The shape's failure, or nothing.
std::optional<std::string_view> theme_shape_fault(const VectorShape& shape) {
  if (const auto* path = std::get_if<VectorPath>(&shape)) {
    const std::size_t n = path->points.size();
    if (n < 1 || n > 512 || path->in_handles.size() != n || path->out_handles.size() != n) {
      return "an invalid vector path";
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (!theme_in_range(path->points[i]) || !theme_in_range(path->in_handles[i]) ||
          !theme_in_range(path->out_handles[i])) {
        return "an invalid path coordinate";
      }
    }
    return std::nullopt;
  }
  if (const auto* ellipse = std::get_if<VectorEllipse>(&shape)) {
    if (!theme_in_range(ellipse->center)) return "an invalid ellipse center";
    if (!theme_in_range(ellipse->size)) return "an invalid ellipse size";
    // -0 counts as 0.
    if (ellipse->size.x < 0 || ellipse->size.y < 0) return "a negative ellipse size";
    return std::nullopt;
  }
  const auto& rectangle = std::get<VectorRectangle>(shape);
  if (!theme_in_range(rectangle.center)) return "an invalid rectangle center";
  if (!theme_in_range(rectangle.size)) return "an invalid rectangle size";
  const float radius = rectangle.corner_radius;
  if (rectangle.size.x < 0 || rectangle.size.y < 0 || !std::isfinite(radius) || radius < 0 || radius > 2048) {
    return "invalid rectangle geometry";
  }
  return std::nullopt;
}

std::optional<std::string_view> theme_command_fault(const VectorCommand& command) {
  const std::size_t shapes = command.shapes.size();
  if (shapes < 1 || shapes > 64 || !std::isfinite(command.opacity) || command.opacity < 0 || command.opacity > 1) {
    return "an invalid vector command";
  }
  if (!theme_in_range(command.origin) || !theme_in_range(command.translate) || !theme_in_range(command.scale)) {
    return "an invalid transform";
  }
  // NaN fails the comparison.
  if (!(std::fabs(command.rotation) <= kThemeMaxMagnitude)) return "an invalid rotation";
  if (!command.fill && !command.stroke) return "a command without paint";
  if (command.stroke) {
    const StrokeStyle& stroke = *command.stroke;
    const auto code = [](std::uint8_t c) { return c >= 1 && c <= 3; };
    if (!std::isfinite(stroke.width) || !(stroke.width > 0) || stroke.width > 512 || !code(stroke.cap) ||
        !code(stroke.join)) {
      return "an invalid stroke";
    }
  }
  for (const VectorShape& shape : command.shapes) {
    if (auto fault = theme_shape_fault(shape)) return fault;
  }
  return std::nullopt;
}

}  // namespace

bool is_valid_cursor_theme_id(std::string_view id) {
  if (id.size() > 200 || id.find('.') == std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = id.find('.', start);
    const std::string_view label = id.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63) return false;
    for (char c : label) {
      if (!theme_label_char(c)) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::expected<void, std::string> validate_cursor_theme(const CursorTheme& theme, bool full_profile) {
  if (!is_valid_cursor_theme_id(theme.id)) {
    return std::unexpected(std::string("theme id must be a bounded reverse-DNS identifier"));
  }
  const std::pair<std::string_view, const std::string*> texts[] = {
      {"name", &theme.name},     {"version", &theme.version}, {"author", &theme.author},
      {"license", &theme.license}, {"profile", &theme.profile},
  };
  for (const auto& [field, text] : texts) {
    if (text->empty() || text->size() > 200) {
      return std::unexpected(std::string(field) + " must contain 1..=200 bytes");
    }
  }
  if (theme.hotspot.x >= 128 || theme.hotspot.y >= 128) {
    return std::unexpected(std::string("hotspot must be within the 128\u00d7128 canvas"));
  }
  if (full_profile) {
    for (std::string_view action : kCursorActionNames) {
      if (theme.animations.find(std::string(action)) == theme.animations.end()) {
        return std::unexpected("full profile is missing action `" + std::string(action) + "`");
      }
    }
  } else if (!theme.animations.contains("idle") || !theme.animations.contains("click")) {
    return std::unexpected(std::string("development profile requires at least `idle` and `click`"));
  }
  std::size_t total_frames = 0;
  for (const auto& [key, animation] : theme.animations) {
    const std::size_t frames = animation.frames.size();
    if (frames < 1 || frames > 120) return std::unexpected("animation `" + key + "` must contain 1..=120 frames");
    if (animation.still_frame >= frames) {
      return std::unexpected("animation `" + key + "` has an out-of-range still_frame");
    }
    for (std::size_t index = 0; index < frames; ++index) {
      const CursorFrame& frame = animation.frames[index];
      if (frame.size() > 128) return std::unexpected(theme_frame_text(key, index, "too many vector commands"));
      for (const VectorCommand& command : frame) {
        if (auto fault = theme_command_fault(command)) return std::unexpected(theme_frame_text(key, index, *fault));
      }
    }
    total_frames += frames;
    if (total_frames > 1000) return std::unexpected(std::string("theme exceeds the 1000-frame limit"));
  }
  return {};
}

}  // namespace zor::driver::cursor
