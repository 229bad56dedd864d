#include "driver/core/browser/grants/release.h"

#include <set>
#include <utility>

namespace zor::driver::core::browser {

namespace {

bool names_session(const ExistingProfileGrant& grant, std::string_view session) {
  return grant.session == session || grant.session_alias == session;
}

bool holds_connection(const ExistingProfileGrant& grant) { return grant.attached() || grant.replaced(); }

void mark_attachment_ended(const ExistingProfileGrant& grant) {
  if (grant.attachment && grant.attachment->ended) grant.attachment->ended->store(true);
}

void release_hold(BrowserToolState& state, const ExistingProfileGrant& grant) {
  // The lock's wait has no end of its own: it ends when its holder lets go.
  (void)release_shared_endpoint_holder(state.endpoints, state.grants.claims, grant.endpoint_url,
                                       grant.connection_generation, state.clock);
}

}  // namespace

BrowserToolState::BrowserToolState(std::shared_ptr<BrowserPlatformAdapter> platform_in, Clock& clock_in,
                                   std::shared_ptr<BrowserStore> store_in)
    : platform(std::move(platform_in)),
      clock(clock_in),
      store(store_in ? std::move(store_in) : std::make_shared<BrowserStore>()),
      tasks(clock_in) {
  grant_policy.liveness = [this](const ExistingProfileGrant& grant, Clock::Steady now) {
    return any_identifier_within_replacement_window(grants, {grant.connection_generation}, now);
  };
}

std::shared_ptr<BrowserToolState> make_browser_tool_state(std::shared_ptr<BrowserPlatformAdapter> platform,
                                                          Clock& clock, std::shared_ptr<BrowserStore> store) {
  return std::make_shared<BrowserToolState>(std::move(platform), clock, std::move(store));
}

void finish_retired_grants(BrowserToolState& state, const std::vector<ExistingProfileGrant>& grants) {
  std::set<std::uint64_t> generations;
  for (const auto& grant : grants) {
    release_hold(state, grant);
    generations.insert(grant.connection_generation);
  }
  if (!generations.empty()) remove_retired_generations(state.grants, generations);
}

bool shared_grant_connection_dead(BrowserToolState& state, std::string_view url) {
  auto held = state.endpoints.lock(state.clock);
  if (!held) return false;
  const auto& entries = held->entries();
  const auto found = entries.find(url);
  if (found == entries.end() || !found->second.attachment) return true;
  const auto& entry = found->second;
  if (!entry.connection || entry.connection->shared->closed.load()) return true;
  const auto now = state.clock.now();
  return now >= entry.attachment->opened_at && now - entry.attachment->opened_at >= kMaxSharedConnectionAge;
}

void release_grant_endpoint(BrowserToolState& state, const ExistingProfileGrant& grant) {
  if (holds_connection(grant)) release_hold(state, grant);
  if (shared_grant_connection_dead(state, grant.endpoint_url)) {
    finish_retired_grants(state, take_retired_grants_for_endpoint(state.grants, grant.endpoint_url));
  }
}

void spawn_grant_sweep(const std::shared_ptr<BrowserToolState>& state) {
  const auto due = state->clock.now() + state->grants.retired_hold + kGrantSweepSlack;
  state->tasks.schedule_at(due, [weak = std::weak_ptr<BrowserToolState>(state)] { browser_grant_sweep_task(weak); });
}

void browser_grant_sweep_task(const std::weak_ptr<BrowserToolState>& weak) {
  const auto state = weak.lock();
  if (!state) return;
  finish_retired_grants(*state, retired_grants_past_hold(state->grants, state->clock.now()));
}

void cleanup_released_grants(BrowserToolState& state, std::vector<std::string> endpoint_urls,
                             std::vector<ExistingProfileGrant> ended) {
  for (auto& grant : ended) {
    if (holds_connection(grant)) release_hold(state, grant);
    mark_attachment_ended(grant);
  }
  std::set<std::string, std::less<>> seen;
  for (const auto& url : endpoint_urls) {
    if (!seen.insert(url).second) continue;
    if (shared_grant_connection_dead(state, url)) {
      finish_retired_grants(state, take_retired_grants_for_endpoint(state.grants, url));
    }
  }
}

std::optional<std::string> release_browser_session(const std::shared_ptr<BrowserToolState>& state,
                                                   std::string_view session) {
  // 1. The session's targets, tabs and refs.
  browser_store_remove_session(*state->store, session);

  // 2. The launches it owns, their approvals, then the browsers themselves.
  auto launches = state->launches.take_owned_by(session);
  for (const auto& launch : launches) {
    if (!launch.identity) continue;
    for (const auto& owner : launch.owners) state->consent_approvals->remove_matching(owner, *launch.identity);
  }
  for (auto& launch : launches) kill_isolated_browser_tree(std::move(launch), *state->platform);

  // 3. Its grants. An attached grant whose setting the driver did not turn
  // on, and a grant a newer one replaced, let go of their connection now;
  // the others are cleaned up first.
  std::vector<ExistingProfileGrant> released;
  std::vector<ExistingProfileGrant> set_aside;
  std::vector<ExistingProfileGrant> retry;
  {
    std::lock_guard lock(state->grants.mutex);
    auto& active = state->grants.active;
    for (auto it = active.begin(); it != active.end();) {
      if (!names_session(it->second, session)) {
        ++it;
        continue;
      }
      auto grant = std::move(it->second);
      it = active.erase(it);
      if (grant.attached() && !grant.cleanup_owed) {
        released.push_back(std::move(grant));
      } else {
        set_aside.push_back(std::move(grant));
      }
    }
    auto& retired = state->grants.retired;
    for (auto it = retired.begin(); it != retired.end();) {
      if (!names_session(*it, session)) {
        ++it;
        continue;
      }
      if (it->replaced()) {
        released.push_back(std::move(*it));
      } else if (std::holds_alternative<grant_state::Ended>(it->state)) {
        retry.push_back(std::move(*it));
      } else {
        ++it;
        continue;
      }
      it = retired.erase(it);
    }
  }

  // 4. The settings the driver turned on, turned off again with no lock
  // held; a refusal keeps the grant for the next end of its key.
  std::vector<std::string> failures;
  auto clean_up = [&](const ExistingProfileGrant& grant) {
    auto done = state->platform->cleanup_existing_profile_setup(grant.pid, grant.window_id, grant.browser_kind);
    if (!done) {
      failures.push_back(done.error().message);
      retire_grant_for_cleanup(state->grants, grant);
    }
  };
  for (const auto& grant : retry) clean_up(grant);
  for (const auto& grant : set_aside) {
    if (grant.cleanup_owed) clean_up(grant);
  }

  // 5. Every holder of their attachments stops using them.
  for (const auto& grant : released) mark_attachment_ended(grant);
  for (const auto& grant : set_aside) mark_attachment_ended(grant);

  // 6. The connection holds go on the runner, at once.
  std::vector<std::string> urls;
  std::vector<ExistingProfileGrant> ended;
  for (auto& grant : released) {
    urls.push_back(grant.endpoint_url);
    ended.push_back(std::move(grant));
  }
  for (auto& grant : set_aside) ended.push_back(std::move(grant));
  if (!ended.empty()) {
    state->tasks.spawn([weak = std::weak_ptr<BrowserToolState>(state), urls = std::move(urls),
                        ended = std::move(ended)]() mutable {
      const auto alive = weak.lock();
      if (alive) cleanup_released_grants(*alive, std::move(urls), std::move(ended));
    });
  }

  // 7.
  if (failures.empty()) return std::nullopt;
  std::string joined;
  for (const auto& failure : failures) {
    if (!joined.empty()) joined += "; ";
    joined += failure;
  }
  return joined;
}

session::CleanupHook browser_state_cleanup_hook(std::weak_ptr<BrowserToolState> state) {
  return [weak = std::move(state)](std::string_view session) -> std::expected<void, std::string> {
    const auto alive = weak.lock();
    if (!alive) return {};
    if (auto failed = release_browser_session(alive, session)) return std::unexpected(std::move(*failed));
    return {};
  };
}

std::optional<ExistingProfileGrant> live_existing_profile_grant(
    BrowserToolState& state, const GrantKey& key, Clock::Steady now,
    const std::function<void(ExistingProfileGrant)>& withdrawn) {
  auto copy = state.grants.active_copy(key);
  if (!copy) return std::nullopt;
  const auto& policy = state.grant_policy;
  const auto idle = now > copy->last_used_at ? now - copy->last_used_at : Clock::Steady::duration::zero();
  const bool expired = (policy.connection_closed && policy.connection_closed(*copy)) || idle > policy.idle_limit ||
                       (policy.liveness && !policy.liveness(*copy, now));
  if (!expired) return state.grants.active_copy(key);
  std::optional<ExistingProfileGrant> removed;
  {
    std::lock_guard lock(state.grants.mutex);
    auto found = state.grants.active.find(key);
    if (found != state.grants.active.end() &&
        found->second.connection_generation == copy->connection_generation) {
      removed = std::move(found->second);
      state.grants.active.erase(found);
    }
  }
  if (removed && withdrawn) withdrawn(std::move(*removed));
  return std::nullopt;
}

}  // namespace zor::driver::core::browser
