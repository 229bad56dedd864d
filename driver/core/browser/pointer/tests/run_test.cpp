#include "driver/core/browser/pointer/run.h"

#include <gtest/gtest.h>

#include "common/clock.h"
#include "driver/core/browser/engine/tests/fake_platform.h"
#include "driver/core/browser/tool_state.h"

namespace zor::driver::core::browser {
namespace {

// The steps before any browser work, in their order.
TEST(RunBrowserPointer, ReadsTargetThenSessionThenArgumentsThenTheBinding) {
  ManualClock clock;
  auto state = make_browser_tool_state(std::make_shared<testing::FakeBrowserPlatform>(), clock);
  BrowserEngine engine(state, [](std::string_view, std::chrono::nanoseconds, std::stop_token)
                                  -> std::expected<std::shared_ptr<CdpConnection>, std::string> {
    return std::unexpected(std::string("no browser here"));
  });
  const std::string session_text(
      "Browser targets and page refs are session-scoped capabilities - declare an explicit session (start_session) "
      "and pass its id on this call.");
  struct Case {
    const char* arguments;
    std::string text;
  };
  const std::vector<Case> cases = {
      {R"({"session": 5, "action": "fly"})", "Missing required string field: target_id"},
      {R"({"target_id": "bt-1", "session": "s1"})", "Missing required string field: tab_id"},
      {R"({"target_id": "bt-1", "tab_id": "tab-1", "action": "fly"})", session_text},
      {R"({"target_id": "bt-1", "tab_id": "tab-1", "session": "", "action": "hover"})", session_text},
      {R"({"target_id": "bt-1", "tab_id": "tab-1", "session": "default", "action": "hover"})", session_text},
  };
  for (const auto& c : cases) {
    auto outcome = run_browser_pointer(engine, tool::CallContext{}, Json::parse(c.arguments));
    ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(outcome)) << c.arguments;
    const auto& result = std::get<contract::ToolResult>(outcome);
    EXPECT_EQ(result.is_error, std::optional<bool>(true)) << c.arguments;
    EXPECT_EQ(std::get<contract::TextContent>(result.content.at(0)).text, c.text) << c.arguments;
  }
  // A numeric session falls back to the internal one; the arguments are
  // read next, then an unknown target is refused by the gate's look-up.
  auto parsed = run_browser_pointer(engine, tool::CallContext{},
                                    Json::parse(R"({"target_id": "bt-1", "tab_id": "tab-1", "session": 5,
                                                    "_session_id": "s1", "action": "hover"})"));
  ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(parsed));
  EXPECT_EQ(std::get<contract::TextContent>(std::get<contract::ToolResult>(parsed).content.at(0)).text,
            "browser_pointer needs a ref or x/y coordinates");
  auto unbound = run_browser_pointer(engine, tool::CallContext{},
                                     Json::parse(R"({"target_id": "bt-1", "tab_id": "tab-1", "session": "s1",
                                                     "action": "hover", "x": 10, "y": 20})"));
  ASSERT_TRUE(std::holds_alternative<BrowserRefusal>(unbound));
  EXPECT_EQ(std::get<BrowserRefusal>(unbound).kind, BrowserRefusalKind::binding_stale);
}

}  // namespace
}  // namespace zor::driver::core::browser
