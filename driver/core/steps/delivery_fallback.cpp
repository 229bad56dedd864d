#include "driver/core/steps/delivery_fallback.h"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "driver/core/steps/step_parsing.h"

namespace zor::driver::core::steps {
namespace {

bool is_text_member(const Json* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

bool equals_ascii_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view first_text_item(const contract::ToolResult& result) {
  for (const contract::ContentItem& item : result.content) {
    if (const auto* shown = std::get_if<contract::TextContent>(&item)) return shown->text;
  }
  return {};
}

}  // namespace

bool is_foreground_fallback_eligible(const contract::ToolResult& result) {
  if (!result.is_error.value_or(false)) return false;
  const Json* structured = result.structured_content ? &*result.structured_content : nullptr;
  if (structured != nullptr && structured->is_object()) {
    if (const Json* effect = find_member(*structured, "effect")) {
      if (!is_text_member(effect, "none") && !is_text_member(effect, "refused") && !is_text_member(effect, "no_drop")) return false;
    }
    if (structured->contains("delivery")) return false;
  }
  const Json* recommended = find_member(find_member(structured, "escalation"), "recommended");
  if (recommended == nullptr) {
    recommended = find_member(find_member(find_member(structured, "refusal"), "escalation"), "recommended");
  }
  if (is_text_member(recommended, "foreground")) return true;
  const std::string_view text = first_text_item(result);
  return std::ranges::any_of(kForegroundRetrySentences,
                             [&](std::string_view sentence) { return text.find(sentence) != std::string_view::npos; });
}

bool step_chooses_delivery_mode(const Json& arguments) {
  const Json* mode = find_member(arguments, "delivery_mode");
  if (mode == nullptr || !mode->is_string()) return false;
  const std::string& text = mode->get_ref<const std::string&>();
  return equals_ascii_folded(text, "background") || equals_ascii_folded(text, "foreground");
}

ForegroundDecision decide_foreground_fallback(const contract::ToolResult& result, const Json& step_arguments,
                                              std::string_view tool_that_ran, const tool::ToolRegistry* registry,
                                              bool foreground_fallback) {
  if (!is_foreground_fallback_eligible(result)) return ForegroundDecision::none;
  if (step_chooses_delivery_mode(step_arguments)) return ForegroundDecision::none;
  if (registry == nullptr || !tool_accepts_argument(*registry, tool_that_ran, "delivery_mode")) {
    return ForegroundDecision::none;
  }
  return foreground_fallback ? ForegroundDecision::retry : ForegroundDecision::resend_hint;
}

std::string foreground_resend_hint(std::size_t number) {
  return fmt::format(
      " To run it, send the batch again from step {} with \"delivery_mode\":\"foreground\" on this step, or set "
      "\"foreground_fallback\":true on run_steps (the window is activated and the pointer may move).",
      number);
}

}  // namespace zor::driver::core::steps
