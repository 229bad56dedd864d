#pragma once

// Who owns a browser: the proofs that a native window, a DevTools endpoint,
// an existing-profile grant or a driver-launched browser still belong to the
// approved process. The platform inspects; these decide what its answer
// means. Platform failures pass through unchanged.

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string_view>

#include "driver/core/browser/grants/existing_profile.h"
#include "driver/core/browser/platform_adapter.h"
#include "driver/core/browser/refusal.h"
#include "driver/core/browser/tool_state.h"

namespace zor::driver::core::browser {

// The same process: equal pids, equal start times (both absent is equal,
// one absent a difference), and equal executables when both are known.
bool same_process_identity(const ProcessIdentity& a, const ProcessIdentity& b);

// Only the exact pid owns the window (a child process does not).
std::expected<NativeWindowOwnershipProof, BrowserRefusal> verify_native_window_owner(BrowserPlatformAdapter& platform,
                                                                                     std::int64_t pid,
                                                                                     std::uint64_t window,
                                                                                     std::stop_token stop = {});

// The endpoint the platform discovers for `pid`, whose listener `pid` owns.
std::expected<EndpointOwnershipProof, BrowserRefusal> verify_endpoint_owner_pid(BrowserPlatformAdapter& platform,
                                                                                std::int64_t pid,
                                                                                std::stop_token stop = {});

// The grant's approved endpoint, still there and owned by the approved pid;
// its two refusals go through `grant_without_attachment_refusal` (the grant
// under `key` is detached, the approval kept).
std::expected<EndpointOwnershipProof, BrowserRefusal> verify_existing_profile_endpoint_owner(
    BrowserToolState& state, const GrantKey& key, const ExistingProfileGrant& grant, std::stop_token stop = {});

// The live (attached) grant of `key`, none, or a refusal: the expiry of
// `check_existing_profile_grant`; for a detached grant whose browser still
// runs as the approved process, the refusal it holds (the grant kept); for a
// detached grant whose process changed, the grant ended and "the browser
// process changed; existing-profile attachment needs fresh approval".
std::expected<std::optional<ExistingProfileGrant>, BrowserRefusal> verify_attachment_grant(
    BrowserToolState& state, const GrantKey& key, std::int64_t pid, const GrantCheckEnvironment& environment,
    std::stop_token stop = {});

// The approved existing-profile endpoint a bind rests on: the grant's key
// and a copy of the live grant (its approved identity, endpoint and window).
struct ApprovedExistingProfileEndpoint {
  GrantKey key;
  ExistingProfileGrant grant;
};

// The live grant of (`session`, `transport_session`, `pid`), re-proved: the
// process still runs as the approved one (otherwise the grant ends and "the
// browser process changed; existing-profile attachment needs fresh
// approval", consent_required) and the approved endpoint is still there
// ("the approved browser endpoint disappeared during reconnect",
// requires_setup) and owned by the approved pid ("the reconnect endpoint is
// not owned by the approved browser process", endpoint_owner_mismatch); the
// last two keep the approval (`grant_without_attachment_refusal`). None
// when no grant covers the session and pid; the refusals of
// `verify_attachment_grant` pass on.
std::expected<std::optional<ApprovedExistingProfileEndpoint>, BrowserRefusal> verify_reconnect_endpoint(
    BrowserToolState& state, std::string_view session, std::optional<std::string_view> transport_session,
    std::int64_t pid, const GrantCheckEnvironment& environment, std::stop_token stop = {});

// Whether the driver launched `pid` for `session` and it is still the same
// process. Never fails: every failure is false.
bool is_driver_launched_browser(BrowserToolState& state, std::string_view session, std::int64_t pid,
                                std::stop_token stop = {});

}  // namespace zor::driver::core::browser
