#pragma once

// The background character route of type_text: the text posted as
// characters to the window holding the keyboard focus inside the target,
// which is never activated, raised or focused. Posted characters are
// accepted whether or not the application puts them into the field, so the
// job reads the field before and after, lets it settle, types again what is
// missing when only the beginning arrived, and reports what it saw. It
// blocks on another process throughout: one blocking job, every wait on
// the desktop's clock through the seam's `Threads`.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "driver/platform-windows/input/foreground.h"
#include "driver/platform-windows/uia/text_writes.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::input {

// What the run moves into the job.
struct BackgroundTypingRequest {
  // The field is the admitted element (read with `read_element_value`)
  // when the call named one, else the focused element of `pid`.
  bool read_via_element = false;
  std::string text;  // UTF-8
  std::optional<uia::AdmittedElement> element;
  platform::WindowId window;  // the target top-level window
  // The pause between characters as the call gave it (the run keeps it at
  // most 200); 0 posts in bursts without a pause.
  std::uint64_t delay_ms = 0;
  platform::ProcessId pid = 0;
};

// What the job saw: the field's value before typing and after settling
// (each absent when it could not be read), the integrity refusal or failed
// post (no comparison is made then), and the landing rule's answer.
// `typed_twice`: after a retype the field holds the text and more of it (the
// application read the first delivery late, after its tail was typed
// again); such a field has not landed.
struct LandingReport {
  std::optional<std::string> before;
  std::optional<std::string> after;
  std::optional<DeliveryError> delivery_error;
  bool landed = false;
  bool typed_twice = false;
};

inline constexpr std::chrono::milliseconds kBackgroundTypingDeliveryWait{40};
inline constexpr std::chrono::milliseconds kBackgroundTypingSettleInterval{30};
inline constexpr int kBackgroundTypingSettleReads = 20;
inline constexpr int kBackgroundTypingRetypePasses = 2;
inline constexpr std::uint64_t kBackgroundTypingMinRetypePauseMs = 30;

// The value of the element that has the keyboard focus, only when it
// belongs to `pid` (the process is checked before anything is read, so
// another application's field is never read), through its Value pattern
// only (no document text). Nothing on any failure. Joins COM's
// multithreaded apartment on the calling thread; keeps nothing between
// reads. A blocking call.
std::optional<std::string> read_focused_value_for_pid(platform::Platform& platform, platform::ProcessId pid);

// The job: the field read; the whole text delivered (the integrity check,
// then the focused window inside the target, else the target, gets it at
// `delay_ms`); 40 ms; the field read again. Then at most two passes while
// no delivery failed: the field settles (reads 30 ms apart until two agree,
// both absent included, at most 20; the last stands), an unreadable value
// ends the passes, and when only a head of the text arrived the rest is
// delivered again (checked and resolved again, paced at max(delay_ms, 30)),
// followed by 40 ms and a read. No settle follows the second retype. A
// refusal or failed post during a retype ends the passes with the values
// read so far.
//
// Known limit: an application that stalls longer than one settle interval
// in the middle of the text looks settled on a head of it, so the tail may
// be typed twice (at most two passes bound it).
LandingReport background_char_typing_job(platform::Platform& platform, BackgroundTypingRequest request);

// A WPF window: its class name is at least 11 bytes and begins
// "HwndWrapper". Posted characters do not reach WPF text boxes, so the run
// refuses the background route for such a window when no element was named.
bool is_wpf_hwnd_wrapper_window(platform::Platform& platform, platform::WindowId window);

}  // namespace zor::driver::platform_windows::input
