#pragma once

// STAND-IN for the ExpandCollapse expansion of the accessibility actions
// module, which that module replaces (issue 102: the expand job). Until it
// is built the expansion always answers that the pattern is unavailable, so
// no element is expanded here.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace zor::driver::platform_windows::tools {

inline constexpr std::string_view kExpandCollapseUnavailable = "ExpandCollapsePattern unavailable";

// Answers `kExpandCollapseUnavailable` as its error.
std::expected<void, std::string> expand_element_job(platform::Platform& platform, const platform::ElementRef& element,
                                                    platform::WindowId window, std::uint32_t pid);

}  // namespace zor::driver::platform_windows::tools
