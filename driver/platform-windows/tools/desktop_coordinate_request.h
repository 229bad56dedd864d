#pragma once

// The one test of the pointer tools (click, scroll) for a call that names a
// point of the whole desktop rather than of a window.

#include "common/json.h"

namespace zor::driver::platform_windows::tools {

// The arguments are an object whose `scope` is exactly "desktop" (the case
// counts), whose `pid` and `window_id` are each absent or null, and whose
// `x` and `y` are both numbers.
bool is_desktop_coordinate_request(const Json& arguments);

}  // namespace zor::driver::platform_windows::tools
