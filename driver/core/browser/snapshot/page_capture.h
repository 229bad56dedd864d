#pragma once

// What a page is made of, as the semantic page model reads it: the DOM
// walk's records, and the page nodes built from one accessibility tree
// joined to those records and to the layout by backend node id, with the
// interactive elements the tree leaves out, the occlusion marks and the
// text nodes that only repeat their parent's name dropped.
//
// Page data is hostile: every walk is iterative, ancestor links are
// followed with a visited set, ids the DOM does not have join to nothing,
// and nothing here fails.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json.h"
#include "driver/core/browser/snapshot/visibility.h"

namespace zor::driver::core::browser {

enum class NodeOriginKind : std::uint8_t { main_frame = 0, child_frame = 1, out_of_process_frame = 2 };

// Where the nodes of one accessibility reply come from; copied into each.
struct NodeOrigin {
  std::optional<std::string> target_id;
  std::optional<std::pair<std::string, std::string>> frame;  // frame id, loaderId
  NodeOriginKind kind = NodeOriginKind::main_frame;

  bool operator==(const NodeOrigin&) const = default;
};

// Why a node counts as interactive.
enum class InteractivityReason : std::uint8_t {
  role = 0,             // an interactive role
  contenteditable = 1,  // a contenteditable attribute not "false"
  onclick = 2,          // an onclick attribute
  tabindex = 3,         // a tabindex of 0 or more
  cursor = 4,           // computed cursor "pointer", pointer-events not "none"
  scrollable = 5,       // overflow auto or scroll with more content than room
};

struct PageNode {
  std::optional<std::int64_t> backend_node_id;
  // The accessibility nodeId, or "dom-<backend id>" for a node built from
  // the DOM alone.
  std::string node_id;
  std::vector<std::string> child_ids;
  std::string role;  // lower case
  std::vector<InteractivityReason> interactivity;
  std::optional<std::string> parent_id;
  std::optional<std::string> name;
  std::optional<std::string> value;
  std::optional<std::string> target_id;
  std::optional<std::pair<std::string, std::string>> frame;
  NodeOriginKind origin_kind = NodeOriginKind::main_frame;
  std::map<std::string, Json> properties;
  std::int64_t order_key = 0;
  NodeVisibility visibility = NodeVisibility::unknown;

  bool operator==(const PageNode&) const = default;
};

struct PageCapture {
  std::vector<PageNode> nodes;
  // Elements with the hidden mark whose parent has none.
  std::uint64_t hidden_roots = 0;
  std::uint64_t failed_frames = 0;
  std::uint64_t unrendered = 0;
  bool complete = false;
};

// The DOM walk's records by backend node id and its count of hidden roots.
struct DomRecords {
  std::unordered_map<std::int64_t, DomNodeRecord> records;
  std::uint64_t hidden_elements = 0;
};

// Where a walk starts: the mark and id of the node above it and the frame
// of its document.
struct DomWalkStart {
  bool parent_hidden = false;
  bool parent_hidden_subtree = false;
  std::optional<std::int64_t> parent_backend_node_id;
  std::optional<std::string> frame_id;
};

// Walks `root` and its descendants (children, then shadow roots, then the
// content document) in pre-order, numbering every node with `order` and
// storing a record for each node with a backend node id (a later node with
// the same id replaces the record). Never fails.
void walk_dom_nodes(const Json& root, const DomWalkStart& start, std::int64_t& order, DomRecords& store);

// Whether `ancestor` is above `node` along the records' parent links; a
// cycle or a link to a node without a record gives false.
bool is_dom_ancestor(const DomRecords& records, std::int64_t ancestor, std::int64_t node);

// Why the node is interactive; empty when it is not, and always empty when
// the property "disabled" is true.
std::vector<InteractivityReason> interactivity_reasons(std::string_view role, const DomNodeRecord* record,
                                                       const std::map<std::string, Json>* properties,
                                                       const LayoutSnapshotEntry* layout);

// The text of an accessibility value's "value": a string as it is,
// "true"/"false", a number in its JSON form; none otherwise.
std::optional<std::string> ax_value_text(const Json* value);

// The state properties of an accessibility node, in array order.
std::vector<std::pair<std::string, Json>> ax_state_properties(const Json& node);

// Invisible and special spaces to spaces, white space collapsed, at most
// 1000 characters; none when nothing is left.
std::optional<std::string> normalize_node_text(std::string_view text);
inline constexpr std::size_t kNodeTextMaxChars = 1000;

// False for a text node without a name or whose name equals its parent's.
bool keep_text_node(const std::unordered_map<std::string, std::string>& names, const PageNode& node);

// The page nodes of one "Accessibility.getFullAXTree" reply.
PageCapture build_accessibility_nodes(const Json& reply, const DomRecords& dom, const LayoutMap& layout,
                                      const ViewportRect& viewport, const NodeOrigin& origin);

// Marks `page_occluded` every in-viewport node whose box a positioned
// element painted above it covers whole (not an ancestor or descendant,
// pointer events not "none", not hidden by its styles). The exhaustive form
// compares each node with every layout entry; the other narrows the
// entries first through a grid of the covering boxes and gives the same
// marks.
void mark_occluded_nodes(std::vector<PageNode>& nodes, const DomRecords& dom, const LayoutMap& layout);
void mark_occluded_nodes_exhaustive(std::vector<PageNode>& nodes, const DomRecords& dom, const LayoutMap& layout);

// Appends `incoming` to `into`: order keys moved past the nodes already
// there, counters added, complete anded (or taken when `into` was empty).
void merge_frame_capture(PageCapture& into, PageCapture incoming);

}  // namespace zor::driver::core::browser
