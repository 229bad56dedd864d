#include "driver/core/browser/grants/existing_profile.h"

#include <functional>
#include <utility>
#include <variant>

#include "driver/core/authz/permission_modes.h"
#include "driver/core/authz/session_authorization.h"
#include "driver/core/browser/grants/release.h"
#include "driver/core/tool/blocking_step.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::browser {
namespace {

std::chrono::nanoseconds grant_age(Clock::Steady then, Clock::Steady now) {
  return now > then ? now - then : std::chrono::nanoseconds(0);
}

bool grant_live(const ExistingProfileGrant& grant, Clock::Steady now, const GrantCheckEnvironment& environment) {
  return grant_age(grant.last_used_at, now) <= kGrantIdleLimit &&
         grant_age(grant.approved_at, now) <= kGrantAbsoluteLimit &&
         !(grant.attachment && grant.attachment->ended && grant.attachment->ended->load()) &&
         environment.permission_mode == grant.permission_mode &&
         environment.managed_policy_file == grant.managed_policy_file && environment.policy_file == grant.policy_file;
}

}  // namespace

GrantCheckEnvironment current_grant_environment(const tool::CallContext* call) {
  GrantCheckEnvironment environment;
  if (call != nullptr && call->authority) {
    environment.permission_mode = call->authority->permission_mode;
  } else {
    const auto& mode = authz::environment_permission_mode();
    environment.permission_mode = mode ? std::optional(*mode) : std::nullopt;
  }
  environment.managed_policy_file = current_managed_policy_file();
  environment.policy_file = current_policy_file();
  return environment;
}

std::optional<ExistingProfileGrant> remove_existing_profile_grant(GrantRegistry& registry, const GrantKey& key) {
  std::lock_guard lock(registry.mutex);
  auto found = registry.active.find(key);
  if (found == registry.active.end()) {
    return std::nullopt;
  }
  ExistingProfileGrant removed = std::move(found->second);
  registry.active.erase(found);
  if (removed.cleanup_owed) {
    for (auto& [other_key, other] : registry.active) {
      if (other.pid == removed.pid && other.approved_identity == removed.approved_identity &&
          other.browser_kind == removed.browser_kind) {
        other.cleanup_owed = true;
        removed.cleanup_owed = false;
        break;
      }
    }
  }
  return removed;
}

std::expected<std::optional<ExistingProfileGrant>, BrowserRefusal> check_existing_profile_grant(
    BrowserToolState& state, const GrantKey& key, const GrantCheckEnvironment& environment) {
  const Clock::Steady now = state.clock.now();
  {
    std::lock_guard lock(state.grants.mutex);
    ExistingProfileGrant* grant = find_existing_profile_grant(state.grants.active, key);
    if (grant == nullptr) {
      return std::optional<ExistingProfileGrant>();
    }
    if (grant_live(*grant, now, environment)) {
      grant->last_used_at = now;
      return std::optional<ExistingProfileGrant>(*grant);
    }
  }
  // Removed under the lock once more: another caller may have ended it.
  if (auto removed = remove_existing_profile_grant(state.grants, key)) {
    retire_existing_profile_grant(state, std::move(*removed));
  }
  return std::unexpected(new_browser_error(BrowserRefusalKind::consent_required,
                                           "the existing-profile grant expired; approve this attachment again"));
}

void end_existing_profile_grant(BrowserToolState& state, const GrantKey& key) {
  if (auto removed = remove_existing_profile_grant(state.grants, key)) {
    retire_existing_profile_grant(state, std::move(*removed));
  }
}

void retire_existing_profile_grant(BrowserToolState& state, ExistingProfileGrant grant) {
  const bool held_socket = grant.attached() || grant.replaced();
  if (grant.cleanup_owed) {
    std::shared_ptr<BrowserPlatformAdapter> platform = state.platform;
    const std::int64_t pid = grant.pid;
    const std::uint64_t window = grant.window_id;
    const std::uint8_t kind = grant.browser_kind;
    auto cleaned = tool::run_blocking_step<std::expected<void, BrowserRefusal>>(
        state.clock, {}, state.clock.now() + kGrantCleanupLimit,
        [platform, pid, window, kind] { return platform->cleanup_existing_profile_setup(pid, window, kind); });
    if (!cleaned || !*cleaned) {
      ExistingProfileGrant kept = grant;
      retire_grant_for_cleanup(state.grants, std::move(kept));
    }
  }
  if (held_socket) {
    release_grant_endpoint(state, grant);
  }
  if (grant.attachment && grant.attachment->ended) {
    grant.attachment->ended->store(true);
  }
}

BrowserRefusal add_prepare_next_call(BrowserRefusal refusal, std::string_view session, std::int64_t pid,
                                     std::uint64_t window_id) {
  if (!refusal.detail || !refusal.detail->is_object()) {
    refusal.detail = Json::object();
  }
  Json arguments = Json::object();
  arguments["pid"] = pid;
  arguments["window_id"] = window_id;
  arguments["session"] = session;
  arguments["strategy"] = Json{{"kind", "existing_profile"}};
  Json next = Json::object();
  next["tool"] = "browser_prepare";
  next["arguments"] = std::move(arguments);
  (*refusal.detail)["next_call"] = std::move(next);
  return refusal;
}

BrowserRefusal grant_without_attachment_refusal(BrowserToolState& state, const GrantKey& key,
                                                const ExistingProfileGrant& snapshot, BrowserRefusal error) {
  BrowserRefusal refusal;
  refusal.kind = error.kind;
  refusal.message = std::move(error.message) +
                    "; the approval is kept but nothing is attached, so call browser_prepare in detail.next_call to "
                    "attach this browser again";
  refusal.detail = error.detail && error.detail->is_object() ? std::move(*error.detail) : Json::object();
  (*refusal.detail)["attachment"] = "needs_setup";
  refusal = add_prepare_next_call(std::move(refusal), key.session, snapshot.pid, snapshot.window_id);
  std::optional<ExistingProfileGrant> detached;
  {
    std::lock_guard lock(state.grants.mutex);
    ExistingProfileGrant* grant = find_existing_profile_grant(state.grants.active, key);
    if (grant != nullptr && grant->connection_generation == snapshot.connection_generation && grant->attached()) {
      grant->state = grant_state::Detached{refusal};
      detached = *grant;
    }
  }
  if (detached) {
    (void)release_shared_endpoint_holder(state.endpoints, state.grants.claims, detached->endpoint_url,
                                         detached->connection_generation, state.clock);
  }
  return refusal;
}

}  // namespace zor::driver::core::browser
