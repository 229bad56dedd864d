#pragma once

// The DevTools side of a native browser window: the browser's page targets
// with the DevTools window that shows each and that window's bounds, the
// decisions that compare them with the native window the platform proved,
// the attach that turns a page target into a usable page session, and the
// proof of the live top-level document's origin.
//
// Identities compare byte for byte; window bounds are the one tolerant
// comparison (8 px on each edge and size). Commands have a 20 s limit
// unless named otherwise, bounded also by the caller's stop and deadline.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/core/browser/cdp/connection.h"
#include "driver/core/browser/refusal.h"

namespace zor::driver::core::authz {
struct CapabilityManifest;
struct SessionAuthorizationContext;
}  // namespace zor::driver::core::authz

namespace zor::driver::core::browser {

struct WindowBounds {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
};

// One page target in "Target.getTargets" order; `bounds` is present exactly
// when `window_id` is.
struct PageTargetWindow {
  std::optional<std::int64_t> window_id;
  std::optional<WindowBounds> bounds;
  std::string target_id;
  std::string title;
  std::string url;
};

using SingletonCandidate = std::optional<PageTargetWindow>;

// Lists the page targets (never a devtools:// page) with their windows: a
// target whose window the browser cannot find (-32000 "Browser window not
// found") is left out; a browser without "Browser.getWindowForTarget"
// (-32601) yields its targets without windows. The first failure ends the
// listing.
std::expected<std::vector<PageTargetWindow>, BrowserRefusal> prove_native_window_target(CdpConnection& connection,
                                                                                        const CdpCallWait& wait = {});

const PageTargetWindow* find_page_target_window(const std::vector<PageTargetWindow>& list, std::string_view target_id);
// Refused with kind tab_not_found "tab {tab_id} no longer has a live CDP
// page target" when `found` is null.
std::expected<const PageTargetWindow*, BrowserRefusal> require_live_page_target(const PageTargetWindow* found,
                                                                                std::string_view tab_id);

// Each of the four values within 8.0 of the native one (8.0 passes; NaN
// fails); false for an entry without bounds.
bool window_bounds_match(const PageTargetWindow& entry, const WindowBounds& native);

// One entry per DevTools window, represented by its first target whose
// non-empty title occurs in the native title, else its first target;
// windowless targets each stay on their own.
std::vector<PageTargetWindow> group_page_windows_by_window(std::string_view native_title,
                                                           const std::vector<PageTargetWindow>& list);

// `sole_window`: the platform's answer that the approved process shows
// exactly one visible, titled top-level window and that it is the approved
// one.
SingletonCandidate select_singleton_page_window(std::string_view native_title,
                                                const std::vector<PageTargetWindow>& list, bool sole_window);
bool singleton_window_is(const SingletonCandidate& candidate, std::int64_t window_id);

// "Page.enable" on a freshly attached page session.
inline constexpr std::chrono::seconds kPageEnableLimit{2};

// Attaches (flattened) to a page target and answers the new session id.
// While a live dialog is open on the target the session is answered at
// once, unregistered and without "Page.enable"; a target that already has a
// session keeps it registered; otherwise the session is registered and
// "Page.enable" sent (2 s), whose failure is not reported.
std::expected<std::string, BrowserRefusal> cdp_attach_to_target(CdpConnection& connection, std::string_view target_id,
                                                                const CdpCallWait& wait = {});

// The URL of the tab's live top-level document: from "Target.getTargetInfo"
// while any dialog record exists for the target (a dialog blocks the page
// session), else from the page session's frame tree.
std::expected<std::string, BrowserRefusal> prove_top_level_document(CdpConnection& connection,
                                                                    std::string_view session_id,
                                                                    std::string_view target_id,
                                                                    const CdpCallWait& wait = {});

std::expected<const authz::SessionAuthorizationContext*, BrowserRefusal> require_authorization_context(
    const authz::SessionAuthorizationContext* context);

// The live document's origin must be one of the manifest's browser origins
// (the attestation's own refusal text, kind origin_outside_scope).
std::expected<void, BrowserRefusal> attest_live_origin_against_manifest(const authz::CapabilityManifest* manifest,
                                                                        std::string_view live_url);

}  // namespace zor::driver::core::browser
