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

constexpr std::array<std::string_view, 2> kTargetKinds{"window", "desktop"};

const Record<WindowTarget>& window_target_record() {
  static const Record<WindowTarget> record("variant ActionTarget::Window",
                                           {fields::required("pid", &WindowTarget::pid, read_u32),
                                            fields::required("window_id", &WindowTarget::window_id, read_u64)});
  return record;
}

const Record<DesktopTarget>& desktop_target_record() {
  static const Record<DesktopTarget> record("variant ActionTarget::Desktop",
                                            {fields::required("display_id", &DesktopTarget::display_id, read_string)});
  return record;
}

Read<ActionTarget> read_action_target(const Json& value) {
  auto kind = read_union_tag(value, kTargetKinds, "internally tagged enum ActionTarget");
  if (!kind) {
    return std::unexpected(std::move(kind.error()));
  }
  ActionTarget target;
  if (*kind == 0) {
    auto window = read_variant_members(window_target_record(), value);
    if (!window) {
      return std::unexpected(std::move(window.error()));
    }
    target.kind = ActionTarget::Kind::window;
    target.window = *window;
    return target;
  }
  auto desktop = read_variant_members(desktop_target_record(), value);
  if (!desktop) {
    return std::unexpected(std::move(desktop.error()));
  }
  target.kind = ActionTarget::Kind::desktop;
  target.desktop = std::move(*desktop);
  return target;
}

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

Read<std::optional<ActionTarget>> deserialize_click_action_target(Json value) {
  return read_nullable(value, read_action_target);
}

ToolResult invalid_arguments_result(std::string_view tool, std::string_view reason) {
  Json detail = Json::object();
  detail["code"] = "invalid_arguments";
  detail["tool"] = tool;
  detail["detail"] = reason;
  return tool_result_set_structured(
      tool_error_result_from_string(std::string(tool) + ": invalid arguments: " + std::string(reason)),
      std::move(detail));
}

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
