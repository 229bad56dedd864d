#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/tests/bounded_wait.h"
#include "driver/core/authz/permission_modes.h"
#include "driver/core/authz/trusted_session_authorization.h"

namespace zor::driver::core::authz {
namespace {

// Hosts racing for one public session: the registry's check and binding are
// one step, so exactly one wins and the others see it bound.
TEST(TrustedSessionRaces, OnePublicSessionIsBoundOnce) {
  ManualClock clock;
  RuntimeIdentifier generation{};
  generation.fill(0x7E);
  RuntimeAuthorizationCeiling ceiling;
  ceiling.allowed_modes = {PermissionMode::standard};
  ceiling.max_session_ttl_seconds = 86400;
  ceiling.max_idle_ttl_seconds = 3600;
  ceiling.trusted_mode_delegation = true;
  TrustedSessionTable contexts(generation);
  const TrustedSessionAuthority authority{[] { return true; }, ceiling, contexts, clock};

  constexpr int kHosts = 8;
  ::zor::testing_support::BoundedLatch start(kHosts);
  std::atomic<int> bound{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> hosts;
  for (int i = 0; i < kHosts; ++i) {
    hosts.emplace_back([&, i] {
      start.arrive_and_wait();
      auto outcome = authorize_trusted_session(
          authority, TrustedSessionRequest{"work", "pipe-" + std::to_string(i), 600, 60, nullptr,
                                           PermissionMode::standard});
      if (outcome) {
        ++bound;
      } else if (outcome.error() == TrustedSessionRefusal::session_already_bound) {
        ++refused;
      }
    });
  }
  for (auto& host : hosts) host.join();
  EXPECT_EQ(bound.load(), 1);
  EXPECT_EQ(refused.load(), kHosts - 1);
  EXPECT_EQ(contexts.size(), 1u);
}

}  // namespace
}  // namespace zor::driver::core::authz
