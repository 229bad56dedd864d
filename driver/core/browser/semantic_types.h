#pragma once

// The semantic page data that the browser store keeps with a snapshot and
// that the semantic model reads: one page's nodes as the capture produced
// them, a resolved scope, and what a continuation token remembers.
// Plain values, copied out of the store; the algorithms live in
// driver/core/browser/semantic.h.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace zor::driver::core::browser {

// Published under "visibility" by these names.
enum class NodeVisibility : std::uint8_t {
  in_viewport,
  near_viewport,
  offscreen,
  css_hidden,
  no_layout,
  page_occluded,
  unknown,
};
std::string_view node_visibility_name(NodeVisibility visibility);

// Published under "actions" by these names; an empty list marks a
// content-only node.
enum class NodeActionKind : std::uint8_t { click, type, upload, pointer, scroll };
std::string_view node_action_name(NodeActionKind kind);

// Published under "frame" by these names.
enum class FrameKind : std::uint8_t { main, iframe, oopif };
std::string_view frame_kind_name(FrameKind kind);

struct SemanticNode {
  // The DOM identity; only nodes with one get a ref or can be a scope root.
  std::optional<std::int64_t> backend_node_id;
  // The accessibility id: with `frame_key` the node's key.
  std::string node_id;
  std::vector<std::string> child_ids;
  // Lower case, as the producer stores it.
  std::string role;
  std::vector<NodeActionKind> actions;
  std::optional<std::string> parent_id;
  std::optional<std::string> name;
  std::optional<std::string> value;
  // Absent for the main document; every other document of the tab has its
  // own. Parent and child links never cross from one value to another.
  std::optional<std::string> frame_key;
  std::optional<std::pair<std::string, std::string>> frame_identity;
  FrameKind frame_kind = FrameKind::main;
  // Accessibility properties by name, in byte order of the names.
  std::map<std::string, Json> states;
  std::uint64_t document_order = 0;
  NodeVisibility visibility = NodeVisibility::unknown;

  bool operator==(const SemanticNode&) const = default;
};

// One page as the capture hands it over: the nodes in the producer's order
// (the order ties keep), then the producer's own counts.
struct SemanticPageModel {
  std::vector<SemanticNode> nodes;
  std::uint64_t css_hidden = 0;
  std::uint64_t unprovable_frame = 0;
  std::uint64_t not_rendered = 0;
  // Whether the capture read the whole page; a continuation page reports it.
  bool complete = false;

  bool operator==(const SemanticPageModel&) const = default;
};

// A resolved scope ref: the subtree of the node with this backend id in
// this document.
struct SemanticScope {
  std::optional<std::string> frame_key;
  std::int64_t backend_node_id = 0;

  bool operator==(const SemanticScope&) const = default;
};

// What a continuation token keeps: the query and scope of the call that
// started the snapshot (the query untrimmed), where the next page starts,
// and the snapshot's out-of-process-frame attachment state, handed back to
// the ref step for the continuation page.
struct SemanticContinuationRecord {
  std::optional<std::string> query;
  std::optional<SemanticScope> scope;
  std::uint64_t offset = 0;
  std::uint64_t frame_state = 0;
  std::uint8_t frame_state_flag = 0;

  bool operator==(const SemanticContinuationRecord&) const = default;
};

}  // namespace zor::driver::core::browser
