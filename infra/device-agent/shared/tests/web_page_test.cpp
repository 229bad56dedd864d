// The page tool's front: the argument rules, the placeholder rules, the tab
// and its browser, the owner's applications and the screen check, most of
// which end before any browser is reached; then the tool against Debian's
// Chromium, its profile in the desktop's folder of a temporary program data
// folder, on the test pages.

#include "infra/device-agent/shared/web_page.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "infra/device-agent/tests/fake_desktop_platform.h"
#include "infra/device-agent/tests/vault_test_support.h"
#include "tests/support/chromium.h"
#include "tests/support/page_server.h"
#include "infra/page/tabs.h"
#include "platform/host/browser_profiles.h"

namespace zor::infra::device_agent::shared {
namespace {

using testing_support::FakeDesktopPlatform;

// The program's data folder unset (no browser is reachable) or a fresh
// folder, put back after.
class WebPageTool : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = ::zor::platform::host::program_data_folder();
    std::string pattern = (std::filesystem::temp_directory_path() / "zor-web-page-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ::zor::platform::host::set_program_data_folder(std::nullopt);
  }
  void TearDown() override {
    ::zor::platform::host::set_program_data_folder(saved_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  // The person's Chromium profile in the data folder `root_`, made; the
  // data folder is set from here on.
  std::filesystem::path chromium_profile() {
    ::zor::platform::host::set_program_data_folder(root_);
    auto made = ::zor::platform::host::make_browser_user_data_folder("Chromium\\User Data", root_);
    EXPECT_TRUE(made.has_value()) << made.error();
    return made.value_or(root_);
  }
  std::expected<Json, AgentError> call(const std::string& text) {
    return web_page_tool(platform_, limits_, vault_, clock_, parse_json(text).value());
  }

  std::optional<std::filesystem::path> saved_;
  std::filesystem::path root_;
  FakeDesktopPlatform platform_;
  OwnerLimits limits_;
  AgentVault vault_;
  ManualClock clock_;
};

// The message of a failure, or "ok".
std::string failure(const std::expected<Json, AgentError>& result) {
  return result ? std::string("ok") : result.error().message();
}

TEST_F(WebPageTool, RefusalsBeforeAnyBrowserIsReached) {
  const std::string missing_tail =
      " of Vorn's: it was closed, or its browser quit, or it isn't one Vorn opened. goto with no tab opens one";
  const std::string alone =
      "a placeholder from the person's vault is only typed by fill, alone, into one field; nothing was typed";
  const std::string as_value =
      "a placeholder from the person's vault is only typed by fill, as its value; nothing was typed";
  struct Case {
    std::string arguments;
    AgentErrorKind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"({"action": "click"})", AgentErrorKind::bad_request, "click needs a tab: goto opens one"},
      {R"({"action": "click", "tab": "Edge~ABC"})", AgentErrorKind::not_found, "there's no tab Edge~ABC" + missing_tail},
      {R"({"action": "click", "tab": "edge~"})", AgentErrorKind::not_found, "there's no tab edge~" + missing_tail},
      {R"({"action": "click", "tab": "~ABC"})", AgentErrorKind::not_found, "there's no tab ~ABC" + missing_tail},
      {R"({"action": "click", "tab": "ABC"})", AgentErrorKind::not_found, "there's no tab ABC" + missing_tail},
      {R"({"action": "press", "tab": "edge~A", "value": "{{pin}}"})", AgentErrorKind::bad_request, alone},
      {R"({"action": "click", "tab": "edge~A", "locator": [{"by": "role", "value": "button", "name": "{{pin}}"}]})",
       AgentErrorKind::bad_request, as_value},
      {R"({"action": "fill", "tab": "edge~A", "value": "x", "locator": [{"by": "css", "value": "#{{pin}}"}]})",
       AgentErrorKind::bad_request, as_value},
      {R"({"action": "goto", "url": "https://example.com/?q={{pin}}"})", AgentErrorKind::bad_request, as_value},
      {R"({"action": "goto", "browser": "Chrome"})", AgentErrorKind::bad_request,
       "there's no Chrome to reach here: chrome, edge, brave, chromium"},
  };
  for (const Case& c : cases) {
    const auto result = call(c.arguments);
    ASSERT_FALSE(result.has_value()) << c.arguments;
    EXPECT_EQ(result.error().kind(), c.kind) << c.arguments;
    EXPECT_EQ(result.error().message(), c.message) << c.arguments;
  }
  // The arguments' own refusals, with the reader's whole text after the
  // tool's name.
  const std::vector<Case> unread = {
      {R"({"action": "text", "tab": "edge~A", "timeout": -1})", AgentErrorKind::bad_request,
       "web_page: invalid value: integer `-1`, expected u32"},
      {R"({"action": "text", "tab": "edge~A", "timeout": 1.5})", AgentErrorKind::bad_request,
       "web_page: invalid type: floating point `1.5`, expected u32"},
      {R"({"action": "text", "tab": "edge~A", "max_chars": 4294967296})", AgentErrorKind::bad_request,
       "web_page: invalid value: integer `4294967296`, expected u32"},
      {R"({"tab": "edge~A"})", AgentErrorKind::bad_request, "web_page: missing field `action`"},
      {R"({"action": 3})", AgentErrorKind::bad_request, "web_page: invalid type: integer `3`, expected a string"},
  };
  for (const Case& c : unread) {
    const auto result = call(c.arguments);
    ASSERT_FALSE(result.has_value()) << c.arguments;
    EXPECT_EQ(result.error().kind(), c.kind) << c.arguments;
    EXPECT_EQ(result.error().message(), c.message) << c.arguments;
  }
  // The largest u32 is taken: the call goes on, to find no browser here.
  EXPECT_EQ(failure(call(R"({"action": "text", "tab": "edge~A", "max_chars": 4294967295})")),
            page::no_browser_message());
  // Nothing was noted: no fill got as far as the browser's windows.
  EXPECT_TRUE(vault_.state.typed_surfaces.empty());
}

TEST_F(WebPageTool, TheBrowserComesFromTheTabElseTheRequest) {
  // With only Edge allowed, a call that passes the owner's check went to the
  // edge row, and then finds no browser to reach (no data folder).
  limits_.apps = std::vector<std::string>{"Microsoft Edge"};
  EXPECT_EQ(failure(call(R"({"action": "goto", "browser": "edge", "session": "s1", "url": "https://a.test/"})")),
            page::no_browser_message());
  EXPECT_EQ(failure(call(R"({"browser": "edge", "action": "text", "tab": "edge~T1", "max_chars": 0})")),
            page::no_browser_message());
  // The tab's browser wins over the request.
  EXPECT_EQ(failure(call(R"({"action": "goto", "tab": "edge~T1", "browser": "chrome", "url": "https://a.test/"})")),
            page::no_browser_message());
  const auto chrome = call(R"({"action": "goto", "browser": "chrome"})");
  ASSERT_FALSE(chrome.has_value());
  EXPECT_EQ(chrome.error(), limits_apps_refusal(limits_, "Google Chrome").error());
  // A locked screen's refusal comes back unchanged, before the tab is looked at.
  platform_.lock_screen(AgentError::locked("the computer is locked"));
  const auto locked = call(R"({"action": "click"})");
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error(), AgentError::locked("the computer is locked"));
}

// Debian's Chromium with its profile where the chromium row looks for it.
TEST_F(WebPageTool, ActionsInARealChromium) {
  if (!page::testing::Chromium::installed() || !page::testing::PageServer::installed()) {
    GTEST_SKIP() << "Chromium or Python is not installed (scripts/setup.sh installs them)";
  }
  auto pages = page::testing::PageServer::start();
  ASSERT_TRUE(pages.has_value()) << "the test pages' server did not start";
  const auto profile = chromium_profile();
  auto browser = page::testing::Chromium::start(page::testing::kPagesResolverRules, profile);
  ASSERT_TRUE(browser.has_value()) << "Chromium did not announce its DevTools endpoint";
  platform_.set_windows({{.id = "70", .app = "Chromium", .name = "Form", .pid = 9},
                         {.id = "71", .app = "Notepad", .name = "notes", .pid = 10}});

  Json go = {{"action", "goto"}, {"url", pages->address("/form.html")}, {"browser", "chromium"}};
  auto opened = web_page_tool(platform_, limits_, vault_, clock_, go);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  const Json answer = (*opened)["structuredContent"];
  const std::string tab = answer["tab"].get<std::string>();
  EXPECT_EQ(tab.rfind("chromium~", 0), 0u) << tab;
  EXPECT_EQ(answer["url"], pages->address("/form.html"));

  const auto with_tab = [&](Json arguments) {
    arguments["tab"] = tab;
    return web_page_tool(platform_, limits_, vault_, clock_, std::move(arguments));
  };
  // An action the page does not know passes every check here.
  const auto tapped = with_tab({{"action", "tap"}, {"locator", Json::parse(R"([{"by": "css", "value": "#name"}])")}});
  ASSERT_FALSE(tapped.has_value());
  EXPECT_NE(tapped.error().message().find("no such action: tap"), std::string::npos) << tapped.error().message();
  // max_chars 0 reads.
  auto read = with_tab({{"action", "text"}, {"max_chars", 0}});
  ASSERT_TRUE(read.has_value()) << read.error().message();
  // A picture while nothing from the vault is on the screen.
  auto picture = with_tab({{"action", "screenshot"}});
  ASSERT_TRUE(picture.has_value()) << picture.error().message();
  EXPECT_EQ((*picture)["content"][1]["type"], "image");
  // A plain fill types; the next read sees it.
  const Json name = Json::parse(R"([{"by": "css", "value": "#name"}])");
  auto filled = with_tab({{"action", "fill"}, {"locator", name}, {"value", "new words"}});
  ASSERT_TRUE(filled.has_value()) << filled.error().message();
  auto value = with_tab({{"action", "input_value"}, {"locator", name}});
  ASSERT_TRUE(value.has_value()) << value.error().message();
  EXPECT_EQ((*value)["structuredContent"]["value"], "new words");
  // A fill from the vault with nothing held types nothing.
  const auto vaulted = with_tab({{"action", "fill"}, {"locator", name}, {"value", "{{card_number}}"}});
  EXPECT_EQ(failure(vaulted), "there is no {{card_number}} here; the person has not given one");
  value = with_tab({{"action", "input_value"}, {"locator", name}});
  ASSERT_TRUE(value.has_value()) << value.error().message();
  EXPECT_EQ((*value)["structuredContent"]["value"], "new words");
  // Held, the real value is typed; the typing is noted (the browser's
  // window as a typed surface), and pictures wait for the hold to end.
  ASSERT_TRUE(testing_support::hold_secret(vault_, clock_, "card_number", "4111 1111 1111 1111"));
  filled = with_tab({{"action", "fill"}, {"locator", name}, {"value", "{{card_number}}"}});
  ASSERT_TRUE(filled.has_value()) << filled.error().message();
  EXPECT_EQ(compact(*filled).find("4111"), std::string::npos);
  value = with_tab({{"action", "evaluate"}, {"value", "document.querySelector('#name').value"}});
  ASSERT_TRUE(value.has_value()) << value.error().message();
  EXPECT_EQ((*value)["structuredContent"]["value"], "4111 1111 1111 1111");
  {
    std::lock_guard lock(vault_.lock);
    EXPECT_EQ(vault_typed_surfaces(vault_.state, vault_instant(clock_.now())), std::vector<std::string>{"70"});
  }
  EXPECT_EQ(failure(with_tab({{"action", "screenshot"}})),
            "no picture of a page while something from the person's vault is on this screen (five minutes at most): "
            "read it with text or inner_text");
  clock_.advance(std::chrono::seconds(299));
  EXPECT_NE(failure(with_tab({{"action", "screenshot"}})), "ok");
  clock_.advance(std::chrono::seconds(1));
  picture = with_tab({{"action", "screenshot"}});
  ASSERT_TRUE(picture.has_value()) << picture.error().message();
  // With no window of the browser listed, the tab itself is what shows it.
  platform_.set_windows({{.id = "71", .app = "Notepad", .name = "notes", .pid = 10}});
  ASSERT_TRUE(testing_support::hold_secret(vault_, clock_, "card_number", "4111 1111 1111 1111"));
  ASSERT_TRUE(with_tab({{"action", "fill"}, {"locator", name}, {"value", "{{card_number}}"}}).has_value());
  {
    std::lock_guard lock(vault_.lock);
    EXPECT_EQ(vault_typed_surfaces(vault_.state, vault_instant(clock_.now())), std::vector<std::string>{tab});
  }
  EXPECT_NE(failure(with_tab({{"action", "screenshot"}})), "ok");
  // Closing the tab: its id names nothing after.
  ASSERT_TRUE(with_tab({{"action", "close"}}).has_value());
  const auto gone = with_tab({{"action", "text"}});
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind(), AgentErrorKind::not_found) << gone.error().message();
}

// A link kept from an earlier call belongs to a browser that has since
// restarted: the next call connects once more instead of answering the loss.
TEST_F(WebPageTool, TheFirstCallAfterTheBrowserRestartedConnectsAgain) {
  if (!page::testing::Chromium::installed() || !page::testing::PageServer::installed()) {
    GTEST_SKIP() << "Chromium or Python is not installed (scripts/setup.sh installs them)";
  }
  auto pages = page::testing::PageServer::start();
  ASSERT_TRUE(pages.has_value()) << "the test pages' server did not start";
  const auto profile = chromium_profile();
  const Json go = {{"action", "goto"}, {"url", pages->address("/form.html")}, {"browser", "chromium"}};

  auto first = page::testing::Chromium::start(page::testing::kPagesResolverRules, profile);
  ASSERT_TRUE(first.has_value()) << "Chromium did not announce its DevTools endpoint";
  auto opened = web_page_tool(platform_, limits_, vault_, clock_, go);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  const std::string old_tab = (*opened)["structuredContent"]["tab"].get<std::string>();

  first->kill_now();
  std::filesystem::remove(profile / "DevToolsActivePort");
  auto second = page::testing::Chromium::start(page::testing::kPagesResolverRules, profile);
  ASSERT_TRUE(second.has_value()) << "Chromium did not start again";
  auto again = web_page_tool(platform_, limits_, vault_, clock_, go);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  const std::string tab = (*again)["structuredContent"]["tab"].get<std::string>();
  EXPECT_NE(tab, old_tab);
  Json read = {{"action", "text"}, {"tab", tab}};
  auto text = web_page_tool(platform_, limits_, vault_, clock_, read);
  ASSERT_TRUE(text.has_value()) << text.error().message();
  // A tab of the browser that went names nothing now.
  read["tab"] = old_tab;
  const auto gone = web_page_tool(platform_, limits_, vault_, clock_, read);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind(), AgentErrorKind::not_found) << gone.error().message();
}

}  // namespace
}  // namespace zor::infra::device_agent::shared
