#pragma once

// The "semantic_v2" page snapshot of one bound tab: either a fresh capture
// (the bounded document, the frame tree, layout and accessibility of the
// main frame and of every out-of-process frame, the rendered check), ranked
// and rendered as one budgeted page and recorded as the tab's one snapshot;
// or the next page of an earlier snapshot, ranked again from what the store
// kept once the tab's top-level document is re-proven the same (frame id and
// loader id, never the URL).
//
// The capture's nodes become the semantic model's nodes here, with the
// actions each one declares (see `declared_node_actions`). A hydrated
// document may nest deeper than any message; it is moved, never copied,
// compared or serialised whole.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "driver/core/browser/engine/connect.h"
#include "driver/core/browser/engine/frames.h"
#include "driver/core/browser/refusal.h"
#include "driver/core/browser/semantic.h"
#include "driver/core/browser/snapshot/page_capture.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::browser {

// How long the rendered check waits for the page's visibility answer.
inline constexpr std::chrono::milliseconds kRenderedCheckLimit{500};

// The main frame id and its loader id, from a frame tree.
using DocumentIdentity = std::pair<std::string, std::string>;
std::optional<DocumentIdentity> document_identity_from_frame_tree(const LiveFrameTree& tree);
// Whether `tree` still maps the recorded main frame id to the recorded
// loader id; an empty tree never confirms.
bool document_identity_matches(const DocumentIdentity& identity, const LiveFrameTree& tree);

// Elements by document: the out-of-process frame's target id (none for the
// tab's own target) and the element's backend node id.
using DomElementKeys = std::set<std::pair<std::optional<std::string>, std::int64_t>>;
// What the accessibility tree does not say about an element: whether it is
// a file input, and whether it is read-only (a "readonly" attribute, or
// aria-readonly "true").
struct DomActionFacts {
  DomElementKeys file_inputs;
  DomElementKeys read_only;
};
// Adds the file inputs and read-only elements of a "DOM.getDocument" reply
// (iteratively).
void collect_dom_action_facts(const Json& reply, const std::optional<std::string>& oopif_target_id,
                              DomActionFacts& out);

// The actions a node declares, in action order: click and pointer for every
// interactive node; type for an editable textbox, searchbox or combobox that
// is not read-only and for a contenteditable element; upload for a file
// input; scroll for a scroll container.
std::vector<NodeActionKind> declared_node_actions(const PageNode& node, bool file_input, bool read_only = false);

// The capture as the semantic model reads it. The frame key is none for the
// main document, the frame id for an in-process frame and the target id for
// an out-of-process one.
SemanticPageModel semantic_model_from_capture(PageCapture capture, const DomActionFacts& facts);

struct SemanticSnapshotRequest {
  std::optional<std::string> scope_ref;
  std::optional<std::string> query;
  std::optional<std::string> continuation;
};

struct SemanticSnapshot {
  SemanticRefPage page;
  // None when the out-of-process frames were not inspected.
  std::optional<std::uint64_t> frames_merged;
};

std::expected<SemanticSnapshot, BrowserRefusal> collect_semantic_page_snapshot(
    BrowserEngine& engine, const tool::CallContext& context, std::string_view session, std::string_view target_id,
    std::string_view tab_id, const SemanticSnapshotRequest& request);

// The fixed refusal texts.
inline constexpr std::string_view kContinuationCombined =
    "continuation cannot be combined with a new scope_ref or query";
inline constexpr std::string_view kContinuationNoFrameTree =
    "the browser no longer reports its frame tree, so the semantic continuation's document identity cannot be "
    "re-proven";
inline constexpr std::string_view kContinuationNavigated =
    "the page navigated since this semantic continuation was minted; re-run get_browser_state to start a fresh "
    "snapshot";
inline constexpr std::string_view kContinuationNoState = "the continuation no longer has semantic snapshot state";

}  // namespace zor::driver::core::browser
