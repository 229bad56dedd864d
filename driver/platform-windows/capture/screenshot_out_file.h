#pragma once

// The one way a screenshot tool writes its picture to a file the agent
// named (`screenshot_out_file`).
//
// The call's protected-resource confirmation has settled the output path
// before the tool runs: the canonical path (every link resolved, stored
// case) that the person or the policy approved, in `CallContext::
// confirmed_path`. The picture is written there and nowhere else: never at
// the text of the arguments, and not at all when the call carries no
// confirmed path (a call that nothing confirmed writes no file). Just
// before the write the path is canonicalised again; when a link swapped in
// since makes it lead elsewhere, nothing is written.
//
// The file is created or replaced whole (`platform::write_file_replacing`):
// a reader sees the old file or the new one.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "driver/core/tool/tool.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::capture {

inline constexpr std::string_view kScreenshotOutFileUnconfirmed = "screenshot_out_file needs a confirmed output path";
inline constexpr std::string_view kScreenshotOutFileMoved =
    "screenshot_out_file no longer resolves to the output path that was confirmed";

// Writes `png` at the call's confirmed path and answers that path. Fails
// with `kScreenshotOutFileUnconfirmed` when the call carries none (or an
// empty one), with `kScreenshotOutFileMoved` when the path no longer
// canonicalises to itself (a link on the way or at the name now leads
// elsewhere, or is broken), and with the system's text of the failing
// write ("Access is denied. (os error 5)"). Nothing is written on failure.
std::expected<std::string, std::string> write_screenshot_out_file(platform::Platform& platform,
                                                                  const core::tool::CallContext& context,
                                                                  std::span<const std::uint8_t> png);
// The same for work that runs apart from its call (a blocking step) and
// carries the call's confirmed path with it.
std::expected<std::string, std::string> write_screenshot_out_file(platform::Platform& platform,
                                                                  const std::optional<std::string>& confirmed_path,
                                                                  std::span<const std::uint8_t> png);

}  // namespace zor::driver::platform_windows::capture
