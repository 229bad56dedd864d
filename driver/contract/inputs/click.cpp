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

// Reads the `kind` tag: a string naming one of the two variants.
Read<ActionTarget::Kind> read_target_kind(const Json& value) {
  if (!value.is_string()) {
    return std::unexpected(invalid_type_text(value, "variant identifier"));
  }
  const auto& name = value.get_ref<const std::string&>();
  if (name == "window") {
    return ActionTarget::Kind::window;
  }
  if (name == "desktop") {
    return ActionTarget::Kind::desktop;
  }
  return std::unexpected(unknown_variant_text(name, kTargetKinds));
}

Read<ActionTarget> target_from_members(ActionTarget::Kind kind, const Json& members) {
  ActionTarget target;
  target.kind = kind;
  if (kind == ActionTarget::Kind::window) {
    bool has_pid = false;
    bool has_window = false;
    for (auto it = members.begin(); it != members.end(); ++it) {
      if (it.key() == "pid") {
        auto pid = read_u32(it.value());
        if (!pid) {
          return std::unexpected(std::move(pid.error()));
        }
        target.window.pid = *pid;
        has_pid = true;
      } else if (it.key() == "window_id") {
        auto window = read_u64(it.value());
        if (!window) {
          return std::unexpected(std::move(window.error()));
        }
        target.window.window_id = *window;
        has_window = true;
      }
    }
    if (!has_pid) {
      return std::unexpected(missing_field_text("pid"));
    }
    if (!has_window) {
      return std::unexpected(missing_field_text("window_id"));
    }
    return target;
  }
  bool has_display = false;
  for (auto it = members.begin(); it != members.end(); ++it) {
    if (it.key() == "display_id") {
      auto display = read_string(it.value());
      if (!display) {
        return std::unexpected(std::move(display.error()));
      }
      target.desktop.display_id = std::move(*display);
      has_display = true;
    }
  }
  if (!has_display) {
    return std::unexpected(missing_field_text("display_id"));
  }
  return target;
}

// Members given positionally after the tag; each is read as it is reached,
// so a bad first member is reported before a missing second one.
Read<ActionTarget> target_from_elements(ActionTarget::Kind kind, const Json& array) {
  ActionTarget target;
  target.kind = kind;
  const std::size_t members = array.size() - 1;
  if (kind == ActionTarget::Kind::window) {
    constexpr std::string_view kExpected = "struct variant ActionTarget::Window with 2 elements";
    if (members < 1) {
      return std::unexpected(invalid_length_text(0, kExpected));
    }
    auto pid = read_u32(array[1]);
    if (!pid) {
      return std::unexpected(std::move(pid.error()));
    }
    if (members < 2) {
      return std::unexpected(invalid_length_text(1, kExpected));
    }
    auto window = read_u64(array[2]);
    if (!window) {
      return std::unexpected(std::move(window.error()));
    }
    if (members > 2) {
      return std::unexpected(invalid_length_text(members, "2 elements in sequence"));
    }
    target.window = {*pid, *window};
    return target;
  }
  if (members < 1) {
    return std::unexpected(invalid_length_text(0, "struct variant ActionTarget::Desktop with 1 element"));
  }
  auto display = read_string(array[1]);
  if (!display) {
    return std::unexpected(std::move(display.error()));
  }
  if (members > 1) {
    return std::unexpected(invalid_length_text(members, "1 element in sequence"));
  }
  target.desktop.display_id = std::move(*display);
  return target;
}

Read<ActionTarget> read_action_target(const Json& value) {
  if (value.is_object()) {
    std::optional<ActionTarget::Kind> kind;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.key() == "kind") {
        auto read = read_target_kind(it.value());
        if (!read) {
          return std::unexpected(std::move(read.error()));
        }
        kind = *read;
      }
    }
    if (!kind) {
      return std::unexpected(missing_field_text("kind"));
    }
    return target_from_members(*kind, value);
  }
  if (value.is_array()) {
    if (value.empty()) {
      return std::unexpected(missing_field_text("kind"));
    }
    auto kind = read_target_kind(value[0]);
    if (!kind) {
      return std::unexpected(std::move(kind.error()));
    }
    return target_from_elements(*kind, value);
  }
  return std::unexpected(invalid_type_text(value, "internally tagged enum ActionTarget"));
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
