#pragma once

// The wait that decides a page has stopped changing: a change tracker
// (a MutationObserver kept in the document) and a probe read ten times a
// second, with the network quiet from the page events. Never fails.

#include <chrono>
#include <functional>
#include <string_view>

#include "infra/page/cdp.h"

namespace zor::infra::page {

// Installs the tracker (once per document) and marks now as the last change.
inline constexpr std::string_view kChangeTrackerScript =
    "(() => { window.__vornChanged = performance.now(); if (!window.__vornSeen) { const seen = new "
    "MutationObserver(() => { window.__vornChanged = performance.now(); }); window.__vornSeen = seen; "
    "seen.observe(document, { subtree: true, childList: true, characterData: true }); } return true; })()";

// The milliseconds since the last change once the document is complete,
// -1 while it loads.
inline constexpr std::string_view kSettleProbe =
    "(document.readyState === 'complete' ? performance.now() - (window.__vornChanged ?? 0) : -1)";

inline constexpr auto kSettlePoll = std::chrono::milliseconds(100);
inline constexpr auto kQuietTime = std::chrono::milliseconds(500);
inline constexpr auto kTrackerLimit = std::chrono::seconds(5);
inline constexpr auto kProbeLimit = std::chrono::seconds(3);
inline constexpr auto kNewDocumentLoad = std::chrono::seconds(20);

// Takes messages until `done()` holds, `limit` passes, the wait ends or the
// connection closes; false only when the connection closed.
bool take_messages(CdpSession& session, std::chrono::nanoseconds limit, const PageWait& wait,
                   const std::function<bool()>& done);

// Returns once the document has been quiet for 500 ms (complete) and the
// network for 500 ms (nothing in flight), or when `limit` has passed (tested
// at the top of each round), or the browser closed. A probe that fails
// otherwise (a new document) waits for the new load within the time left
// (at most 20 s) and tracks the new document.
//
// `ends_action`: nothing follows in the action but the tab layer's read of
// the session's `trailing_read`; a probe that can end the settle (the
// previous one read within kTrailMargin of the quiet time, allowing for the
// poll, and the network has been quiet about as long) takes that read
// along, and when it did end the settle the read's answer is kept there.
void settle_page(CdpSession& session, std::chrono::nanoseconds limit, const PageWait& wait, bool ends_action = false);

// How near the quiet times a probe must look to take the trailing read along.
inline constexpr auto kTrailMargin = std::chrono::milliseconds(20);

}  // namespace zor::infra::page
