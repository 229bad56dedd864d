#pragma once

// Where a page ref's element is in the tab's viewport, and the proof, with
// the browser's own hit test (and a page script for shadow trees), that a
// trusted press at a point reaches that element and nothing painted over
// it. Every value is in CSS pixels; nothing in the page changes but its
// scroll position.
//
// The hit script runs in the page's main world, so a hostile page can
// answer "hit" for its own elements; that only lets it receive a click
// meant for itself.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/core/browser/input/pointer_args.h"
#include "driver/core/browser/input/tab_session.h"
#include "driver/core/browser/refusal.h"
#include "driver/core/browser/store.h"

namespace zor::driver::core::browser {

enum class HitTestVerdict : std::uint8_t { outside_viewport, covered, hit };

// The hit script: walks up from the hit node (through shadow roots to their
// hosts) and answers whether it reaches `this`, the ref's element.
inline constexpr std::string_view kRefHitScript =
    "function(node) { /* zor_trusted_ref_hit */ while (node) { if (node === this) return true; const root = "
    "node.getRootNode ? node.getRootNode() : null; node = node.parentNode || (root && root.host) || null; } return "
    "false; }";

// The six values of one Page.getLayoutMetrics result.
struct LayoutMetrics {
  double offset_x = 0;  // cssVisualViewport.offsetX, 0 when unusable
  double offset_y = 0;
  double width = 0;     // cssVisualViewport.clientWidth, > 0
  double height = 0;
  double page_x = 0;    // cssLayoutViewport.pageX
  double page_y = 0;
};
// None when the viewport is not usable (a size missing, not finite or not
// above 0, a page offset missing or not finite).
std::optional<LayoutMetrics> read_layout_metrics(const Json& result);

// A semantic ref must declare what the gesture does: pointer, or for a
// scroll pointer or scroll; "semantic ref <ref> does not declare the
// <pointer | scroll or pointer> action". Other refs pass.
std::expected<void, BrowserRefusal> check_pointer_ref_capability(const PageRefRecord& record, std::string_view ref,
                                                                 BrowserPointerAction action);

// Re-proves a ref's frame against the live page and answers the session to
// address its element through (the frame re-proof of the binding code);
// its refusal is passed on unchanged.
using RefFrameCheck = std::function<std::expected<std::string, BrowserRefusal>(const PageRefRecord& record)>;

// A pointer ref ready for input: its record, its text, and the session the
// frame check answered.
struct ResolvedPointerRef {
  PageRefRecord record;
  std::string ref;
  std::string session_id;
};

// The ref's record from the store, its capability checked, its frame
// re-proven, in that order; the first refusal is the answer.
std::expected<ResolvedPointerRef, BrowserRefusal> resolve_pointer_ref(const BrowserStore& store,
                                                                      std::string_view session,
                                                                      std::string_view target_id,
                                                                      std::string_view tab_id, std::string_view ref,
                                                                      BrowserPointerAction action,
                                                                      const RefFrameCheck& frame_check);

// The live object of backend node `node`.
std::expected<std::string, BrowserRefusal> resolve_ref_object(TabCommands& tab, std::int64_t node);
// The same, never failing: none for a failed command or no object id.
std::optional<std::string> resolve_backend_node_object_id(TabCommands& tab, std::int64_t node);

// The centre of the node's content box (not rounded).
std::expected<ViewportPoint, BrowserRefusal> get_ref_box_model(TabCommands& tab, std::int64_t node);
// Scrolls the node into view (the command's outcome is ignored), then
// `get_ref_box_model`.
std::expected<ViewportPoint, BrowserRefusal> scroll_ref_into_view(TabCommands& tab, std::int64_t node);
// Scrolls the node into view, then `locate_trusted_ref_point`.
std::expected<ViewportPoint, BrowserRefusal> cdp_scroll_into_view(TabCommands& tab, std::int64_t node);
// The box centre floored to whole CSS pixels, proven to hit the node.
std::expected<ViewportPoint, BrowserRefusal> locate_trusted_ref_point(TabCommands& tab, std::int64_t node);
// Proves that `point`, unchanged, hits the node.
std::expected<void, BrowserRefusal> prove_trusted_click_point(TabCommands& tab, std::int64_t node,
                                                              ViewportPoint point);
// Whether a press at `point` reaches the node; fails only when the layout
// metrics cannot be read.
std::expected<HitTestVerdict, BrowserRefusal> hit_test_ref_point(TabCommands& tab, std::int64_t node,
                                                                 ViewportPoint point);

}  // namespace zor::driver::core::browser
