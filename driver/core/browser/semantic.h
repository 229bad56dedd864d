#pragma once

// The semantic page model: turns one captured page (`SemanticPageModel`), an
// offset, an optional query and an optional resolved scope into one ranked
// page of at most 300 nodes with an indented text outline and counts of what
// was left out; and turns that page into refs "p<snapshot>:<index>".
//
// The focused element and dialogs rank first, then visible controls, near
// content, nodes without layout or of unknown visibility, and offscreen
// content; CSS-hidden and occluded nodes are dropped before the page is cut.
// Nothing is kept between calls: a continuation is the same call over the
// same model with the offset the previous page reported, and pages are
// stable because the rank order is a stable sort over the model order.
//
// Page text is hostile: every walk (scope subtree, ancestors, depth) is
// iterative with a visited set, so cycles and chains of any depth end; query
// matching is linear in the text it reads; outline indentation stops growing
// at `kOutlineMaxIndentDepth` levels, so a deep chain cannot make the outline
// quadratic in the page's size.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "driver/core/browser/semantic_types.h"
#include "driver/core/browser/store.h"

namespace zor::driver::core::browser {

// Nodes on one page.
inline constexpr std::uint64_t kSemanticNodeBudget = 300;
// Outline lines deeper than this are indented as at this depth.
inline constexpr std::size_t kOutlineMaxIndentDepth = 256;

// A node's key: its accessibility id in its document. Two absent frame keys
// are equal.
struct NodeKey {
  std::string node_id;
  std::optional<std::string> frame_key;
  bool operator==(const NodeKey&) const = default;
};
struct NodeKeyHash {
  std::size_t operator()(const NodeKey& key) const;
};
using NodeKeySet = std::unordered_set<NodeKey, NodeKeyHash>;

struct SemanticSnapshotPage {
  // `next_offset` < `total_nodes`.
  bool has_more = false;
  // The rank position after this page's last node.
  std::uint64_t next_offset = 0;
  std::string outline;
  // Copies of this page's nodes in rank order (web areas included); the ref
  // step numbers refs by position here.
  std::vector<SemanticNode> nodes;
  std::uint64_t selected_nodes = 0;
  // Ranked candidates after scope, query and exclusion.
  std::uint64_t total_nodes = 0;
  // The census of the whole model; `css_hidden` is the larger of the
  // model's own count and the nodes counted.
  std::uint64_t css_hidden = 0;
  std::uint64_t offscreen = 0;
  std::uint64_t page_occluded = 0;
  std::uint64_t no_layout = 0;
  std::uint64_t unknown = 0;
  // Ranked candidates beyond this page.
  std::uint64_t budget = 0;
  std::uint64_t unprovable_frame = 0;
  std::uint64_t not_rendered = 0;
};

// One page of `model` from rank position `offset`. Never fails.
SemanticSnapshotPage build_semantic_model(const SemanticPageModel& model, std::uint64_t offset,
                                          const std::optional<std::string>& query,
                                          const std::optional<SemanticScope>& scope);

// The name of the first node whose role is "webarea" or "rootwebarea";
// absent when that node has no name or there is none.
std::optional<std::string> find_root_web_area(const SemanticPageModel& model);

// True without a scope; otherwise whether the node's key is in `scope_set`.
bool semantic_node_in_scope(const std::optional<SemanticScope>& scope, const NodeKeySet& scope_set,
                            const SemanticNode& node);

// Trimmed of Unicode white space at both ends, A-Z lowered to a-z.
std::string normalize_semantic_query(std::string_view query);

// Whether the normalised query occurs in the ASCII-lowered role, name or
// value.
bool semantic_node_matches_query(const SemanticNode& node, std::string_view normalized_query);

// 0 for an empty normalised query; the largest value when the substring test
// passes; otherwise how many of the query's tokens (maximal runs of letters
// and numbers, repeats counted again) occur in the lowered role, name or
// value.
std::uint64_t semantic_query_score(const SemanticNode& node, std::string_view query);

struct SemanticRankKey {
  std::uint64_t score = 0;
  std::uint8_t priority = 0;
  std::uint64_t document_order = 0;
  bool operator==(const SemanticRankKey&) const = default;
};
// Score descending, then priority and document order ascending.
SemanticRankKey semantic_rank_key(const SemanticNode& node, const std::optional<std::string>& query);

// `text` as the outline writes a name: in quotation marks, with the
// quotation mark and backslash escaped, U+0000 to U+001F as \b, \t, \n, \f,
// \r or \u00xx (lower-case hex), every other byte unchanged.
std::string outline_json_string(std::string_view text);

// One published ref: its text and the node it names.
struct SemanticRef {
  std::string ref;
  SemanticNode node;
};

struct SemanticRefPage {
  std::optional<std::uint64_t> carried;
  std::string url;
  std::string title;
  std::string outline;
  // Refs of nodes that declare actions, then of content-only nodes, each in
  // page order.
  std::vector<SemanticRef> refs;
  std::vector<SemanticRef> content_refs;
  // "bc-" and a new version-4 UUID, exactly when the page has more.
  std::optional<std::string> continuation;
  std::string scope;
  std::uint64_t snapshot_number = 0;
  std::uint64_t selected_nodes = 0;
  std::uint64_t total_nodes = 0;
  std::uint64_t css_hidden = 0;
  std::uint64_t offscreen = 0;
  std::uint64_t page_occluded = 0;
  std::uint64_t no_layout = 0;
  std::uint64_t unknown = 0;
  std::uint64_t budget = 0;
  std::uint64_t unprovable_frame = 0;
  std::uint64_t not_rendered = 0;
  // The complete flag and not `has_more`.
  bool complete = false;
  // What the store keeps per ref index.
  std::unordered_map<std::uint32_t, PageRefRecord> ref_map;
};

// Mints a ref for every page node with a backend id: index `first_index` +
// its position in the page (nodes without one count too), saturating at
// 4294967295.
SemanticRefPage mint_semantic_refs(std::uint64_t snapshot_number, std::string url, std::string title,
                                   SemanticSnapshotPage page, bool complete, std::string scope_label,
                                   std::optional<std::uint64_t> carried, std::uint32_t first_index);

}  // namespace zor::driver::core::browser
