// browser_dialog and browser_motion_policy through their whole call on a
// tab of Debian's headless Chromium, bound as get_browser_state binds it
// (behind a fake platform that tells the truth about the browser). The test
// page (tests/pages/dialogs.html) writes each dialog's answer and its
// reduced-motion preference into its title, which the test reads from the
// browser's target list, as a bind does; a second DevTools client (the
// probe) plays the page's own part: it opens the dialogs and reads
// matchMedia.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "driver/core/browser/cdp/tests/fixture.h"
#include "driver/core/browser/engine/connect.h"
#include "driver/core/browser/engine/targets.h"
#include "driver/core/browser/engine/tests/fake_platform.h"
#include "driver/core/browser/tools/browser_state.h"
#include "driver/core/browser/tools/dialog.h"
#include "driver/core/browser/tools/motion.h"
#include "driver/core/browser/tools/navigate.h"
#include "tests/support/chromium.h"
#include "tests/support/page_server.h"

namespace zor::driver::core::browser {
namespace {

using namespace std::chrono_literals;
using infra::page::testing::Chromium;
using infra::page::testing::kPagesResolverRules;
using infra::page::testing::PageServer;
using testing::FakeBrowserPlatform;

std::string line_of(const BrowserBodyOutcome& outcome) {
  if (const auto* refusal = std::get_if<BrowserRefusal>(&outcome)) {
    return "refused " + std::string(browser_refusal_code(refusal->kind)) + ": " + refusal->message;
  }
  const auto& result = std::get<contract::ToolResult>(outcome);
  const std::string text = result.content.empty() ? "" : std::get<contract::TextContent>(result.content[0]).text;
  return (result.is_error == true ? "error: " : "ok: ") + text;
}

class DialogChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Chromium::installed() || !PageServer::installed()) {
      GTEST_SKIP() << "Debian's Chromium or Python is not installed";
    }
    auto pages = PageServer::start();
    ASSERT_TRUE(pages.has_value());
    pages_.emplace(std::move(*pages));
    auto browser = Chromium::start(kPagesResolverRules);
    ASSERT_TRUE(browser.has_value());
    browser_.emplace(std::move(*browser));
    auto probe = cdp_connect_websocket(testing::test_loop(), browser_->endpoint(), 10s);
    ASSERT_TRUE(probe.has_value()) << probe.error();
    probe_ = *probe;
    auto created = cdp_send_command(*probe_, "Target.createTarget", Json{{"url", page("")}}, {}, 20s);
    ASSERT_TRUE(created.has_value()) << created.error().text;
    page_target_ = (*created)["targetId"].get<std::string>();
    ASSERT_TRUE(wait_title("Dialogs"));
    auto attached = cdp_send_command(*probe_, "Target.attachToTarget",
                                     Json{{"targetId", page_target_}, {"flatten", true}}, {}, 20s);
    ASSERT_TRUE(attached.has_value()) << attached.error().text;
    probe_session_ = (*attached)["sessionId"].get<std::string>();

    auto listed = prove_native_window_target(*probe_);
    ASSERT_TRUE(listed.has_value()) << listed.error().message;
    const PageTargetWindow* shown = find_page_target_window(*listed, page_target_);
    ASSERT_TRUE(shown != nullptr && shown->window_id && shown->bounds);
    const WindowBounds bounds = *shown->bounds;
    const auto pid = static_cast<std::int64_t>(browser_->pid());
    auto platform = std::make_shared<FakeBrowserPlatform>();
    platform->identities[pid] = ProcessIdentity{pid, 4242, "/usr/lib/chromium/chromium"};
    platform->window = NativeWindowProof{kWindow,      "Dialogs - Chromium", pid, pid, bounds.left, bounds.top,
                                         bounds.width, bounds.height,        true};
    platform->discovered = EndpointOwnershipProof{EndpointOwnershipMethod::spawned_by_driver, pid, pid, std::nullopt,
                                                  browser_->endpoint(), 0};
    state_ = make_browser_tool_state(platform, system_clock());
    engine_ = std::make_shared<BrowserEngine>(state_, loop_connector(testing::test_loop(), system_clock()));
    OwnedBrowserLaunch launch;
    launch.identity = platform->identities[pid];
    launch.owners = {"s"};
    launch.browser_pid = pid;
    state_->launches.add(std::move(launch));

    auto bound = run_get_browser_state(*engine_, tool::CallContext{},
                                       Json{{"session", "s"}, {"pid", pid}, {"window_id", kWindow}});
    ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(bound)) << line_of(bound);
    const Json& s = *std::get<contract::ToolResult>(bound).structured_content;
    target_id_ = s["target_id"];
    for (const auto& tab : s["tabs"]) {
      if (tab["title"] == "Dialogs") tab_id_ = tab["tab_id"];
    }
    ASSERT_FALSE(tab_id_.empty()) << s.dump();
  }

  std::string page(const std::string& query) { return pages_->address("/dialogs.html" + query); }

  Json on_tab(Json arguments) {
    arguments["session"] = "s";
    arguments["target_id"] = target_id_;
    arguments["tab_id"] = tab_id_;
    return arguments;
  }
  BrowserBodyOutcome dialog(Json arguments) {
    return run_browser_dialog(*engine_, tool::CallContext{}, on_tab(std::move(arguments)));
  }
  BrowserBodyOutcome motion(const std::string& mode) {
    return run_browser_motion_policy(*engine_, tool::CallContext{}, on_tab(Json{{"mode", mode}}));
  }
  BrowserBodyOutcome navigate(const std::string& url) {
    return run_browser_navigate(*engine_, tool::CallContext{}, on_tab(Json{{"url", url}}));
  }

  // The page's title and address in the browser's target list.
  std::pair<std::string, std::string> shown() {
    auto listed = prove_native_window_target(*probe_);
    if (!listed) return {};
    const PageTargetWindow* page = find_page_target_window(*listed, page_target_);
    return page != nullptr ? std::pair{page->title, page->url} : std::pair<std::string, std::string>{};
  }
  // 10 s at most.
  bool wait_title(const std::string& title) {
    std::string seen;
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (seen != title && std::chrono::steady_clock::now() < give_up) seen = shown().first;
    EXPECT_EQ(seen, title);
    return seen == title;
  }
  // The page's own script, run by the probe (never while a dialog blocks it).
  Json evaluate(const std::string& expression) {
    auto done = cdp_send_command(*probe_, "Runtime.evaluate",
                                 Json{{"expression", expression}, {"returnByValue", true}}, probe_session_, 20s);
    EXPECT_TRUE(done.has_value()) << done.error().text;
    return done ? (*done)["result"].value("value", Json()) : Json();
  }
  // Inspects until a dialog is recorded (10 s at most); its structured
  // object.
  Json wait_dialog() {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < give_up) {
      auto outcome = dialog(Json{{"action", "inspect"}});
      const auto* result = std::get_if<contract::ToolResult>(&outcome);
      if (result == nullptr || result->is_error == true) {
        ADD_FAILURE() << line_of(outcome);
        return Json();
      }
      if (result->structured_content->at("present") == true) return *result->structured_content;
    }
    ADD_FAILURE() << "no dialog was recorded";
    return Json();
  }
  // A click of the probe's: the page gets a user activation (the browser
  // asks before leaving a page only after one).
  void activate() {
    for (const char* type : {"mousePressed", "mouseReleased"}) {
      auto sent = cdp_send_command(*probe_, "Input.dispatchMouseEvent",
                                   Json{{"type", type}, {"x", 5}, {"y", 5}, {"button", "left"}, {"clickCount", 1}},
                                   probe_session_, 20s);
      ASSERT_TRUE(sent.has_value()) << sent.error().text;
    }
  }

  static constexpr std::uint64_t kWindow = 0x5001;
  std::optional<PageServer> pages_;
  std::optional<Chromium> browser_;
  std::shared_ptr<CdpConnection> probe_;
  std::string probe_session_;
  std::string page_target_;
  std::shared_ptr<BrowserToolState> state_;
  std::shared_ptr<BrowserEngine> engine_;
  std::string target_id_;
  std::string tab_id_;
};

TEST_F(DialogChromium, EachKindIsResolvedAndThePageReceivesTheAnswer) {
  EXPECT_EQ(line_of(dialog(Json{{"action", "inspect"}})), "ok: no page-owned JavaScript dialog is open in " + tab_id_);
  EXPECT_EQ(line_of(dialog(Json{{"action", "accept"}, {"dialog_id", "dialog-1"}})),
            "refused browser_action_unavailable: no current page-owned JavaScript dialog exists on the exact tab");
  struct Case {
    const char* kind;
    Json arguments;  // besides the dialog id
    std::string summary;
    std::string title;  // empty: any answer the browser gives
  };
  const Case cases[] = {
      {"confirm", Json{{"action", "accept"}, {"delivery_mode", "foreground"}}, "accepted confirm", "confirm:true"},
      {"confirm", Json{{"action", "dismiss"}}, "dismissed confirm", "confirm:false"},
      {"prompt", Json{{"action", "accept"}, {"prompt_text", "Zed"}}, "accepted prompt", "prompt:\"Zed\""},
      {"prompt", Json{{"action", "dismiss"}}, "dismissed prompt", "prompt:null"},
      {"prompt", Json{{"action", "accept"}}, "accepted prompt", ""},
      {"alert", Json{{"action", "accept"}, {"delivery_mode", "background"}}, "accepted alert", "alert:null"},
  };
  std::string last_id;
  for (const auto& c : cases) {
    evaluate("document.title = 'Dialogs'; ask('" + std::string(c.kind) + "')");
    const Json open = wait_dialog();
    ASSERT_EQ(open.value("kind", ""), c.kind) << open.dump();
    EXPECT_EQ(open["resolvable"], true);
    EXPECT_NE(open["dialog_id"], last_id);
    last_id = open["dialog_id"];
    Json arguments = c.arguments;
    arguments["dialog_id"] = last_id;
    EXPECT_EQ(line_of(dialog(arguments)), "ok: " + c.summary + " dialog in " + tab_id_);
    if (!c.title.empty()) {
      EXPECT_TRUE(wait_title(c.title)) << c.kind;
    } else {
      std::string seen;
      const auto give_up = std::chrono::steady_clock::now() + 10s;
      while (seen.rfind("prompt:\"", 0) != 0 && std::chrono::steady_clock::now() < give_up) seen = shown().first;
      EXPECT_EQ(seen.rfind("prompt:\"", 0), 0u) << seen;
    }
    // Resolved: gone, and the id is used up.
    EXPECT_EQ(line_of(dialog(arguments)),
              "refused browser_action_unavailable: no current page-owned JavaScript dialog exists on the exact tab");
  }
}

TEST_F(DialogChromium, ALeavingPageWaitsForItsBeforeunloadDialog) {
  ASSERT_EQ(line_of(navigate(page("?guard"))), "ok: navigated " + tab_id_ + " to " + page("?guard"));
  ASSERT_TRUE(wait_title("Dialogs (guarded)"));
  activate();
  // The browser answers the navigation only once the page may be left: the
  // call ends when the dialog is recorded and names it.
  const auto held = navigate(page("?left"));
  ASSERT_TRUE(std::holds_alternative<BrowserRefusal>(held)) << line_of(held);
  const auto& refusal = std::get<BrowserRefusal>(held);
  ASSERT_TRUE(refusal.detail.has_value());
  const Json dialog_state = refusal.detail->at("dialog");
  EXPECT_EQ(dialog_state.value("kind", ""), "beforeunload") << dialog_state.dump();
  const std::string id = dialog_state.value("dialog_id", "");
  EXPECT_EQ(line_of(held), "refused browser_action_unavailable: the navigation waits for the page's beforeunload "
                           "dialog; accept it with browser_dialog (dialog_id \"" + id +
                               "\") to leave the page, or dismiss it to stay");
  const Json open = wait_dialog();
  EXPECT_EQ(open["dialog_id"], id);
  // While it is open, another navigation is refused before it is sent.
  EXPECT_EQ(line_of(navigate(page("?other"))),
            "refused browser_action_unavailable: a beforeunload dialog is open on the exact tab; resolve it with "
            "browser_dialog before navigating");
  // Dismissed: the page stays; accepted: it is left.
  EXPECT_EQ(line_of(dialog(Json{{"action", "dismiss"}, {"dialog_id", id}})),
            "ok: dismissed beforeunload dialog in " + tab_id_);
  EXPECT_EQ(shown().second, page("?guard"));
  const auto again = navigate(page("?left"));
  ASSERT_TRUE(std::holds_alternative<BrowserRefusal>(again)) << line_of(again);
  const std::string second = std::get<BrowserRefusal>(again).detail->at("dialog").value("dialog_id", "");
  EXPECT_NE(second, id);
  EXPECT_EQ(line_of(dialog(Json{{"action", "accept"}, {"dialog_id", second}})),
            "ok: accepted beforeunload dialog in " + tab_id_);
  std::string url;
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (url != page("?left") && std::chrono::steady_clock::now() < give_up) url = shown().second;
  EXPECT_EQ(url, page("?left"));
}

TEST_F(DialogChromium, APageOpeningAlertsInALoopGetsAnIdThatOnlyGrows) {
  ASSERT_EQ(line_of(navigate(page("?loop"))).rfind("ok: navigated", 0), 0u);
  std::uint64_t last = 0;
  for (int round = 0; round < 8; ++round) {
    const Json open = wait_dialog();
    ASSERT_EQ(open.value("kind", ""), "alert") << open.dump();
    const std::string id = open["dialog_id"];
    const std::uint64_t seq = std::stoull(id.substr(7));
    EXPECT_GT(seq, last);
    last = seq;
    ASSERT_EQ(line_of(dialog(Json{{"action", "accept"}, {"dialog_id", id}})),
              "ok: accepted alert dialog in " + tab_id_);
    // The next alert may already be open: the used id is never it.
    const auto again = line_of(dialog(Json{{"action", "accept"}, {"dialog_id", id}}));
    EXPECT_EQ(again.rfind("refused browser_action_unavailable: ", 0), 0u) << again;
  }
}

TEST_F(DialogChromium, ADialogWhoseSessionWasDetachedIsShownButNotResolved) {
  EXPECT_EQ(line_of(dialog(Json{{"action", "inspect"}})), "ok: no page-owned JavaScript dialog is open in " + tab_id_);
  evaluate("ask('confirm')");
  const Json open = wait_dialog();
  ASSERT_EQ(open.value("kind", ""), "confirm");
  // Another holder of the connection detaches the session the dialog was
  // announced on.
  auto connection = connect_owned_endpoint(*engine_, browser_->endpoint());
  ASSERT_TRUE(connection.has_value()) << connection.error().message;
  std::string mapped;
  {
    CdpStringTable& sessions = (*connection)->shared->sessions;
    std::lock_guard lock(sessions.mutex);
    for (const auto& [session, target] : sessions.map) {
      if (target == page_target_) mapped = session;
    }
  }
  ASSERT_FALSE(mapped.empty());
  auto detached = cdp_send_command(**connection, "Target.detachFromTarget", Json{{"sessionId", mapped}}, {}, 20s);
  ASSERT_TRUE(detached.has_value()) << detached.error().text;
  // The browser does not announce the open dialog to a new session (the
  // page, blocked by it, does not answer "Page.enable"): the record stays
  // as it was, marked detached.
  auto inspected = dialog(Json{{"action", "inspect"}});
  ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(inspected)) << line_of(inspected);
  Json expected = open;
  expected["resolvable"] = false;
  EXPECT_EQ(std::get<contract::ToolResult>(inspected).structured_content->dump(), expected.dump());
  auto accepted = dialog(Json{{"action", "accept"}, {"dialog_id", open["dialog_id"]}});
  ASSERT_TRUE(std::holds_alternative<BrowserRefusal>(accepted)) << line_of(accepted);
  const auto& refusal = std::get<BrowserRefusal>(accepted);
  EXPECT_EQ(refusal.message,
            "the dialog's CDP session was detached, so the driver cannot resolve it; close it in the browser");
  EXPECT_EQ(refusal.detail->dump(), Json({{"dialog", {{"present", true}, {"kind", "confirm"},
                                                      {"dialog_id", open["dialog_id"]}, {"resolvable", false}}}})
                                        .dump());
  EXPECT_EQ(shown().first, "Dialogs");
}

TEST_F(DialogChromium, ReducedMotionIsWhatThePageSeesUntilItIsTakenBack) {
  const std::string query = "matchMedia('(prefers-reduced-motion: reduce)').matches";
  EXPECT_EQ(evaluate(query), false);
  EXPECT_EQ(line_of(motion("default")), "ok: browser motion policy for " + tab_id_ + ": default");
  EXPECT_EQ(evaluate(query), false);
  EXPECT_EQ(line_of(motion("reduce")), "ok: browser motion policy for " + tab_id_ + ": reduce");
  EXPECT_EQ(evaluate(query), true);
  EXPECT_TRUE(wait_title("motion:reduce"));
  // Again, on the session that holds the emulation.
  EXPECT_EQ(line_of(motion("reduce")), "ok: browser motion policy for " + tab_id_ + ": reduce");
  EXPECT_EQ(evaluate(query), true);
  EXPECT_EQ(line_of(motion("Reduce")), R"(error: mode must be "reduce" or "default", got "Reduce")");
  EXPECT_EQ(evaluate(query), true);
  EXPECT_EQ(line_of(motion("default")), "ok: browser motion policy for " + tab_id_ + ": default");
  EXPECT_EQ(evaluate(query), false);
  EXPECT_TRUE(wait_title("motion:no-preference"));
}

}  // namespace
}  // namespace zor::driver::core::browser
