#pragma once

// STAND-IN for the click tools' blocking jobs of the pointer tools' shared
// module, which that module replaces: the WinUI 3 window test, the
// repeated invoke of an element of such a window, the element's own
// off-screen report and the scroll into view. Each runs on the calling
// thread (the click runs them as blocking steps).
//
// The stand-in leaves to its replacement: disabling XAML and Chromium root
// windows around an invoke, and the scroll itself (this seam has no
// ScrollItem pattern yet), so `scroll_element_into_view` answers no point.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace zor::driver::platform_windows::tools {

inline constexpr std::string_view kWinUi3WindowClass = "WinUIDesktopWin32WindowClass";

// Whether the window's class name is exactly "WinUIDesktopWin32WindowClass".
bool winui3_window_class_job(platform::Platform& platform, platform::WindowId window);

struct RepeatedInvokeOutcome {
  bool attempted = false;
  // "UIA Invoke #{i}: {error}" when the i-th invoke (from 0) failed.
  std::optional<std::string> error;
};

// Invokes the UI Automation element max(count, 2) times, 40 ms apart on the
// desktop's clock, with WS_EX_NOACTIVATE on the window's root while it
// works (removed again when it set it). Not attempted without an element,
// for an MSAA element or without an Invoke pattern.
RepeatedInvokeOutcome winui3_repeated_invoke_job(platform::Platform& platform, const platform::ElementRef& element,
                                                 bool is_msaa, platform::WindowId window, std::uint64_t count);

// The element's CurrentIsOffscreen; none without an element or when the
// read fails.
std::optional<bool> element_is_offscreen(const platform::ElementRef& element);

// The element's click point after scrolling it into view, in screen pixels;
// none when it cannot be scrolled (always, for now).
std::optional<platform::Point> scroll_element_into_view(platform::Platform& platform, platform::WindowId window,
                                                        const platform::ElementRef& element);

}  // namespace zor::driver::platform_windows::tools
