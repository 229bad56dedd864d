// The agent's own tabs: the exact commands around one action against a
// scripted browser, the tool result's shape, adoption through openers, and
// the same paths in a real headless Chromium.

#include "infra/page/tabs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "lib/devtools/tests/script_server.h"
#include "tests/support/chromium.h"

namespace zor::infra::page {
namespace {

using namespace std::chrono_literals;
using devtools::testing::Frame;
using devtools::testing::reply;
using devtools::testing::ScriptServer;

PageAction succeed(ActOutcome outcome = {}) {
  return [outcome](CdpSession&, const PageWait&) -> std::expected<ActOutcome, std::string> { return outcome; };
}

PageAction fail_with(std::string text) {
  return [text](CdpSession&, const PageWait&) -> std::expected<ActOutcome, std::string> {
    return std::unexpected(text);
  };
}

// A scripted browser that makes tabs T1, T2, ... and answers the attach
// sequence; `targets` is what Target.getTargets lists.
struct FakeBrowser {
  FakeBrowser()
      : loop(std::move(*PageLoop::start())),
        server([this](const Json& c) -> std::vector<Frame> {
          const std::string method = c.value("method", "");
          if (method == "Target.createTarget") {
            return {reply(c, made_no_tab ? Json{{"targetId", 5}} : Json{{"targetId", "T" + std::to_string(++made)}})};
          }
          if (method == "Target.attachToTarget") {
            if (attach_closes) {
              return {Frame::close()};
            }
            if (attach_refuses) {
              return {Frame::json({{"id", c["id"]}, {"error", {{"message", "No target with given id found"}}}})};
            }
            return {reply(c, {{"sessionId", "S"}})};
          }
          if (method == refused_setup) {
            return {Frame::json({{"id", c["id"]}, {"error", {{"message", "refused"}}}})};
          }
          if (method == "Page.getFrameTree") {
            return {reply(c, {{"frameTree", {{"frame", {{"id", "F"}}}}}})};
          }
          if (method == "Runtime.evaluate") {
            return {reply(c, {{"result", {{"type", "object"}, {"value", {{"url", "about:blank"}, {"title", "t"}}}}}})};
          }
          if (method == "Target.getTargets") {
            return {reply(c, {{"targetInfos", targets}})};
          }
          if (method == "Target.detachFromTarget" && detach_unanswered) {
            return {};
          }
          return {reply(c)};
        }) {
    auto connected = connect_devtools(*loop, server.endpoint(), 5s, PageWait{});
    EXPECT_TRUE(connected.has_value());
    session = std::move(connected).value();
  }
  // The methods once at least `count` commands have come in.
  std::vector<std::string> methods(std::size_t count = 0) const {
    std::vector<std::string> out;
    for (const Json& c : server.await_commands(count)) {
      out.push_back(c.value("method", ""));
    }
    return out;
  }

  int made = 0;
  bool made_no_tab = false;
  bool attach_refuses = false;
  bool attach_closes = false;
  std::string refused_setup;  // a set-up command the browser refuses
  bool detach_unanswered = false;
  Json targets = Json::array();
  std::unique_ptr<PageLoop> loop;
  ScriptServer server;
  std::unique_ptr<CdpSession> session;
  std::set<std::string> owned;
};

TEST(RunInTab, AGotoWithoutATabOpensAttachesActsAndDetaches) {
  FakeBrowser browser;
  auto result = run_in_tab(*browser.session, browser.owned, "chrome", std::nullopt, "goto", succeed(), PageWait{});
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(compact(*result),
            R"({"content":[{"type":"text","text":"{\"tab\":\"chrome~T1\",\"url\":\"about:blank\",\"title\":\"t\"}"}],)"
            R"("isError":false,"structuredContent":{"tab":"chrome~T1","url":"about:blank","title":"t"}})");
  EXPECT_EQ(browser.methods(7),
            (std::vector<std::string>{"Target.createTarget", "Target.attachToTarget", "Page.enable", "Page.getFrameTree",
                                      "Network.enable", "Runtime.evaluate", "Target.detachFromTarget"}));
  const auto commands = browser.server.commands();
  EXPECT_EQ(compact(commands[0]["params"]), R"({"url":"about:blank","newWindow":true,"background":true})");
  EXPECT_EQ(compact(commands[1]["params"]), R"({"targetId":"T1","flatten":true})");
  EXPECT_FALSE(commands[1].contains("sessionId"));
  EXPECT_EQ(commands[2]["sessionId"], "S");
  EXPECT_EQ(compact(commands[6]["params"]), R"({"sessionId":"S"})");
  EXPECT_FALSE(commands[6].contains("sessionId"));
  EXPECT_EQ(browser.owned, std::set<std::string>{"T1"});
  EXPECT_FALSE(browser.session->session_id.has_value());
  EXPECT_EQ(browser.session->main_frame_id, "F");

  // A second goto without a tab opens a second one; both are remembered.
  ASSERT_TRUE(run_in_tab(*browser.session, browser.owned, "chrome", std::nullopt, "goto", succeed(), PageWait{}));
  EXPECT_EQ(browser.owned, (std::set<std::string>{"T1", "T2"}));
}

TEST(RunInTab, AFailingActionStillDetachesAndReadsNoTitle) {
  FakeBrowser browser;
  auto result =
      run_in_tab(*browser.session, browser.owned, "edge", std::nullopt, "click", fail_with("no element"), PageWait{});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), (PageFailure{PageFailure::Form::text, "no element"}));
  const auto methods = browser.methods(6);
  EXPECT_EQ(methods.back(), "Target.detachFromTarget");
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "Runtime.evaluate"), 0);
  EXPECT_FALSE(browser.session->session_id.has_value());

  // An action failure that marks a lost browser is of kind "WebPage".
  auto lost = run_in_tab(*browser.session, browser.owned, "edge", "T1", "click",
                         fail_with("the browser closed: Connection reset by peer"), PageWait{});
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().form, PageFailure::Form::web_page);
}

TEST(RunInTab, TheDetachsReplyIsNotAwaited) {
  // A browser that never answers the detach: the call still ends, and the
  // next call on the connection works.
  FakeBrowser browser;
  browser.detach_unanswered = true;
  auto first = std::async(std::launch::async, [&] {
    return run_in_tab(*browser.session, browser.owned, "chrome", std::nullopt, "goto", succeed(), PageWait{});
  });
  if (first.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "the call waited for the detach's reply";
    std::abort();
  }
  ASSERT_TRUE(first.get().has_value());
  EXPECT_EQ(browser.methods(7).back(), "Target.detachFromTarget");
  auto second = run_in_tab(*browser.session, browser.owned, "chrome", "T1", "goto", succeed(), PageWait{});
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ((*second)["structuredContent"]["title"], "t");
}

TEST(RunInTab, CloseForgetsTheTabAndASecondCloseIsRefused) {
  FakeBrowser browser;
  ASSERT_TRUE(run_in_tab(*browser.session, browser.owned, "brave", std::nullopt, "goto", succeed(), PageWait{}));
  const std::size_t before = browser.server.await_commands(7).size();
  auto closed = run_in_tab(*browser.session, browser.owned, "brave", "T1", "close", succeed(), PageWait{});
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(compact((*closed)["structuredContent"]), R"({"tab":"brave~T1","url":"","title":""})");
  EXPECT_EQ(browser.methods().at(before), "Target.closeTarget");
  EXPECT_EQ(browser.server.commands().size(), before + 1);  // neither attach nor detach
  EXPECT_TRUE(browser.owned.empty());
  auto again = run_in_tab(*browser.session, browser.owned, "brave", "T1", "close", succeed(), PageWait{});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), (PageFailure{PageFailure::Form::missing_tab,
                                        "there's no tab brave~T1 of Vorn's: it was closed, or its browser quit, or it "
                                        "isn't one Vorn opened. goto with no tab opens one"}));
}

TEST(RunInTab, FailuresOfTheTabCommands) {
  {
    FakeBrowser browser;
    browser.made_no_tab = true;
    auto result = run_in_tab(*browser.session, browser.owned, "chrome", std::nullopt, "goto", succeed(), PageWait{});
    EXPECT_EQ(result.error(), (PageFailure{PageFailure::Form::text, "the browser made no tab"}));
    EXPECT_TRUE(browser.owned.empty());
  }
  {
    // An attach the browser refuses (a tab closed from outside): the
    // missing-tab error, and the tab is still remembered.
    FakeBrowser browser;
    browser.owned.insert("T9");
    browser.attach_refuses = true;
    auto result = run_in_tab(*browser.session, browser.owned, "chrome", "T9", "text", succeed(), PageWait{});
    EXPECT_EQ(result.error().form, PageFailure::Form::missing_tab);
    EXPECT_EQ(result.error().message, missing_tab_message("chrome~T9"));
    EXPECT_TRUE(browser.owned.contains("T9"));
  }
  {
    FakeBrowser browser;
    browser.owned.insert("T9");
    browser.attach_closes = true;
    auto result = run_in_tab(*browser.session, browser.owned, "chrome", "T9", "text", succeed(), PageWait{});
    EXPECT_EQ(result.error(), (PageFailure{PageFailure::Form::web_page, "the browser closed"}));
  }
  // A refused set-up command ends the call: nothing after it is sent, the
  // action does not run and nothing is detached.
  const struct {
    const char* refused;
    std::vector<std::string> sent;
  } setups[] = {
      {"Page.enable", {"Target.attachToTarget", "Page.enable"}},
      {"Page.getFrameTree", {"Target.attachToTarget", "Page.enable", "Page.getFrameTree"}},
      {"Network.enable", {"Target.attachToTarget", "Page.enable", "Page.getFrameTree", "Network.enable"}},
  };
  for (const auto& c : setups) {
    FakeBrowser browser;
    browser.owned.insert("T9");
    browser.refused_setup = c.refused;
    bool acted = false;
    auto result = run_in_tab(
        *browser.session, browser.owned, "chrome", "T9", "text",
        [&acted](CdpSession&, const PageWait&) -> std::expected<ActOutcome, std::string> {
          acted = true;
          return ActOutcome{};
        },
        PageWait{});
    ASSERT_FALSE(result.has_value()) << c.refused;
    EXPECT_FALSE(acted) << c.refused;
    // A plain command after the call: the browser has seen nothing more
    // from it by the time this is answered.
    EXPECT_TRUE(cdp_call(*browser.session, "Browser.getVersion", Json::object(), false, PageWait{}));
    auto sent = browser.methods();
    ASSERT_FALSE(sent.empty());
    sent.pop_back();
    EXPECT_EQ(sent, c.sent) << c.refused;
  }
}

TEST(RunInTab, TabsOpenedByOwnTabsAreAdoptedUpToEightOpenersBack) {
  FakeBrowser browser;
  browser.owned.insert("A");
  // A opens C1, C1 opens C2, ... C9; X has no opener; junk rows are skipped.
  Json infos = Json::array({"junk", Json{{"targetId", 3}, {"openerId", "A"}}, Json{{"targetId", "X"}}});
  for (int i = 1; i <= 9; ++i) {
    infos.push_back({{"targetId", "C" + std::to_string(i)}, {"openerId", i == 1 ? "A" : "C" + std::to_string(i - 1)}});
  }
  browser.targets = infos;
  for (const std::string refused : {"C9", "X", "Y"}) {
    auto result = run_in_tab(*browser.session, browser.owned, "chrome", refused, "text", succeed(), PageWait{});
    ASSERT_FALSE(result.has_value()) << refused;
    EXPECT_EQ(result.error().form, PageFailure::Form::missing_tab) << refused;
  }
  EXPECT_EQ(browser.owned, std::set<std::string>{"A"});
  ASSERT_TRUE(run_in_tab(*browser.session, browser.owned, "chrome", "C8", "text", succeed(), PageWait{}));
  EXPECT_TRUE(browser.owned.contains("C8"));
  // C9's nearest owned opener is now one back.
  ASSERT_TRUE(run_in_tab(*browser.session, browser.owned, "chrome", "C9", "text", succeed(), PageWait{}));
}

TEST(TargetOpener, FirstMatchingObjectWithAStringOpener) {
  const Json infos = Json::parse(R"([1, {"targetId": "A"}, {"targetId": "B", "openerId": 4},
      {"targetId": "C", "openerId": "A"}, {"targetId": "C", "openerId": "B"}])");
  EXPECT_EQ(target_opener(infos, "A"), std::nullopt);
  EXPECT_EQ(target_opener(infos, "B"), std::nullopt);
  EXPECT_EQ(target_opener(infos, "C"), "A");
  EXPECT_EQ(target_opener(infos, "D"), std::nullopt);
  EXPECT_EQ(target_opener(Json::object(), "C"), std::nullopt);
}

TEST(PageToolResult, NullMembersGoAndAPictureFollowsTheText) {
  Json answer = Json::object();
  answer["tab"] = "chrome~T";
  answer["url"] = "u";
  answer["title"] = "";
  answer["value"] = 0;
  answer["status"] = nullptr;
  answer["refused"] = "r";
  const Json result = page_tool_result(answer, "QUJD");
  EXPECT_EQ(compact(result),
            R"({"content":[{"type":"text","text":"{\"tab\":\"chrome~T\",\"url\":\"u\",\"title\":\"\",\"value\":0,\"refused\":\"r\"}"},)"
            R"({"type":"image","mimeType":"image/jpeg","data":"QUJD"}],"isError":false,)"
            R"("structuredContent":{"tab":"chrome~T","url":"u","title":"","value":0,"refused":"r"}})");
}

// In a real headless Chromium.
class ChromiumTabs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::Chromium::installed()) {
      GTEST_SKIP() << "Chromium is not installed (scripts/setup.sh installs it)";
    }
    auto started = testing::Chromium::start();
    ASSERT_TRUE(started.has_value()) << "Chromium did not announce its DevTools endpoint";
    browser_.emplace(std::move(*started));
    loop_ = std::move(*PageLoop::start());
    auto connected = connect_devtools(*loop_, browser_->endpoint(), 30s, PageWait{});
    ASSERT_TRUE(connected.has_value()) << connected.error();
    session_ = std::move(*connected);
  }
  void TearDown() override {
    session_.reset();
    loop_.reset();
  }

  std::unique_ptr<CdpSession> other_client() {
    auto connected = connect_devtools(*loop_, browser_->endpoint(), 30s, PageWait{});
    EXPECT_TRUE(connected.has_value());
    return connected ? std::move(*connected) : nullptr;
  }

  Json targets(CdpSession& session) {
    auto listed = cdp_call(session, "Target.getTargets", Json::object(), false, PageWait{});
    EXPECT_TRUE(listed.has_value());
    return listed ? (*listed)["targetInfos"] : Json::array();
  }

  std::string new_tab() {
    auto result = run_in_tab(*session_, owned_, "chromium", std::nullopt, "goto", succeed(), PageWait{});
    EXPECT_TRUE(result.has_value());
    if (!result) {
      return {};
    }
    const std::string label = (*result)["structuredContent"]["tab"];
    return label.substr(label.find('~') + 1);
  }

  std::optional<testing::Chromium> browser_;
  std::unique_ptr<PageLoop> loop_;
  std::unique_ptr<CdpSession> session_;
  std::set<std::string> owned_;
};

TEST_F(ChromiumTabs, TwoGotosOpenTwoOwnedTabsAndAnEmptyAnswerHasThreeMembers) {
  auto first = run_in_tab(*session_, owned_, "chromium", std::nullopt, "goto", succeed(), PageWait{});
  ASSERT_TRUE(first.has_value()) << first.error().message;
  const std::string second = new_tab();
  ASSERT_EQ(owned_.size(), 2u);
  const Json& answer = (*first)["structuredContent"];
  EXPECT_EQ(answer.size(), 3u);
  EXPECT_EQ(answer.at("url"), "about:blank");
  EXPECT_EQ(answer.at("title"), "");
  EXPECT_EQ((*first)["content"][0]["text"], compact(answer));
  int pages = 0;
  for (const Json& info : targets(*session_)) {
    if (owned_.contains(info.value("targetId", ""))) {
      EXPECT_EQ(info["type"], "page");
      EXPECT_EQ(info["attached"], false);  // detached after the call
      ++pages;
    }
  }
  EXPECT_EQ(pages, 2);
}

TEST_F(ChromiumTabs, PopupsOfOwnTabsAreAdoptedNineBackIsRefused) {
  const std::string root = new_tab();
  PageAction open_chain = [](CdpSession& session, const PageWait& wait) -> std::expected<ActOutcome, std::string> {
    auto opened = page_evaluate(session,
                                "(() => { let w = window; for (let i = 0; i < 9; i++) { w = w.open('about:blank'); "
                                "if (!w) return i; } return 9; })()",
                                10s, wait);
    if (!opened) {
      return std::unexpected(opened.error());
    }
    return ActOutcome{.value = *opened};
  };
  auto opened = run_in_tab(*session_, owned_, "chromium", root, "evaluate", open_chain, PageWait{});
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  ASSERT_EQ((*opened)["structuredContent"]["value"], 9);
  // Follow the openers from the root: chain[i] is i + 1 openers from it.
  std::vector<std::string> chain;
  std::string parent = root;
  for (int i = 0; i < 9; ++i) {
    std::string child;
    for (const Json& info : targets(*session_)) {
      if (info.value("openerId", "") == parent) {
        child = info["targetId"];
      }
    }
    ASSERT_FALSE(child.empty()) << "no tab opened by level " << i;
    chain.push_back(child);
    parent = child;
  }
  auto nine_back = run_in_tab(*session_, owned_, "chromium", chain[8], "text", succeed(), PageWait{});
  ASSERT_FALSE(nine_back.has_value());
  EXPECT_EQ(nine_back.error().form, PageFailure::Form::missing_tab);
  auto eight_back = run_in_tab(*session_, owned_, "chromium", chain[7], "text", succeed(), PageWait{});
  ASSERT_TRUE(eight_back.has_value()) << eight_back.error().message;
  EXPECT_TRUE(owned_.contains(chain[7]));
  EXPECT_FALSE(owned_.contains(chain[8]));
}

TEST_F(ChromiumTabs, OtherClientsTabsAreNeverAttached) {
  auto other = other_client();
  ASSERT_NE(other, nullptr);
  auto created = cdp_call(*other, "Target.createTarget", {{"url", "about:blank"}}, false, PageWait{});
  ASSERT_TRUE(created.has_value());
  const std::string theirs = (*created)["targetId"];
  auto result = run_in_tab(*session_, owned_, "chromium", theirs, "text", succeed(), PageWait{});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            (PageFailure{PageFailure::Form::missing_tab, missing_tab_message("chromium~" + theirs)}));
  for (const Json& info : targets(*session_)) {
    if (info.value("targetId", "") == theirs) {
      EXPECT_EQ(info["attached"], false);
    }
  }
}

TEST_F(ChromiumTabs, ATabClosedFromOutsideIsMissingAndStaysKnown) {
  const std::string tab = new_tab();
  auto other = other_client();
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(cdp_call(*other, "Target.closeTarget", {{"targetId", tab}}, false, PageWait{}).has_value());
  // The tab may still be going when the call attaches to it: its detach must
  // end the call (bounded here so a fault fails instead of hanging).
  auto result = run_in_tab(*session_, owned_, "chromium", tab, "text", succeed(), PageWait{}.within(30s));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().form, PageFailure::Form::missing_tab);
  EXPECT_TRUE(owned_.contains(tab));
}

TEST_F(ChromiumTabs, AFailingActionStillDetaches) {
  const std::string tab = new_tab();
  bool attached_during = false;
  PageAction failing = [&](CdpSession& session, const PageWait& wait) -> std::expected<ActOutcome, std::string> {
    attached_during = session.session_id.has_value() && page_evaluate(session, "1", 5s, wait) == Json(1);
    return std::unexpected(std::string("no element matches the locator"));
  };
  auto result = run_in_tab(*session_, owned_, "chromium", tab, "click", failing, PageWait{});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), (PageFailure{PageFailure::Form::text, "no element matches the locator"}));
  EXPECT_TRUE(attached_during);
  EXPECT_FALSE(session_->session_id.has_value());
  bool seen = false;
  for (const Json& info : targets(*session_)) {
    if (info.value("targetId", "") == tab) {
      seen = true;
      EXPECT_EQ(info["attached"], false);
    }
  }
  EXPECT_TRUE(seen);
  EXPECT_TRUE(owned_.contains(tab));
}

TEST_F(ChromiumTabs, CloseAnswersEmptyAddressAndTitle) {
  const std::string tab = new_tab();
  auto closed = run_in_tab(*session_, owned_, "chromium", tab, "close", succeed(), PageWait{});
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(compact((*closed)["structuredContent"]), R"({"tab":"chromium~)" + tab + R"(","url":"","title":""})");
  auto again = run_in_tab(*session_, owned_, "chromium", tab, "close", succeed(), PageWait{});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().form, PageFailure::Form::missing_tab);
}

TEST_F(ChromiumTabs, PageEvaluateValuesThrowsAndTheLimit) {
  const std::string tab = new_tab();
  ManualClock clock;
  std::vector<std::expected<Json, std::string>> got;
  PageAction evaluate_all = [&](CdpSession& session, const PageWait&) -> std::expected<ActOutcome, std::string> {
    const PageWait wait{&clock};
    got.push_back(page_evaluate(session, "[1 + 1, 'a']", 5s, wait));
    got.push_back(page_evaluate(session, "undefined", 5s, wait));
    got.push_back(page_evaluate(session, "Promise.resolve({b: null})", 5s, wait));
    got.push_back(page_evaluate(session, "(() => { throw new Error('boom\\nsecond line'); })()", 5s, wait));
    auto never = std::async(std::launch::async,
                            [&] { return page_evaluate(session, "new Promise(() => {})", 12500ms, wait); });
    clock.await_waiters(1);
    clock.advance(12500ms);
    got.push_back(never.get());
    return ActOutcome{};
  };
  ASSERT_TRUE(run_in_tab(*session_, owned_, "chromium", tab, "evaluate", evaluate_all, PageWait{}));
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], Json::parse(R"([2, "a"])"));
  EXPECT_EQ(got[1], Json(nullptr));
  EXPECT_EQ(got[2], Json::parse(R"({"b": null})"));
  EXPECT_EQ(got[3], std::unexpected("the script failed: Error: boom"));
  EXPECT_EQ(got[4], std::unexpected("the script didn't finish in 12 seconds"));
}

}  // namespace
}  // namespace zor::infra::page
