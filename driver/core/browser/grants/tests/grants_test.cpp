// The grant registry on its own: keys, creation, replacement and the
// replacement-window check.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "common/clock.h"
#include "driver/core/browser/grants/grants.h"

namespace zor::driver::core::browser {
namespace {

using namespace std::chrono_literals;

NewExistingProfileGrant grant_for(std::string session, std::optional<std::string> alias, std::int64_t pid,
                                  std::string url = "ws://127.0.0.1:9222/devtools/browser/a") {
  NewExistingProfileGrant in;
  in.session = std::move(session);
  in.alias = std::move(alias);
  in.approved_pid = pid;
  in.approved_window_id = 77;
  in.identity = ProcessIdentity{pid, 5000, "/usr/lib/chromium/chromium"};
  in.endpoint_url = std::move(url);
  in.browser_kind = 3;
  return in;
}

TEST(GrantKeyTest, AnAbsentAliasIsTheSessionAndAllThreeFieldsCount) {
  EXPECT_EQ(existing_profile_grant_key("s1", std::nullopt, 4), (GrantKey{"s1", "s1", 4}));
  EXPECT_EQ(existing_profile_grant_key("s1", "work", 4), (GrantKey{"s1", "work", 4}));
  EXPECT_NE(existing_profile_grant_key("s1", "work", 4), existing_profile_grant_key("s1", std::nullopt, 4));
  EXPECT_NE(existing_profile_grant_key("s1", std::nullopt, 4), existing_profile_grant_key("s1", std::nullopt, 5));
}

TEST(CreateGrantTest, RecordsTheCallAndTheEnvironmentAndDrawsGrowingGenerations) {
  ManualClock clock;
  GrantRegistry registry;
  ::setenv("ZOR_DRIVER_POLICY_FILE", "/etc/zor/policy.yaml", 1);
  ::unsetenv("ZOR_DRIVER_MANAGED_POLICY_FILE");
  auto in = grant_for("s1", std::nullopt, 40);
  in.permission_mode = authz::PermissionMode::unrestricted;
  in.cleanup_owed = true;
  const auto first = create_existing_profile_grant(registry, clock, in);
  ::unsetenv("ZOR_DRIVER_POLICY_FILE");
  ::setenv("ZOR_DRIVER_MANAGED_POLICY_FILE", "/etc/zor/managed.rego", 1);
  clock.advance(5s);
  const auto second = create_existing_profile_grant(registry, clock, grant_for("s2", std::nullopt, 40));
  ::unsetenv("ZOR_DRIVER_MANAGED_POLICY_FILE");
  const auto reconnect = registry.take_generation();
  const auto third = create_existing_profile_grant(registry, clock, grant_for("s3", std::nullopt, 40));

  EXPECT_GE(first.connection_generation, 1u);
  EXPECT_EQ(second.connection_generation, first.connection_generation + 1);
  EXPECT_EQ(reconnect, first.connection_generation + 2);
  EXPECT_EQ(third.connection_generation, first.connection_generation + 3);

  EXPECT_EQ(first.policy_file, std::optional<std::string>("/etc/zor/policy.yaml"));
  EXPECT_EQ(first.managed_policy_file, std::nullopt);
  EXPECT_EQ(second.policy_file, std::nullopt);
  EXPECT_EQ(second.managed_policy_file, std::optional<std::string>("/etc/zor/managed.rego"));
  EXPECT_EQ(first.permission_mode, authz::PermissionMode::unrestricted);
  EXPECT_EQ(second.permission_mode, authz::PermissionMode::standard);
  EXPECT_TRUE(first.cleanup_owed);
  EXPECT_TRUE(first.attached());
  EXPECT_EQ(first.reconnect_budget, 3);
  EXPECT_EQ(first.approved_at, first.last_used_at);
  EXPECT_EQ(second.approved_at - first.approved_at, 5s);
  EXPECT_EQ(first.session_alias, "s1");
  EXPECT_EQ(first.window_id, 77u);
  EXPECT_EQ(first.browser_kind, 3);
  EXPECT_EQ(registry.active_count(), 3u);
  EXPECT_TRUE(registry.retired_copy().empty());
}

TEST(CreateGrantTest, AReplacedAttachedGrantIsRetiredAtNowAndAnyOtherIsDropped) {
  ManualClock clock;
  GrantRegistry registry;
  const auto a = create_existing_profile_grant(registry, clock, grant_for("s1", "w", 40));
  clock.advance(3s);
  const auto b = create_existing_profile_grant(registry, clock, grant_for("s1", "w", 40));
  auto retired = registry.retired_copy();
  ASSERT_EQ(retired.size(), 1u);
  EXPECT_EQ(retired[0].connection_generation, a.connection_generation);
  EXPECT_EQ(retired[0].state, GrantState(grant_state::Replaced{clock.now()}));
  EXPECT_EQ(registry.active_copy(GrantKey{"s1", "w", 40})->connection_generation, b.connection_generation);

  // A detached grant that is replaced holds no connection: it goes.
  {
    std::lock_guard lock(registry.mutex);
    find_existing_profile_grant(registry.active, GrantKey{"s1", "w", 40})->state =
        grant_state::Detached{BrowserRefusal{"gone", std::nullopt, BrowserRefusalKind::requires_setup}};
  }
  create_existing_profile_grant(registry, clock, grant_for("s1", "w", 40));
  EXPECT_EQ(registry.retired_copy().size(), 1u);
  EXPECT_EQ(registry.active_count(), 1u);
  EXPECT_EQ(find_existing_profile_grant(registry.active, GrantKey{"s1", "s1", 40}), nullptr);
}

TEST(RetiredGrantsTest, TakeForEndpointCopiesReplacedGrantsOfThatUrlOnly) {
  ManualClock clock;
  GrantRegistry registry;
  const std::string url = "ws://127.0.0.1:9222/devtools/browser/a";
  create_existing_profile_grant(registry, clock, grant_for("s1", std::nullopt, 40, url));
  create_existing_profile_grant(registry, clock, grant_for("s1", std::nullopt, 40, url));
  create_existing_profile_grant(registry, clock, grant_for("s2", std::nullopt, 41, url + "x"));
  create_existing_profile_grant(registry, clock, grant_for("s2", std::nullopt, 41, url + "x"));
  retire_grant_for_cleanup(registry, create_existing_profile_grant(registry, clock, grant_for("s3", std::nullopt, 42, url)));

  const auto taken = take_retired_grants_for_endpoint(registry, url);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].session, "s1");
  EXPECT_EQ(registry.retired_copy().size(), 3u);  // nothing taken out
  EXPECT_TRUE(take_retired_grants_for_endpoint(registry, "ws://127.0.0.1:9222/devtools/browser/A").empty());

  remove_retired_generations(registry, {taken[0].connection_generation, 999999999});
  const auto left = registry.retired_copy();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].session, "s2");
  EXPECT_TRUE(std::holds_alternative<grant_state::Ended>(left[1].state));
}

TEST(ReplacementWindowTest, AnIdentifierIsStaleOnlyPastTheWindow) {
  ManualClock clock;
  GrantRegistry registry;
  EXPECT_FALSE(any_identifier_within_replacement_window(registry, {}, clock.now()));
  EXPECT_TRUE(any_identifier_within_replacement_window(registry, {5}, clock.now()));

  const auto replaced = clock.now();
  auto log = [&](std::uint64_t generation, GrantState state) {
    ExistingProfileGrant grant;
    grant.connection_generation = generation;
    grant.state = state;
    std::lock_guard lock(registry.mutex);
    registry.retired.push_back(grant);
  };
  log(1, grant_state::Replaced{replaced});
  log(2, grant_state::Ended{});
  log(3, grant_state::Replaced{replaced + 10s});  // later than now: age 0

  const auto at_limit = replaced + 1800s;
  const auto past = at_limit + 1ns;
  struct Case {
    std::set<std::uint64_t> ids;
    Clock::Steady now;
    bool within;
  };
  const Case cases[] = {
      {{1}, at_limit, true},    // exactly the window: not stale
      {{1}, past, false},       // one nanosecond more
      {{1, 4}, past, true},     // 4 has no replaced grant: fresh
      {{2}, past + 1h, true},   // an ended grant never makes one stale
      {{3}, replaced, true},    // replaced after now
      {{1, 3}, replaced + 1811s, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(any_identifier_within_replacement_window(registry, c.ids, c.now), c.within)
        << c.ids.size() << " ids at " << (c.now - replaced).count();
  }
}

}  // namespace
}  // namespace zor::driver::core::browser
