#include "driver/core/browser/prepare/route.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zor::driver::core::browser {
namespace {

TEST(BrowserRouteTest, EachEngineFamilyDescribesItsMissingRoute) {
  struct Case {
    BrowserEngineFamily family;
    BrowserProductKind product;
    const char* operation;
    const char* message;
    const char* detail;
  };
  const std::vector<Case> cases = {
      {BrowserEngineFamily::gecko, BrowserProductKind::firefox, "attach_existing_profile",
       "Firefox browser tools require a WebDriver BiDi or Remote Agent route; attaching to an ordinary running "
       "profile is not supported",
       R"({"operation":"attach_existing_profile","engine_family":"gecko","product":"firefox",)"
       R"("required_protocol":"webdriver_bidi","limitation":"remote_agent_requires_launch_time_enablement"})"},
      {BrowserEngineFamily::chromium, BrowserProductKind::electron, "prepare_isolated_profile",
       "this Chromium-family browser does not expose a supported CDP route",
       R"({"operation":"prepare_isolated_profile","engine_family":"chromium","product":"electron",)"
       R"("required_protocol":"cdp","limitation":"cdp_unavailable"})"},
      {BrowserEngineFamily::webkit, BrowserProductKind::safari, "bind_native_window",
       "Safari browser tools require a WebKit-native automation route; Safari does not expose an attachable CDP "
       "endpoint for an ordinary running profile",
       R"({"operation":"bind_native_window","engine_family":"webkit","product":"safari",)"
       R"("required_protocol":"webkit_automation","limitation":"no_attachable_runtime_endpoint"})"},
      {BrowserEngineFamily::unknown, BrowserProductKind::other, "bind_native_window",
       "this browser engine has no supported typed browser route",
       R"({"operation":"bind_native_window","engine_family":"unknown","product":"other",)"
       R"("required_protocol":"unknown","limitation":"engine_route_unavailable"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    const BrowserRefusal refusal = describe_browser_route(c.family, c.product, c.operation);
    EXPECT_EQ(refusal.kind, BrowserRefusalKind::route_unavailable);
    EXPECT_EQ(refusal.message, c.message);
    ASSERT_TRUE(refusal.detail.has_value());
    EXPECT_EQ(refusal.detail->dump(), c.detail);
  }
}

}  // namespace
}  // namespace zor::driver::core::browser
