#pragma once

// The two blocking jobs behind the WinUI 3 step of the pointer tools.
// WinUI 3 desktop windows do not turn posted or injected mouse input into
// clicks, so a double (or longer) click on one of their elements is carried
// out as one UI Automation Invoke per click. Both jobs run on the calling
// thread (the pointer tools run them as blocking steps) and wait on the
// desktop's clock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace zor::driver::platform_windows::uia {

inline constexpr std::string_view kWinUi3WindowClass = "WinUIDesktopWin32WindowClass";
// The pause between two invokes, in milliseconds.
inline constexpr std::uint32_t kWinUi3InvokeGapMs = 40;

// Whether the window's class name (`window_class_name`) is exactly
// "WinUIDesktopWin32WindowClass", byte for byte; an unreadable class is not.
bool winui3_window_class_job(platform::Platform& platform, platform::WindowId window);

// What the repeated invoke is handed; the job owns it and lets go of the
// element before it answers.
struct Winui3RepeatedInvokeRequest {
  platform::ElementRef element;  // null: no element
  bool is_msaa = false;          // an MSAA object has no Invoke to call
  platform::WindowId window;
  std::uint64_t count = 0;  // the click count
};

struct RepeatedInvokeOutcome {
  bool attempted = false;
  // "UIA Invoke #{i}: {COM error text}" when the i-th invoke (from 0) failed;
  // the invokes after it are not made.
  std::optional<std::string> error;
};

// Invokes the element max(count, 2) times, kWinUi3InvokeGapMs apart, with
// WS_EX_NOACTIVATE on the window's root while it works (removed again on
// every way out when this job set it; a style the root had stays) and, for
// a XAML or Chromium window, the root disabled around each Invoke and given
// back the enabled state it had. Not attempted, with the window's style
// untouched, without an element or for an MSAA object; not attempted, with
// the style put back, when the element has no Invoke pattern.
RepeatedInvokeOutcome winui3_repeated_invoke_job(platform::Platform& platform, Winui3RepeatedInvokeRequest request);

}  // namespace zor::driver::platform_windows::uia
