#pragma once

// STAND-IN for two element jobs of the pointer tools' shared module, which
// that module replaces (issue 102: the scroll into view): the element's own
// off-screen report and the scroll into view. Each runs on the calling
// thread (the click runs them as blocking steps).
//
// This seam has no ScrollItem pattern yet, so `scroll_element_into_view`
// answers no point, and the checks that need it refuse the element as not
// visible instead of scrolling.

#include <optional>

#include "platform/platform.h"

namespace zor::driver::platform_windows::tools {

// The element's CurrentIsOffscreen; none without an element or when the
// read fails.
std::optional<bool> element_is_offscreen(const platform::ElementRef& element);

// The element's click point after scrolling it into view, in screen pixels;
// none when it cannot be scrolled (always, for now).
std::optional<platform::Point> scroll_element_into_view(platform::Platform& platform, platform::WindowId window,
                                                        const platform::ElementRef& element);

}  // namespace zor::driver::platform_windows::tools
