#pragma once

// How existing-profile grants end: the sweep that finishes grants replaced
// more than the hold ago, the release of an ended grant's hold on its shared
// connection, and the browser tools' session end.
//
// Every wait (the shared-endpoint table's lock) happens on the state's task
// runner or in the caller, never under the registry's lock; the platform's
// clean-up of a browser setting runs with no lock held.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/core/browser/grants/grants.h"
#include "driver/core/browser/tool_state.h"
#include "driver/core/session/registry.h"

namespace zor::driver::core::browser {

// The session cleanup hook's name.
inline constexpr std::string_view kBrowserStateHookName = "browser_state";

// Releases each grant's hold (its endpoint and generation) on the shared
// connection, in order, then removes the replaced grants of those
// generations from `retired`.
void finish_retired_grants(BrowserToolState& state, const std::vector<ExistingProfileGrant>& grants);

// Whether the shared connection of `url` is gone: no entry, no attachment
// part, no connection, a closed one, or one older than the maximum age.
bool shared_grant_connection_dead(BrowserToolState& state, std::string_view url);

// Releases `grant`'s own hold (when it is attached or replaced), then
// finishes the endpoint's replaced grants at once when its connection is
// gone; while it lives they keep their hold until their sweep.
void release_grant_endpoint(BrowserToolState& state, const ExistingProfileGrant& grant);

// Schedules `browser_grant_sweep_task` for the hold plus 10 ms from now.
void spawn_grant_sweep(const std::shared_ptr<BrowserToolState>& state);
// Finishes the replaced grants retired more than the hold ago; nothing once
// the state is gone.
void browser_grant_sweep_task(const std::weak_ptr<BrowserToolState>& state);

// The clean-up after a session end, on the runner: each ended grant's hold
// released and its attachment marked ended; then, per endpoint, the
// replaced grants finished at once when the connection is gone.
void cleanup_released_grants(BrowserToolState& state, std::vector<std::string> endpoint_urls,
                             std::vector<ExistingProfileGrant> ended);

// The browser tools' part of a session end: the store's entry, the
// launches the session owns (with the consent approvals that name them),
// the session's grants. Returns the clean-ups that failed, joined with
// "; ", or none.
std::optional<std::string> release_browser_session(const std::shared_ptr<BrowserToolState>& state,
                                                   std::string_view session);

// `release_browser_session` as a session cleanup hook over a weak
// reference: nothing once the state is gone.
session::CleanupHook browser_state_cleanup_hook(std::weak_ptr<BrowserToolState> state);

// The grant under `key` while it is live under `policy` at `now`; an
// expired one is taken out of the active map and handed to `withdrawn`
// (which releases what it holds), and none is answered.
std::optional<ExistingProfileGrant> live_existing_profile_grant(
    BrowserToolState& state, const GrantKey& key, Clock::Steady now,
    const std::function<void(ExistingProfileGrant)>& withdrawn = {});

}  // namespace zor::driver::core::browser
