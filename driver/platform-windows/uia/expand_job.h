#pragma once

// Opening an element through its UI Automation ExpandCollapse pattern, for
// the click's `action` "expand". Runs on the calling thread, which joins
// the multithreaded apartment (`ensure_com_mta`); the root of a XAML-family
// or Chromium widget window is disabled around `Expand` and gets back its
// earlier enabled state afterwards, also when `Expand` fails.

#include <cstdint>
#include <expected>
#include <string>

#include "platform/platform.h"

namespace zor::driver::platform_windows::uia {

struct ExpandRequest {
  platform::ElementRef element;
  bool cached = false;  // the element has a live object in the session's cache
  bool msaa = false;    // the element was found through MSAA
  std::uint64_t row = 0;
  platform::WindowId window;  // none: no root to disable
};

// Success, or one of: "element [{row}] is not in the UIA cache", "element
// [{row}] is not a UIA element", "ExpandCollapsePattern unavailable: {error}",
// "ExpandCollapse.Expand failed: {error}".
std::expected<void, std::string> uia_expand_element_job(platform::Platform& platform, const ExpandRequest& request);

}  // namespace zor::driver::platform_windows::uia
