#include "driver/core/browser/snapshot/visibility.h"

#include <charconv>
#include <string>

#include "driver/core/browser/snapshot/capture_values.h"

namespace zor::driver::core::browser {

namespace cv = capture_values;

bool dom_record_is_element(const DomNodeRecord& record) {
  return !record.node_name.empty() && record.node_name.front() != '#';
}

std::optional<LayoutRect> parse_layout_rect(const Json& value) {
  if (!value.is_array() || value.size() < 4) return std::nullopt;
  for (std::size_t i = 0; i < 4; ++i) {
    if (!value[i].is_number()) return std::nullopt;
  }
  return LayoutRect{value[0].get<double>(), value[1].get<double>(), value[2].get<double>(), value[3].get<double>()};
}

namespace {

// The value without a trailing "!important" (any case), trimmed and lowered.
std::string read_style_value(std::string_view value) {
  std::string lowered = cv::ascii_lower(cv::trim_ascii(value));
  constexpr std::string_view kImportant = "!important";
  if (lowered.ends_with(kImportant)) lowered.resize(lowered.size() - kImportant.size());
  return std::string(cv::trim_ascii(lowered));
}

// The whole text read as a number.
std::optional<double> read_style_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  double out = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

}  // namespace

bool style_hides_element(std::string_view name, std::string_view value) {
  const std::string key = cv::ascii_lower(cv::trim_ascii(name));
  const std::string read = read_style_value(value);
  if (key == "display") return read == "none";
  if (key == "visibility") return read == "hidden";
  if (key == "opacity") {
    const auto number = read_style_number(read);
    return number.has_value() && *number <= 0;
  }
  return false;
}

NodeVisibility classify_node_visibility(const DomNodeRecord* record, const LayoutSnapshotEntry* layout,
                                        const ViewportRect& viewport) {
  if (record == nullptr && layout == nullptr) return NodeVisibility::unknown;
  const bool has_box = layout != nullptr && layout->bounds && layout->bounds->width > 0 && layout->bounds->height > 0;
  if (record != nullptr) {
    if (record->hidden_subtree) return NodeVisibility::css_hidden;
    if (record->hidden && !has_box) return NodeVisibility::css_hidden;
    if (layout == nullptr) return NodeVisibility::unknown;
  }
  for (const auto& [name, value] : layout->styles) {
    if (style_hides_element(name, value)) return NodeVisibility::css_hidden;
  }
  if (!has_box) return NodeVisibility::no_layout;
  if (!viewport.known) return NodeVisibility::unknown;
  const LayoutRect& box = *layout->bounds;
  auto overlaps = [&](double vx, double vy, double vw, double vh) {
    return box.x + box.width > vx && vx + vw > box.x && box.y + box.height > vy && vy + vh > box.y;
  };
  if (overlaps(viewport.x, viewport.y, viewport.width, viewport.height)) return NodeVisibility::in_viewport;
  if (overlaps(viewport.x - kNearViewportMargin, viewport.y - kNearViewportMargin,
               viewport.width + 2 * kNearViewportMargin, viewport.height + 2 * kNearViewportMargin)) {
    return NodeVisibility::near_viewport;
  }
  return NodeVisibility::offscreen;
}

}  // namespace zor::driver::core::browser
