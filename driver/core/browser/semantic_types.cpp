#include "driver/core/browser/semantic_types.h"

#include <array>
#include <cstddef>

namespace zor::driver::core::browser {
namespace {

template <std::size_t N, typename Enum>
std::string_view name_in(const std::array<std::string_view, N>& names, Enum value) {
  const auto index = static_cast<std::size_t>(value);
  return index < N ? names[index] : std::string_view("unknown");
}

}  // namespace

std::string_view node_visibility_name(NodeVisibility visibility) {
  static constexpr std::array<std::string_view, 7> kNames = {
      "in_viewport", "near_viewport", "offscreen", "css_hidden", "no_layout", "page_occluded", "unknown"};
  return name_in(kNames, visibility);
}

std::string_view node_action_name(NodeActionKind kind) {
  static constexpr std::array<std::string_view, 5> kNames = {"click", "type", "upload", "pointer", "scroll"};
  return name_in(kNames, kind);
}

std::string_view frame_kind_name(FrameKind kind) {
  static constexpr std::array<std::string_view, 3> kNames = {"main", "iframe", "oopif"};
  return name_in(kNames, kind);
}

}  // namespace zor::driver::core::browser
