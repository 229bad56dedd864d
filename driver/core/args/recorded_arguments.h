#pragma once

// The copy of a call's arguments that a trajectory recording keeps with the
// call's turn. It must not carry what a page dialog asks for, clipboard
// contents and local paths, the approval flag a host adds to a download, a
// transport session identifier, or the list of files handed to a web page;
// those members are blanked with "[redacted]" or removed, per tool. The
// pipeline makes the copy after the protected-resource confirmation has
// rewritten the reviewed arguments.

#include <string_view>

#include "common/json.h"

namespace zor::driver::core::args {

inline constexpr std::string_view kRedactedMarker = "[redacted]";

// A deep copy of `arguments`; when it is an object and `tool_name` (compared
// exactly) is one of
//   browser_dialog          `prompt_text` (any value) becomes the marker;
//   browser_prepare         `_transport_session_id` is removed;
//   clipboard_write         `text`, `image_path`, `file_path` become the marker;
//   browser_download        `_zor_browser_download_mcp_host_approved` is
//                           removed, then `destination_root` becomes the marker;
//   browser_set_input_files `files`, when an array, becomes {"count": n};
// the copy is changed so. A replaced value keeps its place; a removed
// member's place is taken by the object's last member. Never fails.
Json redact_recorded_arguments(std::string_view tool_name, const Json& arguments);

}  // namespace zor::driver::core::args
