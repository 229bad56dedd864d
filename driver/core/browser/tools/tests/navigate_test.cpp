// browser_navigate's argument order and address rule, before any browser
// work (the engine here can open no connection); the navigation itself runs
// against Chromium in browser_state_test.cpp, on a tab bound there.

#include "driver/core/browser/tools/navigate.h"

#include <gtest/gtest.h>

#include "driver/core/browser/engine/tests/fake_platform.h"

namespace zor::driver::core::browser {
namespace {

TEST(BrowserNavigate, TheAddressSentIsTheParsedOne) {
  struct Case {
    std::string input;
    std::optional<std::string> sent;
  };
  const Case cases[] = {
      {"HTTPS://Pages.zor.test:80/a", "https://pages.zor.test:80/a"},
      {"ABOUT:blank", "about:blank"},
      {" http://x", "http://x/"},
      {"http:/x", "http://x/"},  // the parser's reading of one slash
      {"file:///etc/passwd", std::nullopt},
      {"chrome://settings", std::nullopt},
      {"data:text/html,x", std::nullopt},
      {"java\tscript:alert(1)", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"example.test", std::nullopt},
      {"", std::nullopt},
      {"http://x.test/" + std::string(64 * 1024 - 14, 'a'), "http://x.test/" + std::string(64 * 1024 - 14, 'a')},
      {"http://x.test/" + std::string(64 * 1024 - 13, 'a'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(browser_navigable_url(c.input), c.sent) << c.input.substr(0, 40);
}

TEST(BrowserNavigate, ArgumentsInOrderAndNothingSentForARefusedAddress) {
  ManualClock clock;
  auto platform = std::make_shared<testing::FakeBrowserPlatform>();
  BrowserEngine engine(make_browser_tool_state(platform, clock),
                       [](std::string_view, std::chrono::nanoseconds, std::stop_token)
                           -> std::expected<std::shared_ptr<CdpConnection>, std::string> {
                         ADD_FAILURE() << "no connection may be opened";
                         return std::unexpected(std::string("no"));
                       });
  const std::string only = "browser_navigate only accepts http/https/about URLs, got: ";
  struct Case {
    Json arguments;
    std::string text;
  };
  const Case cases[] = {
      {Json{{"session", "s"}}, "Missing required string field: target_id"},
      {Json{{"session", "s"}, {"target_id", ""}, {"url", 5}}, "Missing required string field: tab_id"},
      {Json{{"session", "s"}, {"target_id", "bt-1"}, {"tab_id", "t"}}, "Missing required string field: url"},
      {Json{{"target_id", "bt-1"}, {"tab_id", "t"}, {"url", "file:///x"}},
       "Browser targets and page refs are session-scoped capabilities - declare an explicit session "
       "(start_session) and pass its id on this call."},
      {Json{{"session", "s"}, {"target_id", "bt-1"}, {"tab_id", "t"}, {"url", "java\tscript:x"}},
       only + "java\tscript:x"},
      {Json{{"session", "s"}, {"target_id", "bt-1"}, {"tab_id", "t"}, {"url", "FILE:///x"}}, only + "FILE:///x"},
  };
  for (const auto& c : cases) {
    const auto outcome = run_browser_navigate(engine, tool::CallContext{}, c.arguments);
    ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(outcome)) << c.arguments.dump();
    const auto& result = std::get<contract::ToolResult>(outcome);
    EXPECT_EQ(result.is_error, true);
    EXPECT_FALSE(result.structured_content.has_value());
    EXPECT_EQ(std::get<contract::TextContent>(result.content[0]).text, c.text) << c.arguments.dump();
  }
  // Past the address: the store holds no such target.
  const auto unbound = run_browser_navigate(
      engine, tool::CallContext{},
      Json{{"session", "s"}, {"target_id", "bt-1"}, {"tab_id", "t"}, {"url", "https://a.test/"}});
  ASSERT_TRUE(std::holds_alternative<BrowserRefusal>(unbound));
  EXPECT_EQ(std::get<BrowserRefusal>(unbound).kind, BrowserRefusalKind::binding_stale);
}

}  // namespace
}  // namespace zor::driver::core::browser
