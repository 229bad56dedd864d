#pragma once

// The type_text tool's UI Automation writes: the whole text set into the
// focused, empty document of the foreground target (through the focused
// typing worker), or appended to the value of the element the call named,
// and the element read both share. Every UI Automation call may block on
// the target, so none runs on the calling thread of a tool: the document
// write runs behind its worker's time limit inside a blocking step, the
// element jobs are blocking jobs their caller runs as steps.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "driver/contract/tool_result.h"
#include "driver/platform-windows/uia/focused_typing.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::uia {

// What the run hands the focused-document step. `text` is borrowed; the
// step copies it for the worker. `character_count` is the run's count of
// Unicode scalar values, only reported.
struct FocusedTypingRequest {
  std::optional<platform::ProcessId> expected_pid;
  std::string_view text;
  platform::WindowId window;
  std::uint64_t character_count = 0;
};

// The focused typing worker job as the step runs it; tests replace it.
using FocusedTypingRunner =
    std::function<FocusedTypingOutcome(std::string text, platform::WindowId window, std::optional<platform::ProcessId> pid)>;

inline constexpr std::string_view kFocusedTypingTimedOutText =
    "The target did not answer UI Automation in time; nothing was written and no keys were sent. Retry when the app "
    "responds.";
inline constexpr std::string_view kFocusedTypingJoinFailedReason = "focused UIA task failed";

// The focused-document step. A Chromium widget window gives no result at
// once (no worker, the gate untouched). Otherwise the worker job runs as a
// blocking step, waited for with `stop` and `deadline`, and its outcome
// becomes: not eligible, no result (the run types by keys); timed out, the
// time-out error result; confirmed, the confirmed result; unverifiable, or
// a step that did not join, the unverifiable result. Only a write that was
// not eligible lets the run go on to type: text that may already be in the
// document is never typed a second time.
std::optional<contract::ToolResult> type_into_focused_document(const UiaWorkerEnv& env, std::stop_token stop,
                                                               std::optional<Clock::Steady> deadline,
                                                               const FocusedTypingRequest& request,
                                                               FocusedTypingRunner runner = {});

// The result of a focused typing outcome; nothing when not eligible.
std::optional<contract::ToolResult> focused_typing_result(const FocusedTypingOutcome& outcome,
                                                          std::uint64_t character_count);

// The element the call's token resolved to, as the element jobs take it.
// An MSAA element has no patterns to call.
struct AdmittedElement {
  platform::ElementRef element;
  bool is_msaa = false;
};

// What an element write set: the value read just before and the value set
// (`before` followed by the text).
struct ElementWriteRecord {
  std::string before;    // UTF-8
  std::string expected;  // UTF-8
  friend bool operator==(const ElementWriteRecord&, const ElementWriteRecord&) = default;
};

// Appends `text` to the element's value through its Value pattern, with the
// root of a XAML or Chromium `window` disabled for the write and put back to
// its state afterwards. Nothing (and no write) when the element is absent
// or MSAA, has no Value pattern, its current value cannot be read (setting
// the text alone would wipe what the field holds), or SetValue fails.
// Nothing is read back. A blocking job: it joins COM's multithreaded
// apartment and drops the element when it ends.
std::optional<ElementWriteRecord> write_element_value_job(std::string text, std::optional<AdmittedElement> element,
                                                          platform::WindowId window, platform::Platform& platform);

inline constexpr std::string_view kVerifyConfirmed = "confirmed";
inline constexpr std::string_view kVerifyPending = "pending";

// Reads the element back right after a write: "confirmed" only when the
// value reads exactly `expected` (bytes of UTF-8) and differs from
// `before`; "pending" otherwise (unreadable, unchanged, anything else). A
// blocking job, like the write.
std::string_view confirm_element_value_job(std::string before, std::string expected,
                                           std::optional<AdmittedElement> element, platform::Platform& platform);

// The element's current text: its Value pattern's value, else its Text
// pattern's whole document range; nothing when absent, MSAA, or both fail.
// A plain blocking call.
std::optional<std::string> read_element_value(const std::optional<AdmittedElement>& element);

}  // namespace zor::driver::platform_windows::uia
