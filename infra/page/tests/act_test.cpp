// The in-page action script and run_act_script: the operation and the
// locator display on their own, then one table of page x locator x action
// -> answer in a real headless Chromium on the test pages.

#include "infra/page/act.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "infra/page/tabs.h"
#include "tests/support/chromium.h"
#include "tests/support/page_server.h"

namespace zor::infra::page {
namespace {

using namespace std::chrono_literals;

std::vector<LocatorStep> steps(const char* text) { return **locator_steps_read(Json::parse(text)); }

TEST(ActOperation, KeysInOrderAndOnlyTheStepsFields) {
  GwWebPage call{.action = "click", .locator = steps(R"([{"by": "nth", "n": 2, "value": "x"},
                                                         {"by": "text", "flags": "i", "regex": true, "exact": false}])")};
  EXPECT_EQ(compact(act_operation(call)),
            R"({"do":"click","locator":[{"by":"nth","value":"x","n":2},{"by":"text","exact":false,"regex":true,"flags":"i"}],"value":null,"state":null,"timeout":10000})");
  GwWebPage bare{.action = "count", .value = "v", .state = "s", .timeout = 0};
  EXPECT_EQ(compact(act_operation(bare)), R"({"do":"count","locator":null,"value":"v","state":"s","timeout":0})");
}

TEST(LocatorDisplay, EveryKindOfStep) {
  EXPECT_EQ(locator_display(std::nullopt), "page");
  EXPECT_EQ(locator_display(steps(R"([
      {"by": "css", "value": "div.card"}, {"by": "text", "value": "Sign in", "exact": true},
      {"by": "role", "value": "button"}, {"by": "role", "value": "button", "name": "B.*k", "regex": true, "flags": "i"},
      {"by": "label", "value": "Name"}, {"by": "placeholder", "value": "p"}, {"by": "alt", "value": "a"},
      {"by": "title", "value": "t"}, {"by": "test_id", "value": "id"}, {"by": "frame", "value": "#f"},
      {"by": "has_text", "value": "h"}, {"by": "has_not_text", "value": "\"q\""}, {"by": "visible"},
      {"by": "nth", "n": 0}, {"by": "nth", "n": -1}, {"by": "nth", "n": 3}, {"by": "nth"}, {"by": "shadow"},
      {"by": "css"}])")),
            "page.locator(\"div.card\").get_by_text(\"Sign in\", exact=True).get_by_role(\"button\")"
            ".get_by_role(\"button\", name=re.compile(\"B.*k\")).get_by_label(\"Name\").get_by_placeholder(\"p\")"
            ".get_by_alt_text(\"a\").get_by_title(\"t\").get_by_test_id(\"id\").frame_locator(\"#f\")"
            ".filter(has_text=\"h\").filter(has_not_text=\"\\\"q\\\"\").filter(visible=True).first.last.nth(3)"
            ".nth(0).shadow().locator(\"\")");
}

// What one row expects: the message of a failure, or the answer's "value",
// or that pressing at its "at" clicks the element with this data-id (or
// that "at" is null).
struct Row {
  const char* page;
  const char* locator;  // JSON, or nullptr for none
  const char* action;
  std::optional<std::string> value = std::nullopt;
  std::optional<std::uint32_t> timeout = std::nullopt;
  std::optional<std::string> state = std::nullopt;
  std::optional<std::string> error = std::nullopt;
  std::optional<Json> answer_value = std::nullopt;
  std::optional<std::string> pressed = std::nullopt;  // "" for "at" null
  std::optional<std::string> after = std::nullopt;    // evaluated after, compared with `after_value`
  std::optional<Json> after_value = std::nullopt;
};

class ChromiumActScript : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::Chromium::installed()) {
      GTEST_SKIP() << "Chromium is not installed (scripts/setup.sh installs it)";
    }
    if (!testing::PageServer::installed()) {
      GTEST_SKIP() << "Python 3 is not installed (scripts/setup.sh installs it)";
    }
    if (auto started = testing::PageServer::start()) pages_.emplace(std::move(*started));
    if (auto started = testing::PageServer::start()) other_.emplace(std::move(*started));
    ASSERT_TRUE(pages_ && other_) << "the test pages' server did not start";
    auto started = testing::Chromium::start(testing::kPagesResolverRules);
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

  std::string address(const std::string& page) const {
    return pages_->address("/" + page + "?port=" + std::to_string(other_->port()));
  }

  // Opens the page in a tab of its own and runs `act` there.
  void in_page(const std::string& page, const std::function<void(CdpSession&, const PageWait&)>& act) {
    PageAction action = [&](CdpSession& session, const PageWait& wait) -> std::expected<ActOutcome, std::string> {
      session.loaded = false;
      auto navigated = cdp_call(session, "Page.navigate", Json{{"url", address(page)}}, true, wait);
      EXPECT_TRUE(navigated.has_value());
      wait_page_loaded(session, 20s, wait);
      EXPECT_TRUE(session.loaded) << page;
      act(session, wait);
      return ActOutcome{};
    };
    auto result = run_in_tab(*session_, owned_, "chromium", std::nullopt, "goto", action, PageWait{});
    ASSERT_TRUE(result.has_value()) << result.error().message;
  }

  void check(const Row& row) {
    SCOPED_TRACE(std::string(row.page) + " " + (row.locator ? row.locator : "no locator") + " " + row.action);
    in_page(row.page, [&](CdpSession& session, const PageWait& wait) {
      GwWebPage call{.action = row.action, .value = row.value, .state = row.state, .timeout = row.timeout};
      if (row.locator != nullptr) {
        call.locator = steps(row.locator);
      }
      const auto started = std::chrono::steady_clock::now();
      auto answer = run_act_script(session, call, wait);
      const auto took = std::chrono::steady_clock::now() - started;
      // The script waits at most its timeout (10 s by default) and a poll.
      EXPECT_LT(took, std::chrono::milliseconds(row.timeout.value_or(10000)) + 3s);
      if (row.error) {
        ASSERT_FALSE(answer.has_value()) << compact(*answer);
        EXPECT_EQ(answer.error(), *row.error);
        return;
      }
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ((*answer)["ok"], true);
      if (row.answer_value) {
        EXPECT_EQ((*answer)["value"], *row.answer_value);
      }
      if (row.pressed) {
        const Json& at = (*answer)["at"];
        if (row.pressed->empty()) {
          EXPECT_TRUE(at.is_null()) << compact(*answer);
        } else {
          ASSERT_TRUE(at.is_array() && at.size() == 2) << compact(*answer);
          for (const char* type : {"mousePressed", "mouseReleased"}) {
            ASSERT_TRUE(cdp_call(session, "Input.dispatchMouseEvent",
                                 Json{{"type", type}, {"x", at[0]}, {"y", at[1]}, {"button", "left"}, {"clickCount", 1}},
                                 true, wait));
          }
          auto clicked = page_evaluate(session, "window.clicks", 5s, wait);
          ASSERT_TRUE(clicked.has_value()) << clicked.error();
          EXPECT_EQ(*clicked, Json::array({*row.pressed})) << "pressed at " << compact(at);
        }
      }
      if (row.after) {
        auto after = page_evaluate(session, *row.after, 5s, wait);
        ASSERT_TRUE(after.has_value()) << after.error();
        EXPECT_EQ(*after, *row.after_value) << *row.after;
      }
    });
  }

  std::optional<testing::PageServer> pages_;
  std::optional<testing::PageServer> other_;
  std::optional<testing::Chromium> browser_;
  std::unique_ptr<PageLoop> loop_;
  std::unique_ptr<CdpSession> session_;
  std::set<std::string> owned_;
};

TEST_F(ChromiumActScript, OneElementWaitingAndReadiness) {
  const Row rows[] = {
      {.page = "buttons.html",
       .locator = R"([{"by": "css", "value": "button"}])",
       .action = "click",
       .error = "page.locator(\"button\").click: 3 elements match, and click is on one:\n"
                "  1) <button> \"One\"\n  2) <button> \"Two\"\n  3) <button> \"Three\"\n"
                "Say which: .first, .nth(i), or a narrower locator."},
      {.page = "many.html",
       .locator = R"([{"by": "role", "value": "button"}])",
       .action = "hover",
       .error = "page.get_by_role(\"button\").hover: 8 elements match, and hover is on one:\n"
                "  1) <button> \"Item 1\"\n  2) <button> \"Item 2\"\n  3) <button> \"Item 3\"\n"
                "  4) <button> \"Item 4\"\n  5) <button> \"Item 5\"\n  6) <button> \"Item 6\"\n  \xE2\x80\xA6\n"
                "Say which: .first, .nth(i), or a narrower locator."},
      {.page = "late.html",
       .locator = R"([{"by": "css", "value": "button"}])",
       .action = "click",
       .pressed = "late"},
      {.page = "late.html",
       .locator = R"([{"by": "css", "value": "button"}])",
       .action = "click",
       .timeout = 1000,
       .error = "page.locator(\"button\").click: nothing matched in 1000ms."},
      // The default wait (10000 ms) is what the operation sent says
      // (PageAct.DefaultLimitsAndScreenshotClips); here a short one.
      {.page = "overlay.html",
       .locator = R"([{"by": "role", "value": "button", "name": "Pay"}])",
       .action = "click",
       .timeout = 300,
       .error = "page.get_by_role(\"button\", name=\"Pay\").click: <button> \"Pay\" is covered by <div role=dialog> "
                "after 300ms"},
      {.page = "locators.html",
       .locator = R"([{"by": "text", "value": "Disabled"}])",
       .action = "click",
       .timeout = 300,
       .error = "page.get_by_text(\"Disabled\").click: <button> \"Disabled\" is disabled after 300ms"},
      {.page = "locators.html",
       .locator = R"([{"by": "test_id", "value": "greeting"}, {"by": "nth", "n": -1}])",
       .action = "click",
       .timeout = 0,
       .pressed = "greeting"},
      {.page = "locators.html",
       .locator = R"([{"by": "css", "value": "nothing-here"}, {"by": "nth", "n": -1}])",
       .action = "dblclick",
       .timeout = 0,
       .error = "page.locator(\"nothing-here\").last.dblclick: nothing matched in 0ms."},
      {.page = "buttons.html",
       .locator = R"([{"by": "css", "value": "button"}, {"by": "nth", "n": -1}])",
       .action = "get_attribute",
       .value = "data-id",
       .answer_value = "b3"},
      {.page = "locators.html",
       .locator = R"([{"by": "label", "value": "I agree"}])",
       .action = "check",
       .pressed = ""},
      {.page = "locators.html",
       .locator = R"([{"by": "label", "value": "Send news"}])",
       .action = "check",
       .pressed = "news"},
      {.page = "locators.html",
       .locator = R"([{"by": "label", "value": "Send news"}])",
       .action = "uncheck",
       .pressed = ""},
      {.page = "locators.html",
       .locator = R"([{"by": "css", "value": ".card.gone"}])",
       .action = "wait_for",
       .timeout = 300,
       .state = "hidden"},
      {.page = "locators.html",
       .locator = R"([{"by": "css", "value": ".card.gone"}])",
       .action = "wait_for",
       .timeout = 300,
       .error = "page.locator(\".card.gone\").wait_for: it wasn't visible after 300ms."},
      {.page = "locators.html",
       .locator = R"([{"by": "placeholder", "value": "first AND"}])",
       .action = "fill",
       .after = "[document.activeElement.dataset.id, document.activeElement.selectionStart]",
       .after_value = Json::parse(R"(["name", 0])")},
      {.page = "locators.html",
       .locator = R"([{"by": "test_id", "value": "greeting"}])",
       .action = "fill",
       .timeout = 200,
       .error = "page.get_by_test_id(\"greeting\").fill: <p> \"Hello there\" can't be typed in after 200ms"},
      {.page = "locators.html",
       .locator = R"([{"by": "css", "value": "h2"}, {"by": "nth", "n": 0}])",
       .action = "input_value",
       .error = "page.locator(\"h2\").first.input_value: <h2 role=heading> \"Plain\" isn't an input, a textarea or a select"},
  };
  for (const Row& row : rows) {
    check(row);
  }
}

TEST_F(ChromiumActScript, LocatorsAndOperations) {
  const Row rows[] = {
      {.page = "locators.html",
       .locator = R"([{"by": "css", "value": "div.card >> text=Price >> nth=1"}])",
       .action = "get_attribute",
       .value = "data-id",
       .answer_value = "price2"},
      {.page = "locators.html",
       .locator = R"([{"by": "css", "value": "div.card >> text=Price"}])",
       .action = "count",
       .answer_value = 3},
      {.page = "locators.html",
       .locator = R"([{"by": "text", "value": "Save"}])",
       .action = "all_inner_texts",
       .answer_value = Json::parse(R"(["Save", "Save all"])")},
      {.page = "locators.html",
       .locator = R"([{"by": "text", "value": "Save", "exact": true}])",
       .action = "get_attribute",
       .value = "data-id",
       .answer_value = "save"},
      {.page = "locators.html",
       .locator = R"([{"by": "role", "value": "button", "name": "Book"}])",
       .action = "all_inner_texts",
       .answer_value = Json::parse(R"(["Book now", "Book"])")},
      {.page = "locators.html",
       .locator = R"([{"by": "role", "value": "button", "name": "Book", "exact": true}])",
       .action = "get_attribute",
       .value = "data-id",
       .answer_value = "book"},
      {.page = "locators.html",
       .locator = R"([{"by": "role", "value": "button", "name": "^book", "regex": true, "flags": "i"}])",
       .action = "count",
       .answer_value = 2},
      {.page = "locators.html",
       .locator = R"([{"by": "role", "value": "link"}])",
       .action = "all_inner_texts",
       .answer_value = Json::parse(R"(["Back to top"])")},
      {.page = "locators.html",
       .locator = R"([{"by": "role", "value": "img"}])",
       .action = "get_attribute",
       .value = "data-id",
       .answer_value = "logo"},
      {.page = "locators.html",
       .locator = R"([{"by": "role", "value": "region", "name": "Booking"}, {"by": "role", "value": "button"}])",
       .action = "count",
       .answer_value = 3},
      {.page = "locators.html",
       .locator = R"([{"by": "role", "value": "button", "name": "In the shadow"}])",
       .action = "get_attribute",
       .value = "data-id",
       .answer_value = "shadow-button"},
      {.page = "locators.html",
       .locator = R"j([{"by": "css", "value": "button:has-text(\"shadow\")"}])j",
       .action = "count",
       .answer_value = 1},
      {.page = "locators.html",
       .locator = R"([{"by": "label", "value": "Your name"}])",
       .action = "get_attribute",
       .value = "data-id",
       .answer_value = "name"},
      {.page = "locators.html",
       .locator = R"([{"by": "label", "value": "e-mail"}])",
       .action = "get_attribute",
       .value = "data-id",
       .answer_value = "email"},
      {.page = "locators.html",
       .locator = R"([{"by": "label", "value": "Quantity"}])",
       .action = "get_attribute",
       .value = "data-id",
       .answer_value = "qty"},
      {.page = "locators.html",
       .locator = R"([{"by": "label", "value": "Search the shop", "exact": true}])",
       .action = "get_attribute",
       .value = "data-id",
       .answer_value = "search"},
      {.page = "locators.html",
       .locator = R"([{"by": "alt", "value": "LOGO"}])",
       .action = "get_attribute",
       .value = "data-id",
       .answer_value = "logo"},
      {.page = "locators.html",
       .locator = R"([{"by": "title", "value": "Full name"}])",
       .action = "get_attribute",
       .value = "data-id",
       .answer_value = "name"},
      {.page = "locators.html",
       .locator = R"([{"by": "css", "value": "div.card"}, {"by": "has_text", "value": "gold"}])",
       .action = "get_attribute",
       .value = "data-id",
       .answer_value = "card2"},
      {.page = "locators.html",
       .locator = R"([{"by": "css", "value": "div.card"}, {"by": "has_not_text", "value": "Gold"}])",
       .action = "count",
       .answer_value = 2},
      {.page = "locators.html",
       .locator = R"([{"by": "css", "value": "div.card"}, {"by": "visible"}])",
       .action = "count",
       .answer_value = 2},
      {.page = "locators.html",
       .locator = R"([{"by": "css", "value": "xpath=//h2"}, {"by": "nth", "n": 7}])",
       .action = "count",
       .answer_value = 0},
      {.page = "locators.html",
       .locator = R"([{"by": "css", "value": "//div[@data-id='card2']//span"}])",
       .action = "inner_text",
       .answer_value = "Price"},
      {.page = "locators.html",
       .locator = R"([{"by": "css", "value": "div.card >> visible=true"}])",
       .action = "is_visible",
       .answer_value = true},
      {.page = "locators.html", .locator = nullptr, .action = "count", .answer_value = 0},
      {.page = "locators.html", .locator = "[]", .action = "count", .answer_value = 0},
      {.page = "locators.html",
       .locator = R"([{"by": "css", "value": "[data-id=size-by-value]"}])",
       .action = "select_option",
       .value = "Large",
       .answer_value = Json::parse(R"(["Large"])")},
      {.page = "locators.html",
       .locator = R"([{"by": "css", "value": "[data-id=size-by-label]"}])",
       .action = "select_option",
       .value = "Large",
       .answer_value = Json::parse(R"(["L"])")},
      {.page = "locators.html",
       .locator = R"([{"by": "css", "value": "[data-id=size]"}])",
       .action = "select_option",
       .value = "large",
       .answer_value = Json::parse(R"(["XL"])"),
       .after = "document.querySelector('[data-id=size]').value",
       .after_value = "XL"},
      {.page = "locators.html",
       .locator = R"([{"by": "css", "value": "[data-id=size]"}])",
       .action = "select_option",
       .value = "Huge",
       .error = "page.locator(\"[data-id=size]\").select_option: <select role=combobox> \"Small Medium Extra large\" "
                "has no option \"Huge\": its options are \"Small\", \"Medium\", \"Extra large\""},
      {.page = "locators.html",
       .locator = R"([{"by": "shadow", "value": "x"}])",
       .action = "click",
       .error = "the browser: the script failed: Error: no such locator step: shadow"},
      {.page = "locators.html",
       .locator = R"([{"by": "css", "value": "button["}])",
       .action = "count",
       .error = "the browser: the script failed: SyntaxError: Failed to execute 'querySelectorAll' on 'Document': "
                "'button[' is not a valid selector."},
      {.page = "locators.html",
       .locator = R"([{"by": "text", "value": "(", "regex": true}])",
       .action = "count",
       .error = "the browser: the script failed: SyntaxError: Invalid regular expression: /(/: Unterminated group"},
      {.page = "locators.html",
       .locator = nullptr,
       .action = "tap",
       .error = "page.tap: no such action: tap"},
  };
  for (const Row& row : rows) {
    check(row);
  }
}

TEST_F(ChromiumActScript, FramesAndPictures) {
  // A frame of this site is looked into, and "at" lands on its button in
  // the top page's viewport (the frame's position and border added).
  in_page("frames.html", [&](CdpSession& session, const PageWait& wait) {
    auto inner = run_act_script(
        session, GwWebPage{.action = "click", .locator = steps(R"([{"by": "frame", "value": "#same"},
                                                                   {"by": "role", "value": "button"}])")},
        wait);
    ASSERT_TRUE(inner.has_value()) << inner.error();
    ASSERT_TRUE(page_evaluate(session,
                              "document.getElementById('same').contentWindow.document.querySelector('button')"
                              ".onclick = () => { window.innerClicks = (window.innerClicks ?? 0) + 1; }",
                              5s, wait));
    for (const char* type : {"mousePressed", "mouseReleased"}) {
      ASSERT_TRUE(cdp_call(session, "Input.dispatchMouseEvent",
                           Json{{"type", type},
                                {"x", (*inner)["at"][0]},
                                {"y", (*inner)["at"][1]},
                                {"button", "left"},
                                {"clickCount", 1}},
                           true, wait));
    }
    EXPECT_EQ(page_evaluate(session, "window.innerClicks", 5s, wait), Json(1));

    const std::string other = "http://other.zor.test:" + std::to_string(other_->port()) + "/frame.html";
    auto foreign = run_act_script(
        session, GwWebPage{.action = "click", .locator = steps(R"([{"by": "frame", "value": "#other"},
                                                                     {"by": "css", "value": "button"}])"),
                           .timeout = 300},
        wait);
    EXPECT_EQ(foreign, std::unexpected("page.frame_locator(\"#other\").locator(\"button\").click: nothing matched in "
                                       "300ms. The page has frames from other sites, which a locator can't see into; "
                                       "page.goto one of them to work it: " +
                                       other));
  });
  in_page("locators.html", [&](CdpSession& session, const PageWait& wait) {
    auto whole = run_act_script(session, GwWebPage{.action = "screenshot"}, wait);
    ASSERT_TRUE(whole.has_value()) << whole.error();
    EXPECT_EQ(*whole, Json::parse(R"({"ok": true})"));
    auto picture = run_act_script(
        session, GwWebPage{.action = "screenshot", .locator = steps(R"([{"by": "css", "value": "[data-id=card2]"}])")},
        wait);
    ASSERT_TRUE(picture.has_value()) << picture.error();
    auto box = page_evaluate(session,
                             "(() => { const r = document.querySelector('[data-id=card2]').getBoundingClientRect();"
                             " return {x: r.left + scrollX, y: r.top + scrollY, w: r.width, h: r.height}; })()",
                             5s, wait);
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ((*picture)["rect"], *box);
  });
}

// The same locators through playwright-core on the same Chromium: the peer
// script compares match counts and the chosen elements row by row.
TEST_F(ChromiumActScript, LocatorsAgreeWithPlaywright) {
  if (access("tests/peers/node_modules/playwright-core", F_OK) != 0) {
    GTEST_SKIP() << "playwright-core is not installed (scripts/setup.sh installs it)";
  }
  const std::string command = "node tests/peers/check_page_locators.mjs '" + browser_->endpoint() + "' '" +
                              pages_->address("") + "' " + std::to_string(other_->port()) + " 2>&1";
  FILE* peer = popen(command.c_str(), "r");
  ASSERT_NE(peer, nullptr);
  std::string output;
  char chunk[4096];
  while (const std::size_t got = fread(chunk, 1, sizeof chunk, peer)) {
    output.append(chunk, got);
  }
  EXPECT_EQ(pclose(peer), 0) << output;
  std::cout << output;
}

}  // namespace
}  // namespace zor::infra::page
