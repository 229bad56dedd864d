// Bind mode over an approval of the person's own browser: the approval holds
// only for the process, endpoint and native window it named, and a bind it
// does not cover opens no connection.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <variant>

#include "common/clock.h"
#include "driver/core/browser/engine/connect.h"
#include "driver/core/browser/engine/tests/fake_platform.h"
#include "driver/core/browser/grants/existing_profile.h"
#include "driver/core/browser/tools/browser_state.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::browser {
namespace {

using testing::FakeBrowserPlatform;

constexpr std::int64_t kPid = 4200;
constexpr std::uint64_t kWindow = 55;
constexpr const char* kUrl = "ws://127.0.0.1:9555/devtools/browser/person";
const ProcessIdentity kIdentity{kPid, 777, "/usr/lib/chromium/chromium"};

TEST(ApprovedBind, TheApprovalCoversOnlyItsProcessEndpointAndWindow) {
  ManualClock clock;
  auto platform = std::make_shared<FakeBrowserPlatform>();
  auto state = make_browser_tool_state(platform, clock);
  std::atomic<int> connects{0};
  auto engine = std::make_shared<BrowserEngine>(
      state, [&](std::string_view, std::chrono::nanoseconds, std::stop_token)
                 -> std::expected<std::shared_ptr<CdpConnection>, std::string> {
        connects.fetch_add(1);
        return std::unexpected("no browser here");
      });
  struct Case {
    const char* name;
    std::function<void(FakeBrowserPlatform&)> change;
    std::uint64_t window;
    BrowserRefusalKind kind;
    std::string message;
    bool attachment_needs_setup;
  };
  const std::string stale =
      "the approved browser process, endpoint, or native window changed; approve the existing profile again";
  const Case cases[] = {
      {"the endpoint answers another URL",
       [](FakeBrowserPlatform& p) { p.validated->websocket_url = std::string(kUrl) + "x"; }, kWindow,
       BrowserRefusalKind::binding_stale, stale, false},
      {"another window of the approved browser", [](FakeBrowserPlatform& p) { p.window->window_id = kWindow + 1; },
       kWindow + 1, BrowserRefusalKind::binding_stale, stale, false},
      {"the endpoint is gone", [](FakeBrowserPlatform& p) { p.validated.reset(); }, kWindow,
       BrowserRefusalKind::requires_setup,
       "the approved browser endpoint disappeared during reconnect; the approval is kept but nothing is attached, so "
       "call browser_prepare in detail.next_call to attach this browser again",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    end_existing_profile_grant(*state, existing_profile_grant_key("s", std::nullopt, kPid));
    platform->identities[kPid] = kIdentity;
    platform->window = NativeWindowProof{kWindow, "Mail - Chromium", kPid, kPid};
    platform->validated = EndpointOwnershipProof{};
    platform->validated->owner_pid = kPid;
    platform->validated->websocket_url = kUrl;
    NewExistingProfileGrant in;
    in.session = "s";
    in.approved_pid = kPid;
    in.approved_window_id = kWindow;
    in.identity = kIdentity;
    in.endpoint_url = kUrl;
    create_existing_profile_grant(state->grants, clock, std::move(in));
    c.change(*platform);

    auto bound = run_get_browser_state(*engine, tool::CallContext{},
                                       Json{{"session", "s"}, {"pid", kPid}, {"window_id", c.window}});
    ASSERT_TRUE(std::holds_alternative<BrowserRefusal>(bound));
    const BrowserRefusal& refusal = std::get<BrowserRefusal>(bound);
    EXPECT_EQ(refusal.kind, c.kind);
    EXPECT_EQ(refusal.message, c.message);
    if (c.attachment_needs_setup) {
      ASSERT_TRUE(refusal.detail.has_value());
      EXPECT_EQ(refusal.detail->at("attachment"), "needs_setup");
      EXPECT_EQ(refusal.detail->at("next_call").at("arguments").at("window_id"), kWindow);
    }
    // The approval stays; no connection was opened for a bind it does not
    // cover.
    EXPECT_TRUE(state->grants.active_copy(existing_profile_grant_key("s", std::nullopt, kPid)).has_value());
    EXPECT_EQ(connects.load(), 0);
  }
}

}  // namespace
}  // namespace zor::driver::core::browser
