#include "infra/device-agent/shared/cover.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <mutex>
#include <span>
#include <string>
#include <utility>

#include "common/utf8.h"
#include "lib/image/image_file.h"
#include "infra/device-agent/shared/files.h"
#include "infra/device-agent/shared/py_json.h"
#include "infra/device-agent/shared/resample.h"
#include "infra/device-agent/shared/web_page.h"

namespace zor::infra::device_agent::shared {
namespace {

namespace access = platform;
using access::AccessibilityBackend;
using access::AccessibleNode;

// A picture coordinate as an unsigned 32-bit number: negative and
// not-a-number values are 0, values past the range its largest value.
std::uint32_t saturate_u32(double value) {
  if (!(value > 0)) {
    return 0;
  }
  if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(value);
}

CoverRect record_rect(const access::WindowRecord& window) {
  return {static_cast<double>(window.x), static_cast<double>(window.y), static_cast<double>(window.width),
          static_cast<double>(window.height)};
}

// Whether the node shows a held secret: a password field, a name showing
// one, or the first characters of its text showing one. A read that fails
// shows nothing.
bool node_shows_secret(AccessibilityBackend& backend, const AccessibleNode& node, AgentVault& vault) {
  if (backend.node_role(node) == "password text") {
    return true;
  }
  if (const auto name = backend.node_name(node); name && vault_text_shows_value(vault, *name)) {
    return true;
  }
  if ((backend.node_interfaces(node) & access::node_interface::text) == 0) {
    return false;
  }
  const auto count = backend.char_count(node);
  if (!count || *count <= 0) {
    return false;
  }
  const auto end = static_cast<std::int32_t>(std::min(*count, kCoverMostTextChars));
  const auto text = backend.text_range(node, 0, end);
  return text && vault_text_shows_value(vault, *text);
}

// The rectangles of the window's secret-showing nodes; none when the walk
// was abandoned (past its visits or its deadline, or a secret node without
// usable extents), which covers the whole window.
std::optional<std::vector<CoverRect>> walk_window(AccessibilityBackend& backend, const AccessibleNode& window,
                                                  AgentVault& vault, const Clock& clock) {
  const Clock::Steady deadline = clock.now() + kCoverWalkTime;
  std::vector<AccessibleNode> stack{window};
  std::uint32_t visits = 0;
  std::vector<CoverRect> rects;
  while (!stack.empty()) {
    AccessibleNode node = std::move(stack.back());
    stack.pop_back();
    ++visits;
    if (visits > kCoverMostVisits || clock.now() >= deadline) {
      return std::nullopt;
    }
    if (node_shows_secret(backend, node, vault)) {
      const auto extents = backend.node_extents(node);
      if (!extents || extents->width <= 0 || extents->height <= 0) {
        return std::nullopt;
      }
      rects.push_back({static_cast<double>(extents->x), static_cast<double>(extents->y),
                       static_cast<double>(extents->width), static_cast<double>(extents->height)});
    }
    std::int32_t children = backend.child_count(node).value_or(0);
    if ((backend.node_states(node) & kCoverManyChildrenState) != 0 && children >= kCoverMostChildren) {
      children = kCoverMostChildren;
    }
    for (std::int32_t index = children - 1; index >= 0; --index) {
      auto child = backend.child_at(node, index);
      if (child && *child && (backend.node_states(**child) & access::node_state::showing) != 0) {
        stack.push_back(std::move(**child));
      }
    }
  }
  return rects;
}

}  // namespace

std::optional<ScreenCover> cover_screen(platform::DesktopPlatform& platform, AgentVault& vault, const Clock& clock) {
  std::vector<std::string> ids;
  {
    const auto now = vault_instant(clock.now());
    std::lock_guard lock(vault.lock);
    ids = vault_typed_surfaces(vault.state, now);
  }
  if (ids.empty()) {
    return std::nullopt;
  }
  std::sort(ids.begin(), ids.end());
  const auto windows = platform.list_windows();
  if (!windows) {
    return ScreenCover{{}, true};
  }
  AccessibilityBackend& backend = platform.accessibility();
  ScreenCover cover;
  for (const std::string& id : ids) {
    const auto record = std::find_if(windows->begin(), windows->end(),
                                     [&](const access::WindowRecord& window) { return window.id == id; });
    if (record == windows->end() || record->hidden) {
      continue;
    }
    const auto pair = backend.app_and_window(*record);
    if (!pair || !pair->second) {
      cover.rects.push_back(record_rect(*record));
      continue;
    }
    if (auto rects = walk_window(backend, pair->second, vault, clock)) {
      cover.rects.insert(cover.rects.end(), rects->begin(), rects->end());
    } else {
      cover.rects.push_back(record_rect(*record));
    }
  }
  return cover;
}

void blank_covered_areas(std::vector<std::uint8_t>& rgb, std::uint32_t width, std::uint32_t height,
                         const CoverRect& area, const ScreenCover& cover) {
  const double w = width;
  const double h = height;
  const bool mappable = rgb.size() == std::size_t{width} * height * 3 && area.width > 0 && area.height > 0 &&
                        std::fabs((w / h) / (area.width / area.height) - 1.0) <= 0.01;
  if (!mappable || cover.whole) {
    std::fill(rgb.begin(), rgb.end(), std::uint8_t{0});
    return;
  }
  const double sx = w / area.width;
  const double sy = h / area.height;
  for (const CoverRect& r : cover.rects) {
    const std::uint32_t x0 = saturate_u32(std::floor(sx * (r.x - 6 - area.x)));
    const std::uint32_t y0 = std::min(saturate_u32(std::floor(sy * (r.y - 6 - area.y))), height);
    const std::uint32_t x1 = std::min(saturate_u32(std::ceil(sx * (r.x + r.width + 6 - area.x))), width);
    const std::uint32_t y1 = std::min(saturate_u32(std::ceil(sy * (r.y + r.height + 6 - area.y))), height);
    if (x0 >= x1 || y0 >= y1) {
      continue;
    }
    for (std::uint32_t row = y0; row < y1; ++row) {
      const auto start = rgb.begin() + static_cast<std::ptrdiff_t>((std::size_t{row} * width + x0) * 3);
      std::fill(start, start + static_cast<std::ptrdiff_t>(std::size_t{x1 - x0} * 3), std::uint8_t{0});
    }
  }
}

bool result_has_image(const Json& result) {
  const Json* content = find_member(result, "content");
  if (content == nullptr || !content->is_array()) {
    return false;
  }
  return std::any_of(content->begin(), content->end(), [](const Json& item) {
    const Json* type = find_member(item, "type");
    return type != nullptr && type->is_string() && type->get_ref<const std::string&>() == "image";
  });
}

namespace {

std::optional<CoverRect> bounds_of(const Json& bounds) {
  if (!bounds.is_object()) {
    return std::nullopt;
  }
  CoverRect rect;
  double* places[] = {&rect.x, &rect.y, &rect.width, &rect.height};
  const char* names[] = {"x", "y", "width", "height"};
  for (int i = 0; i < 4; ++i) {
    const Json* value = find_member(bounds, names[i]);
    if (value == nullptr || !value->is_number()) {
      return std::nullopt;
    }
    *places[i] = value->get<double>();
  }
  return rect;
}

// The screen rectangle the tool's picture shows, when it is known.
std::optional<CoverRect> picture_area(std::string_view tool, const Json& structured,
                                      const std::optional<platform::WindowRecord>& target,
                                      const std::optional<platform::ScreenSize>& screen) {
  if (tool == "get_window_state") {
    if (const Json* bounds = find_member(structured, "window_bounds"); bounds != nullptr) {
      return bounds_of(*bounds);
    }
    if (target) {
      return record_rect(*target);
    }
    return std::nullopt;
  }
  if (tool == "get_desktop_state") {
    const Json* width = find_member(structured, "screen_width");
    const Json* height = find_member(structured, "screen_height");
    if (width != nullptr && height != nullptr && width->is_number() && height->is_number()) {
      return CoverRect{0, 0, width->get<double>(), height->get<double>()};
    }
    if (screen) {
      return CoverRect{0, 0, static_cast<double>(screen->width), static_cast<double>(screen->height)};
    }
  }
  return std::nullopt;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::optional<image::ImageFileFormat> format_named_by(std::string_view media_type) {
  using image::ImageFileFormat;
  if (contains(media_type, "jpeg") || contains(media_type, "jpg")) {
    return ImageFileFormat::jpeg;
  }
  if (contains(media_type, "png")) {
    return ImageFileFormat::png;
  }
  if (contains(media_type, "gif")) {
    return ImageFileFormat::gif;
  }
  if (contains(media_type, "webp")) {
    return ImageFileFormat::webp;
  }
  if (contains(media_type, "bmp")) {
    return ImageFileFormat::bmp;
  }
  return std::nullopt;
}

// The image item covered, or none when it cannot be.
std::optional<Json> covered_image(const Json& item, const CoverRect& area, const ScreenCover& cover) {
  const Json* mime = find_member(item, "mimeType");
  const std::string media_type =
      mime != nullptr && mime->is_string() ? mime->get_ref<const std::string&>() : std::string("image/png");
  const Json* data = find_member(item, "data");
  if (data == nullptr || !data->is_string()) {
    return std::nullopt;
  }
  const auto bytes = py_b64decode(data->get_ref<const std::string&>(), kCoverMostPictureBytes);
  const auto format = format_named_by(media_type);
  if (!bytes || !format) {
    return std::nullopt;
  }
  image::DecodeMemory memory;
  const auto decoded = image::decode_image(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), *format, memory);
  if (!decoded || decoded->channels != 4) {
    return std::nullopt;
  }
  platform::ScreenPicture picture;
  picture.width = decoded->width;
  picture.height = decoded->height;
  const std::size_t pixels = std::size_t{decoded->width} * decoded->height;
  picture.rgb.resize(pixels * 3);
  for (std::size_t i = 0; i < pixels; ++i) {
    picture.rgb[i * 3] = decoded->pixels[i * 4];
    picture.rgb[i * 3 + 1] = decoded->pixels[i * 4 + 1];
    picture.rgb[i * 3 + 2] = decoded->pixels[i * 4 + 2];
  }
  blank_covered_areas(picture.rgb, picture.width, picture.height, area, cover);
  const bool jpeg = contains(media_type, "jpeg") || contains(media_type, "jpg");
  auto encoded = scale_screen_picture(picture, 1.0, jpeg);
  if (!encoded) {
    return std::nullopt;
  }
  const Json* encoded_data = find_member(*encoded, "data");
  if (encoded_data == nullptr || !encoded_data->is_string()) {
    return std::nullopt;
  }
  Json answer = Json::object();
  answer["type"] = "image";
  answer["mimeType"] = contains(media_type, "jp") ? media_type : std::string("image/png");
  answer["data"] = *encoded_data;
  return answer;
}

}  // namespace

Json driver_tool_result_json(Json result, std::string_view tool, const std::optional<platform::WindowRecord>& target,
                             const std::optional<platform::ScreenSize>& screen, const ScreenCover& cover) {
  if (!result.is_object()) {
    return result;
  }
  const Json* structured_member = find_member(result, "structuredContent");
  const Json structured = structured_member != nullptr ? *structured_member : Json(nullptr);
  const auto area = picture_area(tool, structured, target, screen);
  const auto content = result.find("content");
  if (content == result.end() || !content->is_array()) {
    return result;
  }
  for (Json& item : *content) {
    const Json* type = find_member(item, "type");
    if (type == nullptr || !type->is_string() || type->get_ref<const std::string&>() != "image") {
      continue;
    }
    std::optional<Json> covered;
    if (area) {
      covered = covered_image(item, *area, cover);
    }
    item = covered ? std::move(*covered) : Json{{"type", "text"}, {"text", kPictureWithheldText}};
  }
  return result;
}

bool text_carries_picture(std::string_view text) {
  // Base64 of the first bytes of PNG ("\x89PNG\r\n\x1a\n"), JPEG
  // ("\xFF\xD8\xFF"), GIF ("GIF8") and WebP ("RIFF") files, found wherever
  // the encoded file starts in the text.
  static constexpr std::string_view kSignatures[] = {"iVBORw0KGgo", "/9j/", "R0lGOD", "UklGR", "data:image/"};
  for (const std::string_view signature : kSignatures) {
    if (text.find(signature) != std::string_view::npos) return true;
  }
  return false;
}

namespace {

bool json_carries_picture(const Json& value, int depth) {
  // Deeper than any result the driver shapes: counted as carrying one.
  if (depth > 64) return true;
  if (value.is_string()) return text_carries_picture(value.get_ref<const std::string&>());
  if (value.is_array() || value.is_object()) {
    for (const Json& item : value) {
      if (json_carries_picture(item, depth + 1)) return true;
    }
  }
  return false;
}

void withhold_in(Json& value, int depth) {
  if (value.is_string()) {
    if (text_carries_picture(value.get_ref<const std::string&>())) value = std::string(kPictureWithheldText);
    return;
  }
  if (depth > 64) {
    value = std::string(kPictureWithheldText);
    return;
  }
  if (value.is_array() || value.is_object()) {
    for (Json& item : value) withhold_in(item, depth + 1);
  }
}

}  // namespace

bool result_has_embedded_picture(const Json& result) {
  if (const Json* content = find_member(result, "content"); content != nullptr && content->is_array()) {
    for (const Json& item : *content) {
      const Json* type = find_member(item, "type");
      const Json* text = find_member(item, "text");
      if (type != nullptr && type->is_string() && type->get_ref<const std::string&>() == "text" && text != nullptr &&
          text->is_string() && text_carries_picture(text->get_ref<const std::string&>())) {
        return true;
      }
    }
  }
  const Json* structured = find_member(result, "structuredContent");
  return structured != nullptr && json_carries_picture(*structured, 0);
}

Json withhold_embedded_pictures(Json result) {
  if (!result.is_object()) return result;
  if (const auto content = result.find("content"); content != result.end() && content->is_array()) {
    for (Json& item : *content) {
      const Json* type = find_member(item, "type");
      if (type == nullptr || !type->is_string() || type->get_ref<const std::string&>() != "text") continue;
      if (const auto text = item.find("text"); text != item.end() && text->is_string() &&
                                               text_carries_picture(text->get_ref<const std::string&>())) {
        *text = std::string(kPictureWithheldText);
      }
    }
  }
  if (const auto structured = result.find("structuredContent"); structured != result.end()) {
    withhold_in(*structured, 0);
  }
  return result;
}

namespace {

// The first text among the entry's "app_name", "name" and "app".
const std::string* entry_app_name(const Json& entry) {
  for (const char* key : {"app_name", "name", "app"}) {
    const Json* value = find_member(entry, key);
    if (value != nullptr && value->is_string()) {
      return &value->get_ref<const std::string&>();
    }
  }
  return nullptr;
}

void keep_allowed(Json& structured, const char* key, const OwnerLimits& limits) {
  const auto list = structured.find(key);
  if (list == structured.end() || !list->is_array()) {
    return;
  }
  Json kept = Json::array();
  for (Json& entry : *list) {
    const std::string* app = entry_app_name(entry);
    if (app != nullptr && limits_apps_refusal(limits, *app)) {
      kept.push_back(std::move(entry));
    }
  }
  *list = std::move(kept);
}

// One character's length at the text's start when it begins a well-formed
// UTF-8 sequence, else 0.
std::size_t utf8_length(std::string_view text) {
  const Utf8Step step = decode_utf8_step(text, 0);
  return step.valid ? step.length : 0;
}

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  while (!text.empty()) {
    const char c = text.front();
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out.push_back(kHex[u >> 4]);
          out.push_back(kHex[u & 0xF]);
        } else if (u < 0x80) {
          out.push_back(c);
        } else if (const std::size_t length = utf8_length(text); length > 0) {
          out.append(text.substr(0, length));
          text.remove_prefix(length - 1);
        } else {
          out += "\xEF\xBF\xBD";
        }
    }
    text.remove_prefix(1);
  }
  out.push_back('"');
}

void append_pretty(std::string& out, const Json& value, std::size_t level) {
  const auto newline = [&](std::size_t depth) {
    out.push_back('\n');
    out.append(depth * 2, ' ');
  };
  if (value.is_string()) {
    append_string(out, value.get_ref<const std::string&>());
  } else if (value.is_array() && !value.empty()) {
    out.push_back('[');
    bool first = true;
    for (const Json& element : value) {
      if (!first) {
        out.push_back(',');
      }
      first = false;
      newline(level + 1);
      append_pretty(out, element, level + 1);
    }
    newline(level);
    out.push_back(']');
  } else if (value.is_object() && !value.empty()) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) {
        out.push_back(',');
      }
      first = false;
      newline(level + 1);
      append_string(out, key);
      out += ": ";
      append_pretty(out, member, level + 1);
    }
    newline(level);
    out.push_back('}');
  } else {
    // Numbers, literals and empty containers as json.dumps writes them.
    out += py_json_dumps(value);
  }
}

}  // namespace

std::string py_json_dumps_pretty(const Json& value) {
  std::string out;
  append_pretty(out, value, 0);
  return out;
}

Json filter_listed_apps(Json result, const OwnerLimits& limits) {
  const auto structured = result.is_object() ? result.find("structuredContent") : result.end();
  if (!result.is_object() || structured == result.end() || !structured->is_object()) {
    Json answer = Json::object();
    answer["content"] = Json::array({Json{{"type", "text"}, {"text", "nothing here Vorn may use"}}});
    answer["isError"] = false;
    return answer;
  }
  keep_allowed(*structured, "windows", limits);
  keep_allowed(*structured, "apps", limits);
  Json text = Json::array({Json{{"type", "text"}, {"text", py_json_dumps_pretty(*structured)}}});
  result["content"] = std::move(text);
  return result;
}

}  // namespace zor::infra::device_agent::shared
