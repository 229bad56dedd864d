#pragma once

// The engine's operations on existing-profile grants: whether a grant is
// still live (touching it, or expiring and retiring it), ending a grant and
// undoing what it set up, and the refusal that keeps an approval while
// nothing is attached and points the agent at browser_prepare.
//
// The registry's lock is held for one lookup or change and never across a
// wait: retirement (the platform clean-up on a worker thread, the release of
// the socket hold) runs after it is let go.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "driver/core/authz/permission_mode.h"
#include "driver/core/browser/grants/grants.h"
#include "driver/core/browser/refusal.h"
#include "driver/core/browser/tool_state.h"

namespace zor::driver::core::tool {
struct CallContext;
}  // namespace zor::driver::core::tool

namespace zor::driver::core::browser {

// A grant stays live this long after its last use, and this long after its
// approval at most.
inline constexpr std::chrono::seconds kGrantIdleLimit{1800};
inline constexpr std::chrono::seconds kGrantAbsoluteLimit{28800};
// How long the platform clean-up of an ended grant may take.
inline constexpr std::chrono::seconds kGrantCleanupLimit{20};

// What a grant's approval is compared with at each check.
struct GrantCheckEnvironment {
  // None when the process's mode could not be read: no grant matches it.
  std::optional<authz::PermissionMode> permission_mode = authz::PermissionMode::standard;
  std::optional<std::string> managed_policy_file;
  std::optional<std::string> policy_file;
};

// The call's permission mode (its authority's, else the process's) and the
// two policy-file variables as they are now.
GrantCheckEnvironment current_grant_environment(const tool::CallContext* call);

// The live grant of `key`, touched (last use = now); none when there is no
// grant; or, for a grant past its idle or absolute age, ended, or approved
// under another permission mode or other policy files: the grant removed and
// retired, then "the existing-profile grant expired; approve this attachment
// again" (consent_required).
std::expected<std::optional<ExistingProfileGrant>, BrowserRefusal> check_existing_profile_grant(
    BrowserToolState& state, const GrantKey& key, const GrantCheckEnvironment& environment);

// Takes the grant of `key` out of the registry (none: nothing happens): a
// grant that owes the clean-up hands the duty to the first remaining grant
// of the same pid, approved identity and browser kind, then retires it.
void end_existing_profile_grant(BrowserToolState& state, const GrantKey& key);

// The removal step of the two above, under the registry's lock.
std::optional<ExistingProfileGrant> remove_existing_profile_grant(GrantRegistry& registry, const GrantKey& key);

// After a grant left the registry: the platform clean-up when it owes one
// (on a worker thread, at most 20 s; a failure puts it on the retired list
// for the sweep), the release of its socket hold when it was attached or
// replaced, then its end signal.
void retire_existing_profile_grant(BrowserToolState& state, ExistingProfileGrant grant);

// The refusal for an approved browser whose endpoint is lost: the message
// completed with "; the approval is kept but nothing is attached, so call
// browser_prepare in detail.next_call to attach this browser again", the
// detail (an object, else a new one) with "attachment": "needs_setup" and
// the next call. The grant, while it is still attached at the snapshot's
// generation, becomes detached holding the refusal, and its socket hold is
// released.
BrowserRefusal grant_without_attachment_refusal(BrowserToolState& state, const GrantKey& key,
                                                const ExistingProfileGrant& snapshot, BrowserRefusal error);

// Sets "next_call" (browser_prepare of this existing-profile browser) in the
// refusal's detail, made an object first.
BrowserRefusal add_prepare_next_call(BrowserRefusal refusal, std::string_view session, std::int64_t pid,
                                     std::uint64_t window_id);

}  // namespace zor::driver::core::browser
