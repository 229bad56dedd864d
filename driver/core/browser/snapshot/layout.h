#pragma once

// The layout snapshot of one page target: the rendered layout of every
// element (boxes, paint order and nine computed styles) and the visual
// viewport, asked for together, then the accessibility tree of every frame
// of the target one frame at a time, joined into one `PageCapture`. Nothing
// here changes the page or is kept between calls.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/core/browser/cdp/connection.h"
#include "driver/core/browser/engine/frames.h"
#include "driver/core/browser/snapshot/page_capture.h"
#include "driver/core/browser/snapshot/visibility.h"

namespace zor::driver::core::browser {

// The computed styles asked for, in the order the reply's "styles" rows
// name them.
inline constexpr std::array<std::string_view, 9> kLayoutComputedStyles = {
    "display", "visibility", "opacity", "pointer-events", "cursor", "position", "z-index", "overflow-x", "overflow-y"};

// {"computedStyles": [...], "includePaintOrder": true, "includeDOMRects": true}.
Json layout_snapshot_params();

// The layout map of a "DOMSnapshot.captureSnapshot" reply; rows that name
// no usable backend node id are left out, a later row for the same id
// replaces an earlier one, and a malformed reply gives an empty map.
LayoutMap parse_layout_snapshot(const Json& reply);

// The visual viewport of a "Page.getLayoutMetrics" reply; unknown without
// numbers for both its width and its height.
ViewportRect parse_visual_viewport(const Json& metrics);

// The capture of one target through `session_id`: the document is the
// "DOM.getDocument" result of the same target, `frame_tree` its frames
// (none: one accessibility request without parameters), `oopif_target_id`
// given only for an out-of-process frame's target. The document's frame is
// its root's "frameId", else the frame tree's main frame. Fails with "semantic
// layout collection failed: …" when either layout command fails (the first
// failure ends the wait for the other) and "Accessibility.getFullAXTree
// failed: …"; every command waits 20 s at most, and within the caller's
// stop and deadline.
std::expected<PageCapture, std::string> capture_dom_layout_snapshot(CdpConnection& connection,
                                                                   std::string_view session_id, const Json& document,
                                                                   const std::optional<LiveFrameTree>& frame_tree,
                                                                   const std::optional<std::string>& oopif_target_id,
                                                                   const CdpCallWait& wait = {});

}  // namespace zor::driver::core::browser
