#pragma once

// The body of browser_set_input_files: explicit local files assigned to an
// exact live <input type=file> of a bound tab with "DOM.setFileInputFiles",
// never through a file picker.
//
// Every path is checked on the desktop's volume before anything else that
// can wait: 1 to 32 entries, in order, the first failure ending the call;
// each absolute, existing, neither a folder nor a link itself (links on the
// way are followed), canonical, and on a drive backed by a host folder, the
// only files the browser (a program of this host) can open. The browser is
// handed the host paths of the canonical paths, repeats kept. Then the
// explicit session, the tab's gate (held to the end), the binding, the ref
// (a semantic ref must declare "upload"), the ref's frame, and the live
// node, which must be an INPUT whose type is "file" in any letter case. No
// text or result names a path.

#include <string_view>

#include "common/json.h"
#include "driver/core/browser/engine/connect.h"
#include "driver/core/browser/outcome.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::browser {

inline constexpr std::string_view kUploadPathUnreachableText = "an upload path is not on a drive the browser can reach";

BrowserBodyOutcome run_browser_set_input_files(BrowserEngine& engine, const tool::CallContext& context, Json arguments);

}  // namespace zor::driver::core::browser
