// The attachment's operations over the simulated desktop: the setting a
// setup turns on and its rollback turns off, the endpoint hidden while it is
// off, the browser read from the executable, and the closing of a prompt
// left behind.

#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "driver/core/browser/prepare/existing_profile.h"
#include "driver/core/browser/tool_state.h"
#include "driver/platform-windows/browser/browser_platform_state.h"
#include "driver/platform-windows/browser/sim_browser_window.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::state {
namespace {

using core::browser::BrowserRefusal;
using core::browser::BrowserRefusalKind;

TEST(AttachOps, SetupRollbackAndCommitOverTheWindowSetting) {
  ManualClock clock;
  platform::sim::SimDesktop desktop(clock);
  auto state = std::make_shared<BrowserPlatformState>(nullptr, &desktop);
  const std::int64_t pid = getpid();
  const auto window = ::zor::driver::platform_windows::browser::register_simulated_browser(desktop, pid, {0, 0, 800, 600});
  ASSERT_TRUE(window) << window.error();
  const auto id = window->value;

  // The person's browser with the setting off: discovery sees no endpoint.
  state->set_remote_debugging(pid, id, false);
  auto hidden = state->discover_exact_pid_endpoint(pid, {});
  ASSERT_TRUE(hidden.has_value());
  EXPECT_FALSE(hidden->has_value());

  std::optional<core::browser::EndpointOwnershipProof> endpoint;
  const core::browser::BrowserSetupTarget target{pid, id, core::browser::BrowserProductKind::chromium};
  auto flags = state->run_approved_browser_setup(target, endpoint, {});
  ASSERT_TRUE(flags.has_value()) << flags.error().message;
  EXPECT_EQ(*flags, (core::browser::BrowserSetupFlags{true, false, true, false, false, false, false}));
  EXPECT_EQ(state->remote_debugging(pid, id), true);

  const BrowserRefusal cause{"later refusal", std::nullopt, BrowserRefusalKind::binding_stale};
  EXPECT_EQ(state->rollback_browser_setup(target, cause), cause);
  EXPECT_EQ(state->remote_debugging(pid, id), false);

  ASSERT_TRUE(state->run_approved_browser_setup(target, endpoint, {}).has_value());
  EXPECT_EQ(state->commit_browser_setup_cleanup(target), true);
  EXPECT_TRUE(state->setup_page_closed(pid, id));

  // A window of another process is refused and changes nothing.
  const core::browser::BrowserSetupTarget other{pid + 100000, id, core::browser::BrowserProductKind::chromium};
  EXPECT_FALSE(state->run_approved_browser_setup(other, endpoint, {}).has_value());
  EXPECT_FALSE(state->remote_debugging(pid + 100000, id).has_value());
}

// A browser whose setting is its own (no setting kept here, as the
// person's Chromium on the demo desktop): the setup changes nothing and
// says so, and neither its rollback nor its commit makes a setting up.
TEST(AttachOps, TheSetupLeavesABrowsersOwnSettingAsItIs) {
  ManualClock clock;
  platform::sim::SimDesktop desktop(clock);
  auto state = std::make_shared<BrowserPlatformState>(nullptr, &desktop);
  const std::int64_t pid = getpid();
  const auto window = ::zor::driver::platform_windows::browser::register_simulated_browser(desktop, pid, {0, 0, 800, 600});
  ASSERT_TRUE(window) << window.error();
  std::optional<core::browser::EndpointOwnershipProof> endpoint;
  const core::browser::BrowserSetupTarget target{pid, window->value, core::browser::BrowserProductKind::chromium};
  auto flags = state->run_approved_browser_setup(target, endpoint, {});
  ASSERT_TRUE(flags.has_value()) << flags.error().message;
  EXPECT_EQ(*flags, core::browser::BrowserSetupFlags{});
  EXPECT_FALSE(endpoint.has_value());
  EXPECT_FALSE(state->remote_debugging(pid, window->value).has_value());
  const BrowserRefusal cause{"later refusal", std::nullopt, BrowserRefusalKind::requires_setup};
  EXPECT_EQ(state->rollback_browser_setup(target, cause), cause);
  EXPECT_FALSE(state->remote_debugging(pid, window->value).has_value());
}

TEST(AttachOps, ProcessesAreIdentifiedByTheirExecutable) {
  BrowserPlatformState state(nullptr, nullptr);
  auto self = state.identify_browser_process(getpid(), {});
  ASSERT_TRUE(self.has_value());
  EXPECT_FALSE(self->chromium_engine);
  EXPECT_EQ(self->engine_family, core::browser::BrowserEngineFamily::unknown);
  EXPECT_FALSE(state.identify_browser_process(-5, {}).has_value());
}

TEST(AttachOps, AnAbandonedPromptIsClosedOnlyWhenOneIsOpen) {
  BrowserPlatformState state(nullptr, nullptr);
  EXPECT_EQ(state.close_abandoned_consent_prompt(10, 20), false);
  state.set_reconnect_prompt_answer(10, 20, BrowserPlatformState::ReconnectPromptAnswer::pending);
  std::expected<void, BrowserRefusal> asked;
  std::thread asking([&] { asked = state.prompt_existing_profile_reconnect(nullptr, 10, 20, 1, {}); });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (state.reconnect_prompts_shown() == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  const auto closed = state.close_abandoned_consent_prompt(10, 20);
  asking.join();
  EXPECT_EQ(closed, true);
  EXPECT_FALSE(asked.has_value());
}

TEST(AttachOps, AProcessThatIsNoChromiumIsRefusedWithNothingSetUp) {
  ManualClock clock;
  platform::sim::SimDesktop desktop(clock);
  auto platform = std::make_shared<BrowserPlatformState>(nullptr, &desktop);
  const std::int64_t pid = getpid();
  const auto window = ::zor::driver::platform_windows::browser::register_simulated_browser(desktop, pid, {0, 0, 800, 600});
  ASSERT_TRUE(window) << window.error();
  platform->set_remote_debugging(pid, window->value, false);
  auto tools = core::browser::make_browser_tool_state(platform, clock);
  core::browser::PrepareRequest request;
  request.pid = pid;
  request.window_id = window->value;
  request.session = "s1";
  request.strategy = core::browser::StrategyRequest{core::browser::StrategyRequest::Kind::existing_profile};
  core::browser::AttachContext context;
  context.process_mode = core::authz::PermissionMode::unrestricted;
  auto outcome = core::browser::attach_existing_profile(*tools, request, context);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, BrowserRefusalKind::route_unavailable);
  EXPECT_EQ(platform->remote_debugging(pid, window->value), false);
}

}  // namespace
}  // namespace zor::driver::platform_windows::state
