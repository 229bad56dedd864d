#include "driver/core/hints/recovery_hint.h"

#include <cstddef>
#include <utility>
#include <variant>

#include "driver/core/args/readers.h"
#include "driver/core/hints/recovery_hint_table.h"
#include "driver/core/hints/unconfirmed_effect.h"

namespace zor::driver::core::hints {
namespace {

constexpr std::string_view kMissingParameterHint =
    "A required argument is missing. Check the tool's input schema (tools/list, or `zor-driver describe <tool>`) "
    "and resend with every required argument.";

bool is_text(const Json* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

// The value's text when it is a string.
const std::string* text_of(const Json* value) {
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::optional<std::int64_t> identity(const Json& result, std::string_view key) {
  if (auto top = args::tool_arg_i64(result, key)) {
    return top;
  }
  const Json* window = find_member(result, "window");
  return window != nullptr ? args::tool_arg_i64(*window, key) : std::nullopt;
}

// The refusal code: the first string of `code`, `refusal.code`, `error.code`.
// A key holding something else is passed over.
const std::string* refusal_code(const Json& result) {
  if (const std::string* code = text_of(find_member(result, "code"))) {
    return code;
  }
  for (std::string_view holder : {std::string_view("refusal"), std::string_view("error")}) {
    const Json* object = find_member(result, holder);
    if (object != nullptr && object->is_object()) {
      if (const std::string* code = text_of(find_member(*object, "code"))) {
        return code;
      }
    }
  }
  return nullptr;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text`, read with ASCII letters lower-cased, holds `needle` (lower
// case) at `at`. Compares in place: the text may be long and is not copied.
bool lowered_equals_at(std::string_view text, std::size_t at, std::string_view needle) {
  if (text.size() - at < needle.size()) {
    return false;
  }
  for (std::size_t i = 0; i < needle.size(); ++i) {
    if (ascii_lower(text[at + i]) != needle[i]) {
      return false;
    }
  }
  return true;
}

bool says_missing_parameter(std::string_view text) {
  if (lowered_equals_at(text, 0, "missing required parameter")) {
    return true;
  }
  constexpr std::string_view kInside = ": missing required";
  for (std::size_t at = text.find(':'); at != std::string_view::npos; at = text.find(':', at + 1)) {
    if (lowered_equals_at(text, at, kInside)) {
      return true;
    }
  }
  return false;
}

contract::TextContent* first_text(contract::ToolResult& result) {
  for (auto& item : result.content) {
    if (auto* text = std::get_if<contract::TextContent>(&item)) {
      return text;
    }
  }
  return nullptr;
}

bool some_text_contains(const contract::ToolResult& result, std::string_view needle) {
  for (const auto& item : result.content) {
    const auto* text = std::get_if<contract::TextContent>(&item);
    if (text != nullptr && text->text.find(needle) != std::string::npos) {
      return true;
    }
  }
  return false;
}

void attach(contract::ToolResult& result, RecoveryHint advice, bool refused) {
  Json& structured = *result.structured_content;
  if (!structured.contains("hint")) {
    structured["hint"] = std::move(advice.hint);
  }
  if (advice.next_call && !structured.contains("next_call")) {
    structured["next_call"] = next_call_json(*advice.next_call);
  }
  if (!refused) {
    return;
  }
  const std::string* hint = text_of(find_member(structured, "hint"));
  contract::TextContent* text = first_text(result);
  if (hint == nullptr || text == nullptr || some_text_contains(result, *hint)) {
    return;
  }
  text->text += "\nNext: ";
  text->text += *hint;
}

void attach_missing_parameter_hint(contract::ToolResult& result) {
  const contract::TextContent* text = first_text(result);
  if (text == nullptr || !says_missing_parameter(text->text)) {
    return;
  }
  result.structured_content = Json{{"code", "invalid_arguments"}};
  attach(result, RecoveryHint{std::string(kMissingParameterHint), std::nullopt}, true);
}

}  // namespace

RecoveryHintContext recovery_hint_context(std::string_view tool, const args::ActionTargetSummary& target,
                                          const Json& structured) {
  return RecoveryHintContext{
      .tool = tool,
      .pid = target.pid ? target.pid : identity(structured, "pid"),
      .window_id = target.window_id ? target.window_id : identity(structured, "window_id"),
      .target = target,
      .result = structured,
  };
}

Json next_call_json(const NextCall& call) {
  Json out = Json::object();
  out["tool"] = call.tool;
  out["arguments"] = call.arguments;
  return out;
}

void attach_recovery_hint(std::string_view tool, const args::ActionTargetSummary& target,
                          contract::ToolResult& result) {
  const bool error_flag = result.is_error.value_or(false);
  if (!result.structured_content) {
    if (error_flag) {
      attach_missing_parameter_hint(result);
    }
    return;
  }
  const Json& structured = *result.structured_content;
  if (!structured.is_object()) {
    return;
  }
  const Json* effect = find_member(structured, "effect");
  const bool refused = error_flag || is_text(effect, "refused") || is_text(find_member(structured, "status"), "refused");
  std::optional<RecoveryHint> advice;
  {
    const RecoveryHintContext context = recovery_hint_context(tool, target, structured);
    if (refused) {
      const std::string* code = refusal_code(structured);
      const RecoveryHintRow* row = code != nullptr ? find_recovery_hint_row(*code) : nullptr;
      if (row == nullptr) {
        return;
      }
      advice = recovery_hint_of(*row, context);
    } else if (is_text(effect, "unverifiable")) {
      advice = unconfirmed_effect_hint(context, UnconfirmedEffect::unverifiable);
    } else if (is_text(effect, "suspected_noop")) {
      advice = unconfirmed_effect_hint(context, UnconfirmedEffect::suspected_noop);
    }
  }
  if (advice) {
    attach(result, std::move(*advice), refused);
  }
}

}  // namespace zor::driver::core::hints
