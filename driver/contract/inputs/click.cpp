#include "driver/contract/inputs/click.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

namespace zor::driver::contract::inputs {

std::optional<std::string> session_label_from_arguments(const Json& arguments) {
  if (!arguments.is_object()) {
    return std::nullopt;
  }
  for (const char* key : {"session", "_session_id", "cursor_id"}) {
    if (auto it = arguments.find(key); it != arguments.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
  }
  return std::nullopt;
}

namespace {

icu::UnicodeString folded(std::string_view text) {
  icu::UnicodeString out = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  return out.toLower(icu::Locale::getRoot());
}

icu::UnicodeString trimmed_white_space(std::string_view text) {
  const icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  int32_t start = 0;
  int32_t end = s.length();
  while (start < end && u_hasBinaryProperty(s.char32At(start), UCHAR_WHITE_SPACE)) {
    start = s.moveIndex32(start, 1);
  }
  while (end > start) {
    const int32_t previous = s.moveIndex32(end, -1);
    if (!u_hasBinaryProperty(s.char32At(previous), UCHAR_WHITE_SPACE)) {
      break;
    }
    end = previous;
  }
  return icu::UnicodeString(s, start, end - start);
}

}  // namespace

bool app_filter_matches(std::string_view filter, std::span<const std::string> names) {
  icu::UnicodeString needle = trimmed_white_space(filter);
  if (needle.isEmpty()) {
    return true;
  }
  needle.toLower(icu::Locale::getRoot());
  for (const auto& name : names) {
    if (folded(name).indexOf(needle) >= 0) {
      return true;
    }
  }
  return false;
}

namespace {

const Record<LegacyClickInput>& legacy_click_record() {
  static const Record<LegacyClickInput> record(
      "LegacyClickInput",
      {fields::required("x", &LegacyClickInput::x, read_f64), fields::required("y", &LegacyClickInput::y, read_f64),
       fields::optional("target", &LegacyClickInput::target, read_action_target, true),
       fields::optional("scope", &LegacyClickInput::scope, read_enum<DesktopScope>, true),
       fields::optional("session", &LegacyClickInput::session, read_string, true),
       fields::optional("button", &LegacyClickInput::button, read_enum<ClickButton>, true),
       fields::optional("count", &LegacyClickInput::count, read_u32, true)},
      {.unknown = Unknown::refuse});
  return record;
}

}  // namespace

std::variant<LegacyClickInput, ToolResult> deserialize_click_input(Json value) {
  auto read = legacy_click_record().read(value);
  if (!read) {
    return invalid_arguments_result("click", read.error());
  }
  return std::move(*read);
}

std::variant<LegacyClickInput, ToolResult> parse_click_tool_arguments(const Json& arguments) {
  if (!arguments.is_object()) {
    return deserialize_click_input(arguments);
  }
  const auto names = legacy_click_record().names();
  Json kept = Json::object();
  for (auto it = arguments.begin(); it != arguments.end(); ++it) {
    if (std::find(names.begin(), names.end(), it.key()) != names.end()) {
      kept[it.key()] = it.value();
    }
  }
  return deserialize_click_input(std::move(kept));
}

}  // namespace zor::driver::contract::inputs
