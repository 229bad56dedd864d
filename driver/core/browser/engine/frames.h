#pragma once

// Proving what a page ref points at before a tool acts on it: whether the
// page is visible, the live frame tree of a page session (frame id ->
// loader id), the out-of-process frames the browser attaches beneath a page,
// and the re-proof of a ref's frame that yields the DevTools session through
// which its element is addressed.
//
// Identities compare byte for byte; there is no fallback to URLs or frame
// names. Every command here has a 20 s limit, and the caller's stop token
// and deadline bound it as well. Nothing here keeps state between calls;
// the one lasting effect is the invalidation of a tab's refs when a ref's
// frame is proven gone, made before the refusal is returned.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "driver/core/browser/cdp/connection.h"
#include "driver/core/browser/engine/bound_tab.h"
#include "driver/core/browser/refusal.h"
#include "driver/core/browser/store.h"

namespace zor::driver::core::browser {

inline constexpr std::chrono::seconds kProofCommandLimit{20};

// One frame's document as a snapshot recorded it: a frame that navigates
// keeps its frame id and gets a new loader id.
struct FrameIdentity {
  std::string frame_id;
  std::string loader_id;

  bool operator==(const FrameIdentity&) const = default;
};

// Where a ref's element lives: the target id of its out-of-process frame
// (only for an element inside one) and the frame identity the snapshot
// recorded (a main-document ref may carry neither).
struct RefFrameLocator {
  std::optional<std::string> oopif_target_id;
  std::optional<FrameIdentity> identity;
};

// The locator of a stored ref: an out-of-process frame's ref keeps that
// frame's target id as its frame key.
RefFrameLocator ref_frame_locator(const PageRefRecord& ref);

struct LiveFrameTree {
  std::string main_frame_id;
  std::unordered_map<std::string, std::string> loader_ids;
};

// Why a read gave no value: `unsupported` when the browser answered the
// command with -32601 (the caller picks its own words), else the error's
// display text.
struct CdpReadFailure {
  bool unsupported = false;
  std::string text;
};

struct AttachedFrameTarget {
  std::string session_id;
  std::string target_id;

  bool operator==(const AttachedFrameTarget&) const = default;
};

// Whether the error text carries the method-not-found code "(-32601)".
bool is_cdp_method_not_found(std::string_view error_text);

// True only when the page answers the boolean true to
// "document.visibilityState === 'visible'"; any failure counts as hidden.
bool check_page_visible(CdpConnection& connection, std::string_view session_id, const CdpCallWait& wait = {});

// Enters `node`'s frame and its descendants into `loader_ids` and yields the
// node's frame id; a node without a string "id" and "loaderId" in its
// "frame" yields nothing and its subtree is skipped. Iterative: a deep tree
// from the browser cannot exhaust the stack.
std::optional<std::string> parse_frame_tree_node(const Json& node,
                                                 std::unordered_map<std::string, std::string>& loader_ids);

// "Page.getFrameTree" on `session_id`; a malformed answer fails with
// "Page.getFrameTree returned a malformed frame tree".
std::expected<LiveFrameTree, CdpReadFailure> cdp_get_frame_tree(CdpConnection& connection, std::string_view session_id,
                                                                const CdpCallWait& wait = {});

// Switches flattened auto-attachment on for the page session and answers the
// frames the browser attached by the time the reply arrived: the
// "Target.attachedToTarget" events already queued then (nothing is waited
// for), from this page's own session, of type "iframe", in arrival order.
std::expected<std::vector<AttachedFrameTarget>, CdpReadFailure> cdp_enable_auto_attach(CdpConnection& connection,
                                                                                       std::string_view session_id,
                                                                                       const CdpCallWait& wait = {});

// Re-proves the ref's frame and answers the session id to address its
// element through: the tab's page session for the main document and
// in-process frames, the frame's child session for an out-of-process frame.
// A frame proven gone invalidates the tab's refs in `store` (under
// `session`, `target_id`, `tab_id`) before the refusal is returned.
std::expected<std::string, BrowserRefusal> revalidate_ref_frame(BrowserStore& store, std::string_view session,
                                                                std::string_view target_id, std::string_view tab_id,
                                                                const BoundTab& tab, const RefFrameLocator& locator,
                                                                const CdpCallWait& wait = {});

// A present tab id passes; a missing one is refused with kind tab_required.
std::expected<std::string, BrowserRefusal> require_explicit_tab(const std::optional<std::string>& tab_id);

}  // namespace zor::driver::core::browser
