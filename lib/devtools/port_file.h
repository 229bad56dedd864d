#pragma once

// The DevTools endpoint a Chromium-family browser announces in the
// "DevToolsActivePort" file of its user-data folder.
//
// Any local process could write such a file and point the agent (and the
// vault values it types) at a listener of its own, so the file is trusted
// only when it and its folder belong to this process's user and neither is
// writable by the group or by others, and neither is a symbolic link.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zor::devtools {

inline constexpr std::string_view kPortFileName = "DevToolsActivePort";

// The file's text as an endpoint: line 1 a port (digits, an optional "+",
// at most 65535), line 2 a path beginning with "/"; the answer is
// "ws://127.0.0.1:<port><path>". Nothing for any other text.
std::optional<std::string> parse_port_file(std::string_view text);

// The endpoint of the port file in `folder`, or nothing when the file is
// missing, unreadable, larger than a port file can be, not UTF-8, not a
// port file, or not trusted (see above).
std::optional<std::string> read_devtools_endpoint(const std::filesystem::path& folder);

}  // namespace zor::devtools
