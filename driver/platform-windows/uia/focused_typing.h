#pragma once

// The type_text tool's UI Automation route: text goes into the empty
// document that has the keyboard focus in the foreground window by setting
// its value, then the caret is put at the document's end and every effect is
// read back. Text that may already be in the document must never be typed a
// second time by another route, so the worker and its caller share a
// write claim that exactly one of them moves away from "open": the worker
// right before it writes, the caller once it stops waiting.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/single_flight/single_flight.h"
#include "driver/platform-windows/uia/worker.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::uia {

// A job's write claim: open at creation, then either claimed (the worker,
// right before it writes) or abandoned (the caller, after its wait ended
// without a reply). Only a compare-and-swap from open changes it.
namespace focused_claim {
inline constexpr std::uint8_t open = 0;
inline constexpr std::uint8_t claimed = 1;
inline constexpr std::uint8_t abandoned = 2;
}  // namespace focused_claim

struct FocusedTypingJob {
  std::string text;  // UTF-8
  platform::WindowId hwnd;
  std::optional<platform::ProcessId> expected_pid;  // the foreground window's process must be this one
  std::shared_ptr<std::atomic<std::uint8_t>> write_claim;
};

struct FocusedTypingOutcome {
  enum class Kind : std::uint8_t {
    not_eligible = 0,  // nothing written; the route does not apply, other routes may go on
    timed_out = 1,     // nothing written, but the target did not answer in time (caller only)
    confirmed = 2,     // written, and every read-back passed
    unverifiable = 3,  // may have been written; something failed after the write was claimed
  };
  Kind kind = Kind::not_eligible;
  std::optional<std::string> reason;  // with `unverifiable` only

  static FocusedTypingOutcome not_eligible() { return {Kind::not_eligible, std::nullopt}; }
  static FocusedTypingOutcome timed_out() { return {Kind::timed_out, std::nullopt}; }
  static FocusedTypingOutcome confirmed() { return {Kind::confirmed, std::nullopt}; }
  static FocusedTypingOutcome unverifiable(std::string reason) { return {Kind::unverifiable, std::move(reason)}; }
  friend bool operator==(const FocusedTypingOutcome&, const FocusedTypingOutcome&) = default;
};

// True from shortly before a worker's write until that worker ends. Written
// by workers and read by callers on other threads, hence atomic.
std::atomic<bool>& focused_typing_write_in_flight();

// The window of the last typing job that took the gate, under its own lock,
// so a refused caller can tell whether the running job is for its window.
// The lock covers only the acquisition and the record, never a job or a
// wait.
struct FocusedTypingRegistry {
  std::mutex mutex;
  platform::WindowId window;  // never cleared
};
FocusedTypingRegistry& focused_typing_registry();

// The focused element is an enabled, focused Document of process `pid`
// whose native window belongs to `pid` and lies in `target`. Any failed
// read is a no.
bool is_focused_target_document(platform::Platform& platform, const platform::ElementRef& element,
                                platform::WindowId target, platform::ProcessId pid);

// `target` is a live window, the foreground window, and belongs to `pid`.
bool is_target_still_foreground(platform::Platform& platform, platform::WindowId target, platform::ProcessId pid);

// Writes `text`, puts the caret at the document's end and reads every effect
// back: nothing when all passed, else the reason of the first step that
// failed.
std::optional<std::string> write_document_with_read_back(platform::Platform& platform, const std::string& text,
                                                         const platform::ValuePatternRef& value,
                                                         const platform::TextPatternRef& text_pattern,
                                                         platform::WindowId hwnd, platform::ProcessId pid,
                                                         const platform::AutomationRef& automation,
                                                         const platform::ElementRef& focused);

// CR LF becomes LF, then every remaining CR becomes LF.
std::string normalize_line_endings(std::string_view text);
bool texts_equal_ignoring_line_endings(std::string_view a, std::string_view b);
// The UTF-16 string from UI Automation equals the UTF-8 text decoded to
// UTF-16, unit for unit; a null string equals the empty text.
bool bstr_equals_text(const std::u16string* string, std::string_view text);

// The job's body, on the worker thread. Replies not_eligible, confirmed or
// unverifiable; never timed_out.
FocusedTypingOutcome uia_focused_typing_thread_main(UiaJobContext& context, FocusedTypingJob& job);

inline constexpr std::chrono::seconds focused_typing_wait{2};

// What the caller makes of a job that gave no reply, after its own
// compare-and-swap of `write_claim` to abandoned. `same_window`: the
// gate was refused while the registry named the same window. The
// process-wide write-in-flight flag counts only when this call started its
// own worker (timed out, or ended without a reply).
FocusedTypingOutcome decide_focused_typing_without_reply(UiaJobStatus status, bool same_window,
                                                         std::atomic<std::uint8_t>& write_claim);

// The type_text tool's step: takes the gate under the registry's lock, runs
// the job and waits 2 s. A reply is the result.
FocusedTypingOutcome run_focused_typing_job(
    const UiaWorkerEnv& env, std::string_view text, platform::WindowId hwnd,
    std::optional<platform::ProcessId> expected_pid,
    const std::shared_ptr<single_flight::SingleFlight>& gate = single_flight::focused_typing_gate(),
    FocusedTypingRegistry& registry = focused_typing_registry());

}  // namespace zor::driver::platform_windows::uia
