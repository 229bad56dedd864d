#pragma once

// The "dom_refs_v1" page snapshot: the whole DOM of one bound tab (pierced
// through shadow roots and same-process frames) and the documents of its
// out-of-process frames, read with one full-depth "DOM.getDocument" each;
// every interactive element found gets a ref "p<snapshot>:<index>", at most
// 300 of them, and the snapshot replaces the tab's earlier one in the store.
//
// The walk over a DevTools DOM tree is pure and iterative: a page nested as
// deep as the reply reader allows cannot exhaust the stack.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "driver/core/browser/engine/connect.h"
#include "driver/core/browser/refusal.h"
#include "driver/core/browser/store.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::browser {

inline constexpr std::size_t kDomRefsLimit = 300;

// An element's attributes as (name, value) pairs in the browser's order.
using DomAttributes = std::vector<std::pair<std::string, std::string>>;

// The string items of a node's "attributes", two by two; a last name
// without a value is left out.
DomAttributes read_dom_attributes(const Json& node);

// The value of the first pair whose name equals `name` ignoring ASCII case.
std::optional<std::string> find_dom_attribute(const DomAttributes& attributes, std::string_view name);

// "name=value" for the first of aria-label, placeholder, name, id, type,
// value, href and role present (in that order, not the element's), joined
// by one space; empty when none is.
std::string build_dom_ref_label(const DomAttributes& attributes);

struct DomRefCandidate {
  // "nodeName" with A-Z lowered.
  std::string tag;
  std::optional<std::string> label;
  // The frame id handed to the walk for the element's document.
  std::optional<std::string> frame_id;
  std::int64_t backend_node_id = 0;
  // False inside any content document reached from the walk's root.
  bool top_document = true;

  bool operator==(const DomRefCandidate&) const = default;
};

// Appends the interactive elements under `node` in pre-order: an element,
// its children, its shadow roots (the browser's own "user-agent" ones
// skipped), then its content document. A single-choice dropdown is kept
// without what lies below it. Never fails.
void collect_interactive_dom_nodes(const Json& node, const std::optional<std::string>& frame_id, bool top_document,
                                   std::vector<DomRefCandidate>& out);

struct DomRefsSnapshot {
  // The tab document root's "documentURL", or empty.
  std::string url;
  // In snapshot order: the ref text and what it names.
  std::vector<std::pair<std::string, PageRefRecord>> refs;
  std::uint64_t number = 0;
  // More than 300 elements were found.
  bool truncated = false;
  // The tab offered no frame tree or no auto-attach.
  bool frames_not_inspected = false;
  // Out-of-process frame documents read.
  std::uint64_t frames_read = 0;
};

// Takes and records the snapshot of the tab (`session` is the store key).
// Nothing is recorded on a failure; a tab that left the store meanwhile
// gets its refs returned but not recorded.
std::expected<DomRefsSnapshot, BrowserRefusal> collect_dom_documents(BrowserEngine& engine,
                                                                     const tool::CallContext& context,
                                                                     std::string_view session,
                                                                     std::string_view target_id,
                                                                     std::string_view tab_id);

}  // namespace zor::driver::core::browser
