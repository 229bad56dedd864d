#pragma once

// Small themes for the theme tests: a valid one to start from, and ways to
// change one part of it.

#include <string>

#include "driver/cursor/theme/artifact.h"
#include "driver/cursor/theme/payload.h"
#include "driver/cursor/theme/theme.h"

namespace zor::driver::cursor::theme_testing {

inline VectorCommand square_command() {
  VectorCommand command;
  VectorPath path;
  path.points = {{10, 10}, {20, 10}, {20, 20}};
  path.in_handles.assign(3, VectorPoint{});
  path.out_handles.assign(3, VectorPoint{});
  path.closed = true;
  command.shapes.push_back(path);
  command.origin = {64, 64};
  command.translate = {64, 64};
  command.fill = Rgba{0x5E, 0xC0, 0xE8, 255};
  return command;
}

inline CursorAnimation one_frame_animation(std::size_t frames = 1) {
  CursorAnimation animation;
  animation.frames.assign(frames, CursorFrame{square_command()});
  return animation;
}

// A development theme with "idle" and "click".
inline CursorTheme small_theme(std::string id = "acme.small") {
  CursorTheme theme;
  theme.id = std::move(id);
  theme.name = "Small";
  theme.version = "1.0.0";
  theme.author = "Tests";
  theme.license = "MIT";
  theme.profile = "development";
  theme.source_hash.fill(0xAB);
  theme.hotspot = {1, 2};
  theme.animations["idle"] = one_frame_animation();
  theme.animations["click"] = one_frame_animation(2);
  return theme;
}

inline std::string artifact_of(const CursorTheme& theme) {
  return make_cursor_theme_artifact(encode_cursor_theme_payload(theme), theme.source_hash);
}

inline std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace zor::driver::cursor::theme_testing
