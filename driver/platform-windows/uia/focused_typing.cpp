#include "driver/platform-windows/uia/focused_typing.h"

#include <utility>

#include "platform/text.h"

namespace zor::driver::platform_windows::uia {
namespace {

using platform::ElementRef;
using platform::Platform;
using platform::WindowId;

// A current property read as a 32-bit integer; nothing on a failed read or
// another type.
std::optional<std::int32_t> typing_read_int(const ElementRef& element, platform::PropertyId id) {
  const auto value = element->current_property(id);
  if (!value) return std::nullopt;
  return value->as_int32();
}

std::optional<bool> typing_read_bool(const ElementRef& element, platform::PropertyId id) {
  const auto value = element->current_property(id);
  if (!value) return std::nullopt;
  return value->as_bool();
}

// The window's process, when the window is live and both ids are set.
std::optional<platform::ProcessId> typing_window_process(Platform& platform, WindowId window) {
  if (!platform.windows().is_window(window)) return std::nullopt;
  const auto owner = platform.windows().thread_process(window);
  if (!owner || owner->thread == 0 || owner->process == 0) return std::nullopt;
  return owner->process;
}

// The whole text of the document's range; nothing when it cannot be read.
std::optional<std::u16string> typing_document_text(const platform::TextPatternRef& text) {
  auto range = text->document_range();
  if (!range || !*range) return std::nullopt;
  auto units = (*range)->get_text(-1);
  if (!units) return std::nullopt;
  return std::move(*units);
}

// Clears the in-flight flag when the body ends, whatever its path. Declared
// first in the body, so every object the body holds is released before.
struct TypingInFlightReset {
  ~TypingInFlightReset() { focused_typing_write_in_flight().store(false); }
};

}  // namespace

std::atomic<bool>& focused_typing_write_in_flight() {
  static std::atomic<bool> flag{false};
  return flag;
}

FocusedTypingRegistry& focused_typing_registry() {
  static FocusedTypingRegistry registry;
  return registry;
}

std::string normalize_line_endings(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool texts_equal_ignoring_line_endings(std::string_view a, std::string_view b) {
  return normalize_line_endings(a) == normalize_line_endings(b);
}

bool bstr_equals_text(const std::u16string* string, std::string_view text) {
  if (string == nullptr || string->empty()) return text.empty();
  return *string == platform::utf8_to_utf16(text);
}

bool is_target_still_foreground(Platform& platform, WindowId target, platform::ProcessId pid) {
  if (!target || !platform.windows().is_window(target)) return false;
  if (platform.windows().foreground_window() != target) return false;
  const auto process = typing_window_process(platform, target);
  return process && *process == pid;
}

bool is_focused_target_document(Platform& platform, const ElementRef& element, WindowId target,
                                platform::ProcessId pid) {
  if (!element) return false;
  const auto process = typing_read_int(element, platform::uia_property::process_id);
  if (!process || static_cast<platform::ProcessId>(*process) != pid) return false;
  const auto type = typing_read_int(element, platform::uia_property::control_type);
  if (!type || *type != platform::uia_control_type::document) return false;
  if (typing_read_bool(element, platform::uia_property::is_enabled) != true) return false;
  if (typing_read_bool(element, platform::uia_property::has_keyboard_focus) != true) return false;
  const auto native = typing_read_int(element, platform::uia_property::native_window_handle);
  if (!native || *native == 0) return false;
  // The property carries the handle's 32 significant bits.
  const WindowId window{static_cast<std::uint32_t>(*native)};
  const auto owner = typing_window_process(platform, window);
  if (!owner || *owner != pid) return false;
  return platform.windows().ancestor(window, platform::Ancestor::root) == target;
}

std::optional<std::string> write_document_with_read_back(Platform& platform, const std::string& text,
                                                         const platform::ValuePatternRef& value,
                                                         const platform::TextPatternRef& text_pattern, WindowId hwnd,
                                                         platform::ProcessId pid,
                                                         const platform::AutomationRef& automation,
                                                         const ElementRef& focused) {
  using platform::TextEndpoint;
  if (!value->set_value(platform::utf8_to_utf16(text))) return "ValuePattern.SetValue failed after dispatch";
  {
    const auto written = value->current_value();
    if (!written) return "ValuePattern read-back failed after dispatch";
    if (!texts_equal_ignoring_line_endings(text, platform::utf16_to_utf8(*written))) {
      return "ValuePattern read-back did not match after dispatch";
    }
  }
  {
    auto document = text_pattern->document_range();
    if (!document || !*document) return "TextPattern DocumentRange failed after dispatch";
    auto caret = (*document)->clone();
    if (!caret || !*caret) return "TextPattern range clone failed after dispatch";
    if (!(*caret)->move_endpoint_by_range(TextEndpoint::start, *document, TextEndpoint::end)) {
      return "TextPattern caret collapse failed after dispatch";
    }
    if (!(*caret)->select()) return "TextPattern caret placement failed after dispatch";
  }
  {
    auto verification = text_pattern->document_range();
    if (!verification || !*verification) return "TextPattern verification range failed after dispatch";
    auto selection = text_pattern->selection();
    if (!selection || !*selection) return "TextPattern selection read-back failed after dispatch";
    const auto count = (*selection)->length();
    if (!count) return "TextPattern selection count failed after dispatch";
    if (*count != 1) return "TextPattern did not report exactly one caret after dispatch";
    auto caret = (*selection)->element(0);
    if (!caret || !*caret) return "TextPattern caret read-back failed after dispatch";
    const auto start = (*caret)->compare_endpoints(TextEndpoint::start, *verification, TextEndpoint::end);
    if (!start) return "TextPattern caret start comparison failed after dispatch";
    const auto end = (*caret)->compare_endpoints(TextEndpoint::end, *verification, TextEndpoint::end);
    if (!end) return "TextPattern caret end comparison failed after dispatch";
    if (*start != 0 || *end != 0) return "TextPattern caret was not at the document end after dispatch";
  }
  {
    const auto final_value = value->current_value();
    if (!final_value) return "Final ValuePattern read-back failed after dispatch";
    if (!texts_equal_ignoring_line_endings(text, platform::utf16_to_utf8(*final_value))) {
      return "ValuePattern changed during caret placement";
    }
  }
  if (!is_target_still_foreground(platform, hwnd, pid)) return "Foreground identity changed after dispatch";
  auto now_focused = automation->focused_element();
  if (!now_focused || !*now_focused) return "Focused element read-back failed after dispatch";
  const auto same = automation->compare_elements(focused, *now_focused);
  if (!same) return "Focused element identity comparison failed after dispatch";
  if (!*same || !is_focused_target_document(platform, *now_focused, hwnd, pid)) {
    return "Focused Document target changed after dispatch";
  }
  return std::nullopt;
}

FocusedTypingOutcome uia_focused_typing_thread_main(UiaJobContext& context, FocusedTypingJob& job) {
  const TypingInFlightReset in_flight_reset;
  Platform& platform = context.platform;
  const auto not_eligible = FocusedTypingOutcome::not_eligible();
  // A failed initialisation is not balanced later (the worker uninitialises
  // only after a success).
  if (context.com_init.failed()) return not_eligible;
  if (context.is_abandoned()) return not_eligible;

  // The target is the foreground window, of the expected process; the
  // process read last is the one every later step checks against.
  auto& windows = platform.windows();
  if (!job.hwnd || !windows.is_window(job.hwnd) || windows.foreground_window() != job.hwnd) return not_eligible;
  const auto first_pid = typing_window_process(platform, job.hwnd);
  if (!first_pid || (job.expected_pid && *first_pid != *job.expected_pid)) return not_eligible;
  const auto pid_read = typing_window_process(platform, job.hwnd);
  if (!pid_read || (job.expected_pid && *pid_read != *job.expected_pid)) return not_eligible;
  const platform::ProcessId pid = *pid_read;

  const platform::AutomationRef automation = create_uia_automation(platform);
  if (!automation) return not_eligible;
  auto focused_answer = automation->focused_element();
  if (!focused_answer || !*focused_answer) return not_eligible;
  const ElementRef focused = std::move(*focused_answer);
  if (!is_focused_target_document(platform, focused, job.hwnd, pid)) return not_eligible;

  platform::ValuePatternRef value;
  {
    auto pattern = focused->current_pattern(platform::uia_pattern::value);
    if (!pattern || !*pattern) return not_eligible;
    auto queried = (*pattern)->query_value();
    if (!queried || !*queried) return not_eligible;
    value = std::move(*queried);
  }
  const auto read_only = value->current_is_read_only();
  if (!read_only) return not_eligible;
  const auto current = value->current_value();
  if (!current) return not_eligible;

  platform::TextPatternRef text;
  {
    auto pattern = focused->current_pattern(platform::uia_pattern::text);
    if (!pattern || !*pattern) return not_eligible;
    auto queried = (*pattern)->query_text();
    if (!queried || !*queried) return not_eligible;
    text = std::move(*queried);
  }
  const bool single_selection = text->supported_text_selection().value_or(platform::supported_text_selection::none) ==
                                platform::supported_text_selection::single;
  const auto document = typing_document_text(text);
  const bool texts_equal = document && bstr_equals_text(&*document, platform::utf16_to_utf8(*current));
  if (!texts_equal || !current->empty() || *read_only || !single_selection ||
      !is_target_still_foreground(platform, job.hwnd, pid)) {
    return not_eligible;
  }

  // A second look, right before the write.
  {
    auto again = automation->focused_element();
    if (!again || !*again) return not_eligible;
    if (!is_target_still_foreground(platform, job.hwnd, pid)) return not_eligible;
    const auto same = automation->compare_elements(focused, *again);
    if (!same || !*same) return not_eligible;
    if (!is_focused_target_document(platform, *again, job.hwnd, pid)) return not_eligible;
    const auto still_read_only = value->current_is_read_only();
    if (!still_read_only || *still_read_only) return not_eligible;
    const auto still_value = value->current_value();
    if (!still_value || !still_value->empty()) return not_eligible;
    const auto still_document = typing_document_text(text);
    if (!still_document || !still_document->empty()) return not_eligible;
  }

  focused_typing_write_in_flight().store(true);
  if (context.is_abandoned()) return not_eligible;
  // From here on the caller can no longer abandon the job: exactly one of
  // the two swaps from open succeeds.
  std::uint8_t expected = focused_claim::open;
  if (!job.write_claim->compare_exchange_strong(expected, focused_claim::claimed)) return not_eligible;
  if (auto reason =
          write_document_with_read_back(platform, job.text, value, text, job.hwnd, pid, automation, focused)) {
    return FocusedTypingOutcome::unverifiable(std::move(*reason));
  }
  return FocusedTypingOutcome::confirmed();
}

FocusedTypingOutcome decide_focused_typing_without_reply(UiaJobStatus status, bool same_window,
                                                         std::atomic<std::uint8_t>& write_claim) {
  std::uint8_t expected = focused_claim::open;
  const bool abandoned = write_claim.compare_exchange_strong(expected, focused_claim::abandoned);
  // The flag is process-wide: it speaks for this call only when this call
  // started the worker. A call refused at the gate wrote nothing, whoever
  // else is writing.
  const bool own_worker = status == UiaJobStatus::timed_out || status == UiaJobStatus::ended;
  if (own_worker && focused_typing_write_in_flight().load()) {
    return FocusedTypingOutcome::unverifiable("focused UIA write is still in flight");
  }
  if (abandoned) {
    // Nothing was claimed, and now nothing will be written.
    switch (status) {
      case UiaJobStatus::timed_out:
        return FocusedTypingOutcome::timed_out();
      case UiaJobStatus::busy:
        return same_window ? FocusedTypingOutcome::timed_out() : FocusedTypingOutcome::not_eligible();
      default:
        return FocusedTypingOutcome::not_eligible();
    }
  }
  if (status == UiaJobStatus::timed_out) return FocusedTypingOutcome::unverifiable("focused UIA call timed out");
  return FocusedTypingOutcome::unverifiable("focused UIA worker ended without a result");
}

FocusedTypingOutcome run_focused_typing_job(const UiaWorkerEnv& env, std::string_view text, WindowId hwnd,
                                            std::optional<platform::ProcessId> expected_pid,
                                            const std::shared_ptr<single_flight::SingleFlight>& gate,
                                            FocusedTypingRegistry& registry) {
  auto write_claim = std::make_shared<std::atomic<std::uint8_t>>(focused_claim::open);
  std::optional<single_flight::SingleFlightPermit> permit;
  bool same_window = false;
  {
    std::lock_guard lock(registry.mutex);
    permit = single_flight::single_flight_try_acquire(gate);
    if (permit) {
      registry.window = hwnd;
    } else {
      same_window = registry.window == hwnd;
    }
  }
  auto outcome = run_uia_job_with_permit<FocusedTypingOutcome>(
      env, std::move(permit), "focused document typing", focused_typing_wait,
      FocusedTypingJob{std::string(text), hwnd, expected_pid, write_claim},
      [](UiaJobContext& context, FocusedTypingJob& job) {
        return uia_focused_typing_thread_main(context, job);
      });
  if (outcome.status == UiaJobStatus::reply && outcome.reply) return std::move(*outcome.reply);
  return decide_focused_typing_without_reply(outcome.status, same_window, *write_claim);
}

}  // namespace zor::driver::platform_windows::uia
