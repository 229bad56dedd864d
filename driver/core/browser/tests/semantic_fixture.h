#pragma once

// Small hand-built page models for the semantic model's tests.

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "driver/core/browser/semantic_types.h"

namespace zor::driver::core::browser::testing {

inline constexpr std::uint64_t kOrderFromPosition = std::numeric_limits<std::uint64_t>::max();

// A node in one expression: N("b1", "button").parent("w").name("Save").acts().
struct N {
  SemanticNode node;
  N(std::string id, std::string role) {
    node.node_id = std::move(id);
    node.role = std::move(role);
    node.document_order = kOrderFromPosition;
    node.visibility = NodeVisibility::in_viewport;
  }
  N& parent(std::string id) { return node.parent_id = std::move(id), *this; }
  N& children(std::initializer_list<const char*> ids) {
    for (const char* id : ids) node.child_ids.emplace_back(id);
    return *this;
  }
  N& name(std::string text) { return node.name = std::move(text), *this; }
  N& value(std::string text) { return node.value = std::move(text), *this; }
  N& backend(std::int64_t id) { return node.backend_node_id = id, *this; }
  N& acts(NodeActionKind kind = NodeActionKind::click) { return node.actions.push_back(kind), *this; }
  N& vis(NodeVisibility visibility) { return node.visibility = visibility, *this; }
  N& order(std::uint64_t order) { return node.document_order = order, *this; }
  N& frame(std::string key) { return node.frame_key = std::move(key), *this; }
  N& state(std::string key, Json value) { return node.states.insert_or_assign(std::move(key), std::move(value)), *this; }
  operator SemanticNode() const { return node; }  // NOLINT: the point of the builder
};

// A model of `nodes`; a node whose document order was left unset takes its
// position.
inline SemanticPageModel model_of(std::vector<SemanticNode> nodes, std::uint64_t css_hidden = 0) {
  SemanticPageModel model;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].document_order == kOrderFromPosition) nodes[i].document_order = i;
  }
  model.nodes = std::move(nodes);
  model.css_hidden = css_hidden;
  return model;
}

}  // namespace zor::driver::core::browser::testing
