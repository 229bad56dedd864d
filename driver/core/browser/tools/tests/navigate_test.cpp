// browser_navigate's argument order and address rule, before any browser
// work (the engine here can open no connection); what the call sends on an
// application's single page, a scripted browser the binding proves without
// windows; the navigation itself runs against Chromium in
// browser_state_test.cpp, on a tab bound there.

#include "driver/core/browser/tools/navigate.h"

#include <gtest/gtest.h>

#include "driver/core/browser/engine/tests/fake_platform.h"
#include "driver/core/browser/engine/tests/scripted_browser.h"
#include "driver/core/browser/grants/sockets.h"
#include "driver/core/browser/tests/store_fixture.h"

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

// The document being left is asked for nothing on the call's own session
// before it is navigated, so that it has its JS context; the navigation
// goes on whatever that answer.
TEST(BrowserNavigate, TheDocumentLeftIsEvaluatedOnTheCallsSessionFirst) {
  constexpr std::int64_t kHost = 6100;
  constexpr const char* kUrl = "ws://127.0.0.1:9777/devtools/browser/embedded";
  struct Case {
    const char* name;
    testing::Scripted evaluated;
  };
  const Case cases[] = {
      {"answered", testing::result_of(Json{{"result", Json{{"type", "undefined"}}}})},
      {"refused", testing::error_of(-32000, "Cannot find default execution context")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedBrowser browser;
    auto platform = std::make_shared<testing::FakeBrowserPlatform>();
    platform->identities[kHost] = ProcessIdentity{kHost, 9, "/opt/app/app"};
    platform->process_class = BrowserProcessClass{false, true};
    platform->window = NativeWindowProof{0x5001, "App", kHost, kHost, 0, 0, 640, 480, true};
    platform->sole_window = true;
    platform->discovered =
        EndpointOwnershipProof{EndpointOwnershipMethod::platform_attested, kHost, kHost, std::nullopt, kUrl, 9777};
    auto state = make_browser_tool_state(platform, system_clock());
    {
      auto held = state->endpoints.lock(system_clock());
      SharedEndpointEntry entry;
      entry.connection = browser.handle();
      held->entries()[kUrl] = entry;
    }
    BrowserEngine engine(state, [](std::string_view, std::chrono::nanoseconds, std::stop_token)
                                    -> std::expected<std::shared_ptr<CdpConnection>, std::string> {
      return std::unexpected("no second socket");
    });
    browser.on("Target.getTargets", testing::result_of(Json{{"targetInfos", Json::array({Json{
                                                                {"targetId", "P1"}, {"type", "page"}, {"url", "app://x/"}}})}}));
    browser.on("Browser.getWindowForTarget", testing::error_of(-32601, "'Browser.getWindowForTarget' wasn't found"));
    auto next = std::make_shared<int>(0);
    browser.on("Target.attachToTarget",
               [next](const Json&) { return testing::result_of(Json{{"sessionId", "S" + std::to_string(++*next)}}); });
    browser.on("Runtime.evaluate", c.evaluated);
    BrowserTargetRecord record = testing::target_record(kHost, 0, {});
    record.process = consent::ProcessIdentity{9, "/opt/app/app", kHost};
    record.endpoint_url = kUrl;
    record.window_id = 0x5001;
    record.endpoint_transport = EndpointTransport::embedded_descendant;
    record.endpoint_access_class = EndpointAccessClass::embedded_application;
    record.tabs.insert(testing::tab_record("tab-a", "P1"));
    const std::string target_id = browser_store_insert_target(*state->store, "s", std::move(record));

    const auto outcome = run_browser_navigate(
        engine, tool::CallContext{},
        Json{{"session", "s"}, {"target_id", target_id}, {"tab_id", "tab-a"}, {"url", "https://a.test/"}});
    ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(outcome));
    const auto& result = std::get<contract::ToolResult>(outcome);
    EXPECT_NE(result.is_error, true) << std::get<contract::TextContent>(result.content[0]).text;
    // S1 is the registered session the connection keeps; the call's is S2.
    std::vector<std::string> sent;
    for (const Json& request : browser.received()) {
      const std::string method = request.value("method", "");
      if (method != "Runtime.evaluate" && method != "Page.navigate") continue;
      sent.push_back(method + " " + request.value("sessionId", "-") + " " + compact(request["params"]));
    }
    EXPECT_EQ(sent, (std::vector<std::string>{R"(Runtime.evaluate S2 {"expression":"void 0","silent":true})",
                                              R"(Page.navigate S2 {"url":"https://a.test/"})"}));
  }
}

}  // namespace
}  // namespace zor::driver::core::browser
