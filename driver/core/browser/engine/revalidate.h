#pragma once

// The binding revalidation every page-changing browser tool runs first: a
// proof from live facts that the tab is still the page of the same window
// in the same approved browser process, reached over the same DevTools
// endpoint and connection. The checks run in a fixed order and the first
// failure ends it, unchanged; nothing is written to the store on the way
// and no lock is held while a check waits.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/core/browser/engine/bound_tab.h"
#include "driver/core/browser/engine/connect.h"
#include "driver/core/browser/engine/page_session.h"
#include "driver/core/browser/engine/targets.h"
#include "driver/core/browser/platform_adapter.h"
#include "driver/core/browser/store.h"

namespace zor::driver::core::tool {
struct CallContext;
}  // namespace zor::driver::core::tool

namespace zor::driver::core::browser {

struct RevalidatedBinding {
  BrowserTargetRecord target;
  BrowserTabRecord tab;
  std::shared_ptr<CdpConnection> connection;
  // The call's own page session on the tab (detached when the binding
  // goes) and its id.
  AttachedPageSession page_session;
  std::string page_session_id;
  // The native window with its current bounds, the endpoint's owner, the
  // process as it runs now, and for a binding of a grant the grant as the
  // reconnect proof saw it.
  NativeWindowOwnershipProof window;
  EndpointOwnershipProof endpoint;
  ProcessIdentity process;
  std::optional<ExistingProfileGrant> grant;

  // The tab as the acting tools address it.
  BoundTab bound_tab() const;
};

// The transport a proven endpoint ownership stands for.
EndpointTransport endpoint_transport_of(EndpointOwnershipMethod method);

// Whether the native window (its bounds) corresponds to exactly one
// DevTools window of the live page targets: none when the platform's window
// check said no; the singleton window when the approved process shows one
// window and DevTools one page window; else the one window whose bounds
// match within 8 px, exact only when there is exactly one.
struct WindowCorrelation {
  std::optional<std::int64_t> window_id;
  bool exact = false;
};
std::optional<WindowCorrelation> correlate_cdp_window_geometry(const NativeWindowOwnershipProof& native,
                                                               const std::vector<PageTargetWindow>& targets,
                                                               bool sole_window);

// The sixteen checks, in order. The call's authority gives the capability
// manifest the live origin is checked against (none: no origin check); its
// stop and deadline bound every wait.
std::expected<RevalidatedBinding, BrowserRefusal> revalidate_browser_binding(BrowserEngine& engine,
                                                                             std::string_view session,
                                                                             std::string_view target_id,
                                                                             const std::optional<std::string>& tab_id,
                                                                             const tool::CallContext& call);

}  // namespace zor::driver::core::browser
