#include "driver/platform-windows/uia/text_writes.h"

#include <utility>

#include "driver/core/tool/blocking_step.h"
#include "driver/platform-windows/uia/accelerator_invoke.h"
#include "driver/platform-windows/uia/com.h"
#include "driver/platform-windows/win32/window_classification.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::uia {
namespace {

// The element's Value pattern; nothing on a failed or empty answer.
platform::ValuePatternRef element_value_pattern(const platform::ElementRef& element) {
  auto pattern = element->current_pattern(platform::uia_pattern::value);
  if (!pattern || !*pattern) return {};
  auto value = (*pattern)->query_value();
  if (!value || !*value) return {};
  return std::move(*value);
}

// The whole text of the element's Text pattern document range.
std::optional<std::string> element_document_text(const platform::ElementRef& element) {
  auto pattern = element->current_pattern(platform::uia_pattern::text);
  if (!pattern || !*pattern) return std::nullopt;
  auto text = (*pattern)->query_text();
  if (!text || !*text) return std::nullopt;
  auto range = (*text)->document_range();
  if (!range || !*range) return std::nullopt;
  auto units = (*range)->get_text(-1);
  if (!units) return std::nullopt;
  return platform::utf16_to_utf8(*units);
}

bool usable(const std::optional<AdmittedElement>& element) {
  return element && !element->is_msaa && element->element;
}

}  // namespace

std::optional<contract::ToolResult> focused_typing_result(const FocusedTypingOutcome& outcome,
                                                          std::uint64_t character_count) {
  using Kind = FocusedTypingOutcome::Kind;
  switch (outcome.kind) {
    case Kind::not_eligible:
      return std::nullopt;
    case Kind::timed_out:
      return contract::tool_error_result_from_str(kFocusedTypingTimedOutText);
    case Kind::confirmed: {
      auto result = contract::tool_result_text("Wrote and verified " + std::to_string(character_count) +
                                               " character(s) in the focused Document; caret is at the document end.");
      Json structured = {{"path", "ax"},
                         {"characters", character_count},
                         {"verified", true},
                         {"verify", "confirmed"},
                         {"effect", "confirmed"}};
      return contract::tool_result_set_structured(std::move(result), std::move(structured));
    }
    case Kind::unverifiable: {
      auto result = contract::tool_result_text(
          "Focused Document text may have been written but could not be verified (" + outcome.reason.value_or("") +
          "). Inspect the current document before retrying.");
      Json structured = {{"path", "ax"},          {"characters", character_count}, {"verified", false},
                         {"verify", "unverifiable"}, {"effect", "unverifiable"},     {"retryable", false}};
      return contract::tool_result_set_structured(std::move(result), std::move(structured));
    }
  }
  return std::nullopt;
}

std::optional<contract::ToolResult> type_into_focused_document(const UiaWorkerEnv& env, std::stop_token stop,
                                                               std::optional<Clock::Steady> deadline,
                                                               const FocusedTypingRequest& request,
                                                               FocusedTypingRunner runner) {
  // Chromium documents are left to the keys.
  if (win32::is_chromium_widget_window(env.platform, request.window)) return std::nullopt;
  if (!runner) {
    runner = [env](std::string text, platform::WindowId window, std::optional<platform::ProcessId> pid) {
      return run_focused_typing_job(env, text, window, pid);
    };
  }
  // The step owns its copies: it may outlive a stopped call.
  auto ran = core::tool::run_blocking_step<FocusedTypingOutcome>(
      env.clock, std::move(stop), deadline,
      [runner = std::move(runner), text = std::string(request.text), window = request.window,
       pid = request.expected_pid]() mutable { return runner(std::move(text), window, pid); });
  // A step that did not join may have written: never typed again.
  const FocusedTypingOutcome outcome =
      ran ? std::move(*ran) : FocusedTypingOutcome::unverifiable(std::string(kFocusedTypingJoinFailedReason));
  return focused_typing_result(outcome, request.character_count);
}

std::optional<ElementWriteRecord> write_element_value_job(std::string text, std::optional<AdmittedElement> element,
                                                          platform::WindowId window, platform::Platform& platform) {
  if (!usable(element)) return std::nullopt;
  if (!ensure_com_mta(platform)) return std::nullopt;
  const platform::ValuePatternRef value = element_value_pattern(element->element);
  if (!value) return std::nullopt;
  std::optional<ElementWriteRecord> record;
  {
    // A XAML or Chromium root stays disabled for the read and the write and
    // gets its state back on every path, a failed call included.
    auto guard = suppress_root_activation(platform, window);
    const auto before = value->current_value();
    // Setting the text alone would replace what the field holds.
    if (!before) return std::nullopt;
    ElementWriteRecord written{platform::utf16_to_utf8(*before), {}};
    written.expected = written.before + text;
    if (!value->set_value(platform::utf8_to_utf16(written.expected))) return std::nullopt;
    record = std::move(written);
  }
  return record;
}

std::string_view confirm_element_value_job(std::string before, std::string expected,
                                           std::optional<AdmittedElement> element, platform::Platform& platform) {
  if (!usable(element)) return kVerifyPending;
  (void)ensure_com_mta(platform);
  const auto now = read_element_value(element);
  return now && *now == expected && *now != before ? kVerifyConfirmed : kVerifyPending;
}

std::optional<std::string> read_element_value(const std::optional<AdmittedElement>& element) {
  if (!usable(element)) return std::nullopt;
  if (const platform::ValuePatternRef value = element_value_pattern(element->element)) {
    if (auto current = value->current_value()) return platform::utf16_to_utf8(*current);
  }
  return element_document_text(element->element);
}

}  // namespace zor::driver::platform_windows::uia
