#include "driver/core/steps/locate/rows.h"

#include <unicode/utf8.h>

#include <cstdint>

#include "driver/core/steps/locate/roles.h"
#include "lib/text/folding.h"
#include "lib/unicode/unicode.h"

namespace zor::driver::core::steps::locate {
namespace {

// The length in bytes of the white-space character at `at`, or 0.
std::size_t space_at(std::string_view text, std::size_t at) {
  std::int32_t i = static_cast<std::int32_t>(at);
  UChar32 c = 0;
  U8_NEXT(text.data(), i, static_cast<std::int32_t>(text.size()), c);
  if (c < 0 || !unicode::is_unicode_space(static_cast<char32_t>(c))) return 0;
  return static_cast<std::size_t>(i) - at;
}

// The length of the white space at the start of `text`.
std::size_t leading_space(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = space_at(text, at);
    if (length == 0) break;
    at += length;
  }
  return at;
}

struct RowParts {
  std::string_view role;
  std::optional<std::string_view> label;
  std::optional<std::string_view> value;
  std::string_view body;
};

// One line of the tree text as a display-only row, or none (not a row, an
// addressable element, a row without a word).
std::optional<RowParts> display_only_row(std::string_view line) {
  line = unicode::trim_unicode_space(line);
  if (!line.starts_with("- ")) return std::nullopt;
  const std::string_view body = line.substr(2);
  if (body.starts_with('[')) return std::nullopt;
  std::string_view word = body.substr(leading_space(body));
  std::size_t word_end = 0;
  while (word_end < word.size() && space_at(word, word_end) == 0) ++word_end;
  if (word_end == 0) return std::nullopt;
  RowParts row;
  row.body = body;
  row.role = word.substr(0, word_end);
  std::string_view rest = word.substr(word_end);
  rest.remove_prefix(leading_space(rest));
  if (rest.starts_with('"') && rest.find('"', 1) != std::string_view::npos) {
    row.label = rest.substr(1, rest.find('"', 1) - 1);
  } else if (rest.ends_with(')')) {
    const std::size_t open = rest.rfind('(');
    if (open != std::string_view::npos) row.label = rest.substr(open + 1, rest.size() - 1 - (open + 1));
  }
  const std::size_t equals = rest.find("= ");
  if (equals != std::string_view::npos && equals + 2 < rest.size() && rest[equals + 2] == '"') {
    const std::size_t close = rest.find('"', equals + 3);
    if (close != std::string_view::npos) row.value = rest.substr(equals + 3, close - (equals + 3));
  }
  return row;
}

Json optional_text(const std::optional<std::string_view>& text) {
  return text ? Json(std::string(*text)) : Json(nullptr);
}

}  // namespace

DisplayOnlyRows::DisplayOnlyRows(std::string_view markdown, const ElementLocator& query)
    : rest_(markdown), query_(query) {
  if (query.name) name_ = zor::text::fold_text(*query.name);
  if (query.text) text_ = zor::text::fold_text(*query.text);
}

std::optional<Json> DisplayOnlyRows::next() {
  while (!rest_.empty()) {
    const std::size_t end = rest_.find('\n');
    const std::string_view line = rest_.substr(0, end);
    rest_ = end == std::string_view::npos ? std::string_view{} : rest_.substr(end + 1);
    const std::optional<RowParts> row = display_only_row(line);
    if (!row) continue;
    if (query_.role && !roles_equal(row->role, *query_.role)) continue;
    if (name_ || text_) {
      const std::string body = zor::text::fold_text(row->body);
      if (name_ && !zor::text::contains_at_word_start(body, *name_)) continue;
      if (text_ && !zor::text::contains_bytes(body, *text_)) continue;
    }
    Json record = Json::object();
    record["role"] = std::string(row->role);
    record["label"] = optional_text(row->label);
    record["value"] = optional_text(row->value);
    record["text"] = std::string(row->body);
    record["display_only"] = true;
    return record;
  }
  return std::nullopt;
}

const Json* ElementsWithArea::next() {
  while (at_ < elements_.size()) {
    const Json& element = elements_[at_++];
    if (!element.is_object()) return &element;
    const auto frame = element.find("frame");
    if (frame == element.end() || !frame->is_object()) return &element;
    const auto read = [&](const char* short_key, const char* long_key) -> const Json* {
      auto found = frame->find(short_key);
      if (found == frame->end()) found = frame->find(long_key);
      return found == frame->end() ? nullptr : &*found;
    };
    const Json* width = read("w", "width");
    const Json* height = read("h", "height");
    if (width != nullptr && width->is_number() && width->get<double>() <= 0) continue;
    if (height == nullptr || !height->is_number() || height->get<double>() > 0) return &element;
  }
  return nullptr;
}

const Json* ElementsWithLabel::next() {
  while (at_ < elements_.size()) {
    const Json& element = elements_[at_++];
    if (!element.is_object()) continue;
    const auto label = element.find("label");
    if (label == element.end() || !label->is_string()) continue;
    const std::string_view trimmed = unicode::trim_unicode_space(label->get_ref<const std::string&>());
    if (trimmed.empty()) continue;
    if (unicode::unicode_lower(trimmed) == needle_) return &element;
  }
  return nullptr;
}

std::span<const Json> element_values(const Json& elements) {
  if (!elements.is_array()) return {};
  const auto& items = elements.get_ref<const Json::array_t&>();
  return {items.data(), items.size()};
}

}  // namespace zor::driver::core::steps::locate
