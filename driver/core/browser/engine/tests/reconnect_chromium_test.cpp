// The bounded reconnect against a "person's" Chromium (its own profile)
// behind the consent-gate proxy, which holds each new DevTools connection
// until the person allows it, as the browser's own prompt would. The
// platform answers that the proxy's endpoint is the browser's own.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/clock.h"
#include "driver/core/browser/cdp/tests/fixture.h"
#include "driver/core/browser/engine/connect.h"
#include "driver/core/browser/engine/tests/consent_gate_proxy.h"
#include "driver/core/browser/engine/tests/fake_platform.h"
#include "driver/core/browser/tests/store_fixture.h"
#include "tests/support/chromium.h"

namespace zor::driver::core::browser {
namespace {

using namespace std::chrono_literals;
using infra::page::testing::Chromium;
using testing::ConsentGateProxy;
using testing::FakeBrowserPlatform;

TEST(ReconnectChromium, ThePersonAllowsAReconnectAndCancelsTheNext) {
  if (!Chromium::installed()) {
    GTEST_SKIP() << "Debian's Chromium is not installed";
  }
  auto person = Chromium::start();
  ASSERT_TRUE(person.has_value());
  // ws://127.0.0.1:<port><path>
  const std::string& endpoint = person->endpoint();
  const auto port_at = endpoint.find(':', 5) + 1;
  const auto path_at = endpoint.find('/', port_at);
  ASSERT_NE(path_at, std::string::npos);
  ConsentGateProxy proxy(static_cast<std::uint16_t>(std::stoi(endpoint.substr(port_at, path_at - port_at))));
  ASSERT_NE(proxy.port(), 0);
  const std::string url = "ws://127.0.0.1:" + std::to_string(proxy.port()) + endpoint.substr(path_at);

  ManualClock clock;
  const auto pid = static_cast<std::int64_t>(person->pid());
  auto platform = std::make_shared<FakeBrowserPlatform>();
  const ProcessIdentity identity{pid, 11, "/usr/lib/chromium/chromium"};
  platform->identities[pid] = identity;
  platform->validated = EndpointOwnershipProof{};
  platform->validated->owner_pid = pid;
  platform->validated->websocket_url = url;
  platform->on_prompt = [&](std::uint8_t) { proxy.let_through(); };
  auto state = make_browser_tool_state(platform, clock);
  BrowserEngine engine(state, loop_connector(testing::test_loop(), clock));
  engine.socket_first = [] { return true; };

  NewExistingProfileGrant in;
  in.session = "s";
  in.approved_pid = pid;
  in.approved_window_id = 88;
  in.identity = identity;
  in.endpoint_url = url;
  const ExistingProfileGrant made = create_existing_profile_grant(state->grants, clock, std::move(in));
  // The approval's own connection, let through by the person.
  proxy.let_through();
  auto first = obtain_grant_socket(state->endpoints, state->grants.claims, clock, engine.connect, engine.liveness,
                                   url, 0, made.connection_generation);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(cdp_send_command(**first, "Target.getTargets", Json::object(), std::nullopt, 20s).has_value());

  BrowserTargetRecord binding = testing::target_record(static_cast<std::uint64_t>(pid), made.connection_generation, {});
  binding.endpoint_url = url;
  const GrantCheckEnvironment environment{authz::PermissionMode::standard, current_managed_policy_file(),
                                          current_policy_file()};

  // The socket dies; the next call reconnects once the person allows it,
  // and the binding of the old generation is refused.
  proxy.drop_all();
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!(*first)->shared->closed.load() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  ASSERT_TRUE((*first)->shared->closed.load());
  std::expected<std::shared_ptr<CdpConnection>, BrowserRefusal> stale;
  std::thread calling([&] { stale = connect_for_binding(engine, "s", binding, environment); });
  clock.await_waiters(2);  // the prompt's delay and the held handshake
  clock.advance(500ms);
  calling.join();
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().message, "the browser reconnected and invalidated this target; re-run get_browser_state");
  EXPECT_EQ(platform->prompted_attempts, (std::vector<std::uint8_t>{1}));
  const auto now = state->grants.active_copy(made.key());
  ASSERT_TRUE(now.has_value());
  binding.generation = now->connection_generation;
  auto rebound = connect_for_binding(engine, "s", binding, environment);
  ASSERT_TRUE(rebound.has_value()) << rebound.error().message;
  EXPECT_TRUE((*rebound)->existing_profile.load());
  EXPECT_TRUE(cdp_send_command(**rebound, "Target.getTargets", Json::object(), std::nullopt, 20s).has_value());
  EXPECT_EQ(proxy.accepted(), 2);

  // Dropped again; this time the person presses Cancel.
  proxy.drop_all();
  while (!(*rebound)->shared->closed.load() && std::chrono::steady_clock::now() < give_up + 10s) {
    std::this_thread::yield();
  }
  platform->on_prompt = [&](std::uint8_t) { proxy.cancel_waiting(); };
  platform->prompt = FakeBrowserPlatform::Prompt::decline;
  std::expected<std::shared_ptr<CdpConnection>, BrowserRefusal> cancelled;
  std::thread cancelling([&] { cancelled = connect_for_binding(engine, "s", binding, environment); });
  clock.await_waiters(2);
  clock.advance(500ms);
  cancelling.join();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind, BrowserRefusalKind::consent_revoked);
  EXPECT_EQ(platform->prompted_attempts, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(platform->closed_prompts, 1);
  EXPECT_FALSE(state->grants.active_copy(made.key()).has_value());
}

}  // namespace
}  // namespace zor::driver::core::browser
