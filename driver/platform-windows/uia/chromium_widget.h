#pragma once

// Whether an element a background key press names lies inside an embedded
// browser surface (a Chromium or CEF widget window inside the target): such
// a surface takes keys only where a click put its focus, so the key press
// clicks the element first.

#include "platform/platform.h"

namespace zor::driver::platform_windows::uia {

inline constexpr int kChromiumWidgetWalkLimit = 64;

// The element's native window (its current NativeWindowHandle), else the
// native window of its nearest raw-view ancestor that has one (at most 64
// parents); from there at most 64 windows up the GA_PARENT chain: true at
// the first Chromium or CEF widget window, false on reaching `target`, a
// null parent or the limit. An MSAA element, a null element and any failed
// read answer false. Blocks; runs on a worker thread.
bool element_in_chromium_widget_job(platform::Platform& platform, const platform::ElementRef& element, bool from_msaa,
                                    platform::WindowId target);

}  // namespace zor::driver::platform_windows::uia
