#include "driver/core/text/text_sanitize.h"

#include <algorithm>
#include <array>
#include <optional>

namespace zor::driver::core::text {
namespace {

constexpr std::array<std::string_view, 10> kToolCallMarkupNames = {
    "text",           "invoke",         "tool_use",        "parameter",       "tool_call",
    "antml:invoke",   "function_call",  "function_calls",  "antml:parameter", "antml:function_calls",
};

char markup_ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool markup_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The UTF-8 encodings of the Unicode White_Space characters.
bool markup_white_space_at(std::string_view bytes, std::size_t at, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
  const std::size_t left = bytes.size() - at;
  if (left >= 1 && ((byte(0) >= 0x09 && byte(0) <= 0x0D) || byte(0) == 0x20)) {
    length = 1;
    return true;
  }
  if (left >= 2 && byte(0) == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) {
    length = 2;
    return true;
  }
  if (left >= 3) {
    const unsigned a = byte(0), b = byte(1), c = byte(2);
    const bool white = (a == 0xE1 && b == 0x9A && c == 0x80) ||
                       (a == 0xE2 && b == 0x80 && ((c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF)) ||
                       (a == 0xE2 && b == 0x81 && c == 0x9F) || (a == 0xE3 && b == 0x80 && c == 0x80);
    if (white) {
      length = 3;
      return true;
    }
  }
  return false;
}

// Moves `end` back over the white space that ends text[0, end).
std::size_t markup_trim_end(std::string_view text, std::size_t end) {
  while (end > 0) {
    std::size_t length = 0;
    bool moved = false;
    for (std::size_t width = 1; width <= 3 && width <= end; ++width) {
      if (markup_white_space_at(text.substr(0, end), end - width, length) && length == width) {
        end -= width;
        moved = true;
        break;
      }
    }
    if (!moved) break;
  }
  return end;
}

bool markup_name_has_white_space(std::string_view name) {
  for (std::size_t at = 0; at < name.size(); ++at) {
    std::size_t length = 0;
    if (markup_white_space_at(name, at, length)) return true;
  }
  return false;
}

std::string markup_lowered(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), markup_ascii_lower);
  return out;
}

// The index of a markup name, ASCII case ignored.
std::optional<std::size_t> tool_call_markup_name_index(std::string_view name) {
  const std::string lowered = markup_lowered(name);
  const auto found = std::ranges::find(kToolCallMarkupNames, lowered);
  if (found == kToolCallMarkupNames.end()) return std::nullopt;
  return static_cast<std::size_t>(found - kToolCallMarkupNames.begin());
}

// Finds opening tags in the lower-cased text. Each name's first opening tag
// followed by white space or ">" is searched once, so cutting many closing
// tags stays linear in the text.
class MarkupOpeningTags {
 public:
  explicit MarkupOpeningTags(std::string_view text) : lowered_(markup_lowered(text)) {}

  // An opening tag of the name inside lowered[0, before).
  bool has_before(std::size_t name_index, std::size_t before) {
    const std::string needle = "<" + std::string(kToolCallMarkupNames[name_index]);
    if (!first_[name_index]) first_[name_index] = first_followed_by_separator(needle);
    if (*first_[name_index] + needle.size() < before) return true;
    // An occurrence that ends the text before the closing tag.
    return before >= needle.size() && std::string_view(lowered_).substr(before - needle.size(), needle.size()) == needle;
  }

 private:
  std::size_t first_followed_by_separator(const std::string& needle) const {
    for (std::size_t at = lowered_.find(needle); at != std::string::npos; at = lowered_.find(needle, at + 1)) {
      const std::size_t after = at + needle.size();
      if (after < lowered_.size() && (lowered_[after] == '>' || markup_ascii_space(lowered_[after]))) return at;
    }
    return std::string::npos - needle.size() - 1;
  }

  std::string lowered_;
  std::array<std::optional<std::size_t>, kToolCallMarkupNames.size()> first_{};
};

}  // namespace

std::string neutralize_tool_call_markup(std::string_view text, const Json& arguments) {
  if (arguments.is_object()) {
    const auto literal = arguments.find("literal");
    if (literal != arguments.end() && literal->is_boolean() && literal->get<bool>()) return std::string(text);
  }
  std::size_t end = text.size();
  bool stripped = false;
  std::optional<MarkupOpeningTags> opening_tags;
  while (true) {
    end = markup_trim_end(text, end);
    if (end == 0) return stripped ? std::string() : std::string(text);
    if (text[end - 1] != '>') break;
    const std::size_t open = text.substr(0, end).rfind("</");
    if (open == std::string_view::npos) break;
    const std::string_view name = text.substr(open + 2, end - 1 - (open + 2));
    if (markup_name_has_white_space(name)) break;
    const auto name_index = tool_call_markup_name_index(name);
    if (!name_index) break;
    if (!opening_tags) opening_tags.emplace(text);
    if (opening_tags->has_before(*name_index, open)) break;
    end = open;
    stripped = true;
  }
  return stripped ? std::string(text.substr(0, end)) : std::string(text);
}

}  // namespace zor::driver::core::text
