#pragma once

// The results of get_browser_state's snapshot mode: a "dom_refs_v1"
// snapshot, a "semantic_v2" page, and a screenshot alone, each as its text
// item and its structured content with the keys in their published order.
// A screenshot taken after a snapshot is added to the snapshot's result by
// `serialize_browser_screenshot_result`. Nothing here talks to a browser or
// writes the store.

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/browser/semantic.h"
#include "driver/core/browser/snapshot/dom_refs.h"

namespace zor::driver::core::browser {

// The hint a semantic page of an unrendered background tab carries.
inline constexpr std::string_view kNotRenderedHint =
    "Chrome has not rendered this background tab, so this tree is partial. Bring the tab to the front in the "
    "browser, then re-run get_browser_state; observation never activates tabs.";

// {"status": "unsupported", "frames": 0} when the frames were not
// inspected, else {"status": "attached", "frames": <read>}.
Json oopif_status_json(bool frames_not_inspected, std::uint64_t frames_read);

contract::ToolResult dom_refs_snapshot_result(std::string_view target_id, std::string_view tab_id,
                                              const DomRefsSnapshot& snapshot);

// One object per ref: ref, role, name, value, states (by name), actions,
// frame, visibility.
Json semantic_refs_json(const std::vector<SemanticRef>& refs);

contract::ToolResult semantic_snapshot_result(std::string_view target_id, std::string_view tab_id,
                                              const SemanticRefPage& page, bool frames_not_inspected,
                                              std::uint64_t frames_read);

// Before the screenshot is added: "screenshot of <tab> (no snapshot taken;
// existing refs unchanged)" with {"status", "mode": "screenshot",
// "target_id", "tab_id"}.
contract::ToolResult screenshot_alone_result(std::string_view target_id, std::string_view tab_id);

}  // namespace zor::driver::core::browser
