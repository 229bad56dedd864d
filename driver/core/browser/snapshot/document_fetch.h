#pragma once

// The DOM document of one DevTools session, fetched within bounds. The
// whole pierced document is asked for first; when the browser or the
// connection cannot carry it (too deep or too large to serialise, send or
// decode) or the request runs into its time-out, a document of bounded
// depth is asked for instead, deepest first, and the nodes whose children
// were cut off are then filled in one at a time with "DOM.describeNode"
// within a short budget (2 s, 64 passes, 50,000 counted nodes a pass). The
// caller learns whether what it got is the whole document.
//
// Every walk of the reply is iterative: a document may nest as deep as the
// connection lets a message nest, and hydration makes it deeper.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "driver/core/browser/cdp/connection.h"
#include "driver/core/browser/refusal.h"

namespace zor::driver::core::browser {

inline constexpr std::chrono::seconds kDomCommandLimit{20};
inline constexpr std::chrono::seconds kDomHydrationBudget{2};
inline constexpr std::size_t kDomHydrationPasses = 64;
inline constexpr std::size_t kDomHydrationNodeLimit = 50000;
inline constexpr std::int64_t kDomDescribeDepth = 8;
// Tried in order after a time-out, and after a reply-limit failure.
inline constexpr std::int64_t kDomTimeoutDepths[] = {8, 4, 2, 1};
inline constexpr std::int64_t kDomReplyLimitDepths[] = {256, 128, 64, 32, 16, 8, 4, 2, 1};

struct DomDocumentFetch {
  // The "DOM.getDocument" result, with the document under "root"; after
  // hydration with the described nodes in place.
  Json reply;
  // Only the first, unbounded request gives a complete document.
  bool complete = false;
};

// Whether a failure text (ASCII case ignored) says the browser's or the
// connection's limits on depth, size, serialisation or decoding were hit.
bool is_cdp_reply_limit_error(std::string_view text);
// Whether a failure text (ASCII case ignored) is the command time-out of
// "DOM.getDocument".
bool is_dom_get_document_timeout(std::string_view text);

// Counts the nodes of `value` (objects with a "nodeType") in pre-order and
// appends, in that order, the backend node ids of those missing children.
// Past 50,000 nodes `overflow` is set and the walk stops.
void collect_unhydrated_node_ids(const Json& value, std::vector<std::int64_t>& ids, std::size_t& count,
                                 bool& overflow);

// Puts a copy of `described` in place of the first object (pre-order) whose
// "backendNodeId" is the integer `backend_node_id`; false when none is.
bool replace_described_node(Json& value, std::int64_t backend_node_id, const Json& described);

// The document of the page session `session_id`, or a
// route_unavailable refusal: "DOM.getDocument failed: …", "bounded
// DOM.getDocument fallback failed: …", "bounded DOM.getDocument fallback
// exhausted every accepted depth: …" or "DOM.describeNode hydration failed:
// …". Every command waits 20 s at most, and within the caller's stop and
// deadline; the hydration budget runs on the connection's clock.
std::expected<DomDocumentFetch, BrowserRefusal> fetch_dom_document_bounded(CdpConnection& connection,
                                                                           std::string_view session_id,
                                                                           const CdpCallWait& wait = {});

}  // namespace zor::driver::core::browser
