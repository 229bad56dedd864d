#include "driver/core/browser/grants/grants.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "driver/core/policy/loading.h"

namespace zor::driver::core::browser {

namespace {

std::optional<std::string> environment_value(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::string> current_managed_policy_file() { return environment_value(policy::kManagedPolicyVariable); }
std::optional<std::string> current_policy_file() { return environment_value(policy::kUserPolicyVariable); }

GrantKey existing_profile_grant_key(std::string_view session, std::optional<std::string_view> alias,
                                    std::int64_t pid) {
  return GrantKey{std::string(session), std::string(alias ? *alias : session), pid};
}

std::atomic<std::uint64_t>& GrantRegistry::counter() {
  static std::atomic<std::uint64_t> next{0};
  return next;
}

std::uint64_t GrantRegistry::take_generation() { return counter().fetch_add(1) + 1; }

std::vector<ExistingProfileGrant> GrantRegistry::retired_copy() const {
  std::lock_guard lock(mutex);
  return retired;
}

std::optional<ExistingProfileGrant> GrantRegistry::active_copy(const GrantKey& key) const {
  std::lock_guard lock(mutex);
  const auto found = active.find(key);
  if (found == active.end()) return std::nullopt;
  return found->second;
}

std::size_t GrantRegistry::active_count() const {
  std::lock_guard lock(mutex);
  return active.size();
}

ExistingProfileGrant* find_existing_profile_grant(std::map<GrantKey, ExistingProfileGrant>& active,
                                                  const GrantKey& key) {
  const auto found = active.find(key);
  return found == active.end() ? nullptr : &found->second;
}

ExistingProfileGrant create_existing_profile_grant(GrantRegistry& registry, const Clock& clock,
                                                   NewExistingProfileGrant in) {
  const auto now = clock.now();
  const GrantKey key = existing_profile_grant_key(
      in.session, in.alias ? std::optional<std::string_view>(*in.alias) : std::nullopt, in.approved_pid);
  ExistingProfileGrant grant;
  grant.approved_identity = std::move(in.identity);
  grant.session = key.session;
  grant.session_alias = key.session_alias;
  grant.engine_family = std::move(in.engine_family);
  grant.endpoint_url = std::move(in.endpoint_url);
  grant.attachment = std::move(in.attachment);
  grant.managed_policy_file = current_managed_policy_file();
  grant.policy_file = current_policy_file();
  grant.state = grant_state::Attached{};
  grant.approved_at = now;
  grant.last_used_at = now;
  grant.pid = in.approved_pid;
  grant.window_id = in.approved_window_id;
  grant.connection_generation = registry.take_generation();
  grant.cleanup_owed = in.cleanup_owed;
  grant.permission_mode = in.permission_mode;
  grant.browser_kind = in.browser_kind;
  grant.reconnect_budget = 3;

  std::optional<ExistingProfileGrant> dropped;  // released after the lock
  {
    std::lock_guard lock(registry.mutex);
    auto found = registry.active.find(key);
    if (found == registry.active.end()) {
      registry.active.emplace(key, grant);
    } else {
      ExistingProfileGrant old = std::exchange(found->second, grant);
      if (old.attached()) {
        old.state = grant_state::Replaced{now};
        registry.retired.push_back(std::move(old));
      } else {
        dropped = std::move(old);
      }
    }
  }
  return grant;
}

void retire_grant_for_cleanup(GrantRegistry& registry, ExistingProfileGrant grant) {
  grant.state = grant_state::Ended{};
  std::lock_guard lock(registry.mutex);
  registry.retired.push_back(std::move(grant));
}

std::vector<ExistingProfileGrant> take_retired_grants_for_endpoint(GrantRegistry& registry, std::string_view url) {
  std::vector<ExistingProfileGrant> out;
  std::lock_guard lock(registry.mutex);
  for (const auto& grant : registry.retired) {
    if (grant.replaced() && grant.endpoint_url == url) out.push_back(grant);
  }
  return out;
}

std::vector<ExistingProfileGrant> retired_grants_past_hold(GrantRegistry& registry, Clock::Steady now) {
  std::vector<ExistingProfileGrant> out;
  std::lock_guard lock(registry.mutex);
  for (const auto& grant : registry.retired) {
    const auto* replaced = std::get_if<grant_state::Replaced>(&grant.state);
    if (replaced != nullptr && now > replaced->at && now - replaced->at > registry.retired_hold) {
      out.push_back(grant);
    }
  }
  return out;
}

void remove_retired_generations(GrantRegistry& registry, const std::set<std::uint64_t>& generations) {
  std::vector<ExistingProfileGrant> removed;  // released after the lock
  std::lock_guard lock(registry.mutex);
  auto& list = registry.retired;
  const auto keep = std::stable_partition(list.begin(), list.end(), [&](const ExistingProfileGrant& grant) {
    return !(grant.replaced() && generations.contains(grant.connection_generation));
  });
  std::move(keep, list.end(), std::back_inserter(removed));
  list.erase(keep, list.end());
}

bool any_identifier_within_replacement_window(const GrantRegistry& registry, const std::set<std::uint64_t>& generations,
                                              Clock::Steady now, std::chrono::nanoseconds window) {
  std::lock_guard lock(registry.mutex);
  if (generations.empty()) return false;
  if (registry.retired.empty()) return true;
  for (const auto generation : generations) {
    bool stale = false;
    for (const auto& grant : registry.retired) {
      const auto* replaced = std::get_if<grant_state::Replaced>(&grant.state);
      if (replaced == nullptr || grant.connection_generation != generation) continue;
      const auto age = now > replaced->at ? now - replaced->at : Clock::Steady::duration::zero();
      if (age > window) {
        stale = true;
        break;
      }
    }
    if (!stale) return true;
  }
  return false;
}

}  // namespace zor::driver::core::browser
