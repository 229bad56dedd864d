#pragma once

// Where a page element is relative to what the person sees: the layout and
// viewport records the layout snapshot fills, the DOM walk's record of one
// node (its parent, name, frame, attributes, document order and hidden
// marks), and the classification of one node into a `NodeVisibility`.
// `page_occluded` is never given here: the occlusion pass of the page
// capture sets it afterwards.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/json.h"
#include "driver/core/browser/semantic_types.h"

namespace zor::driver::core::browser {

// CSS pixels, as the browser reports them.
struct LayoutRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const LayoutRect&) const = default;
};

// The rendered layout of one element.
struct LayoutSnapshotEntry {
  std::optional<LayoutRect> bounds;
  std::optional<LayoutRect> client_rect;
  std::optional<LayoutRect> scroll_rect;
  // Higher is painted later, on top.
  std::optional<std::int64_t> paint_order;
  // The computed styles that were asked for, by name.
  std::unordered_map<std::string, std::string> styles;

  bool operator==(const LayoutSnapshotEntry&) const = default;
};

// Layout entries by backend node id.
using LayoutMap = std::unordered_map<std::int64_t, LayoutSnapshotEntry>;

// The visual viewport, in the coordinates of the layout boxes.
struct ViewportRect {
  bool known = false;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// How far around the viewport a box still counts as near it.
inline constexpr double kNearViewportMargin = 1000;

// One node of the DOM walk.
struct DomNodeRecord {
  std::optional<std::int64_t> parent_backend_node_id;
  // ASCII-lowered "nodeName" ("#text" and "#document" for those nodes).
  std::string node_name;
  // The frame of the node's document.
  std::optional<std::string> frame_id;
  // ASCII-lowered names; the first of two equal names is kept.
  std::map<std::string, std::string> attributes;
  std::int64_t order_index = 0;
  // The node or an ancestor is hidden by the `hidden` attribute,
  // aria-hidden "true" or its inline style.
  bool hidden = false;
  // An inline style of the node or of an ancestor hides the whole subtree.
  bool hidden_subtree = false;

  bool operator==(const DomNodeRecord&) const = default;
};

// An element, not a text, comment or document node.
bool dom_record_is_element(const DomNodeRecord& record);

// The rect of an array whose first four elements are numbers (later ones
// ignored); none otherwise.
std::optional<LayoutRect> parse_layout_rect(const Json& value);

// Whether one computed style hides the element: "display" "none",
// "visibility" "hidden", or "opacity" reading as a number not above 0. The
// name is trimmed and compared ignoring ASCII case; the value trimmed, with
// "!important" removed, compared ignoring ASCII case.
bool style_hides_element(std::string_view name, std::string_view value);

// The node's state from its marks, its layout and the viewport (first match
// wins; never `page_occluded`). Reads only its inputs.
NodeVisibility classify_node_visibility(const DomNodeRecord* record, const LayoutSnapshotEntry* layout,
                                        const ViewportRect& viewport);

}  // namespace zor::driver::core::browser
