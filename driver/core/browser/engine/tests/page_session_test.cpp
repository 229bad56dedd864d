// The page sessions a call attaches and the domains it turns on, given back
// when the call's guards go, against a scripted browser.

#include "driver/core/browser/engine/page_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "driver/core/browser/engine/tests/scripted_browser.h"

namespace zor::driver::core::browser {
namespace {

using namespace std::chrono_literals;
using testing::result_of;
using testing::ScriptedBrowser;

// Each command after the first `from` as "<method> <session or -> <params>".
std::vector<std::string> wire(const ScriptedBrowser& browser, std::size_t from = 0) {
  std::vector<std::string> out;
  const auto received = browser.received();
  for (std::size_t i = from; i < received.size(); ++i) {
    const Json& request = received[i];
    if (request.value("method", "") == "Sync.sync") continue;
    out.push_back(request.value("method", "") + " " + request.value("sessionId", "-") + " " +
                  compact(request.value("params", Json::object())));
  }
  return out;
}

// Attaches answer "S1", "S2", ... in turn.
void number_sessions(ScriptedBrowser& browser) {
  auto next = std::make_shared<int>(0);
  browser.on("Target.attachToTarget",
             [next](const Json&) { return result_of(Json{{"sessionId", "S" + std::to_string(++*next)}}); });
}

TEST(CallPageSession, EachCallWorksOnItsOwnSessionAndGivesItBack) {
  ScriptedBrowser browser;
  number_sessions(browser);
  {
    // The first attach becomes the target's registered session, which the
    // connection keeps; the call gets a second one.
    auto own = attach_call_page_session(browser.handle(), "T1");
    ASSERT_TRUE(own.has_value()) << own.error().message;
    EXPECT_EQ(own->id(), "S2");
    EXPECT_TRUE(cdp_connection_keeps_session(browser.connection(), "S1"));
    EXPECT_FALSE(cdp_connection_keeps_session(browser.connection(), "S2"));
  }
  EXPECT_EQ(wire(browser), (std::vector<std::string>{
                               R"(Target.attachToTarget - {"targetId":"T1","flatten":true})",
                               R"(Page.enable S1 {})",
                               R"(Target.attachToTarget - {"targetId":"T1","flatten":true})",
                               R"(Target.detachFromTarget - {"sessionId":"S2"})",
                           }));
  // Later calls: one attach, one detach each; a guard moved on detaches once.
  std::size_t before = browser.received().size();
  {
    auto own = attach_call_page_session(browser.handle(), "T1");
    ASSERT_TRUE(own.has_value());
    AttachedPageSession moved(std::move(*own));
    AttachedPageSession assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.id(), "S3");
  }
  EXPECT_EQ(wire(browser, before), (std::vector<std::string>{
                                       R"(Target.attachToTarget - {"targetId":"T1","flatten":true})",
                                       R"(Target.detachFromTarget - {"sessionId":"S3"})",
                                   }));
  // A session the connection took for the page's reduced motion stays.
  before = browser.received().size();
  {
    auto own = attach_call_page_session(browser.handle(), "T1");
    ASSERT_TRUE(own.has_value());
    cdp_map_insert(browser.connection().shared->motion_sessions, "T1", own->id());
  }
  EXPECT_EQ(wire(browser, before),
            (std::vector<std::string>{R"(Target.attachToTarget - {"targetId":"T1","flatten":true})"}));
  // A refused attach leaves nothing to give back.
  browser.on("Target.attachToTarget", testing::error_of(-32602, "No target with given id found"));
  before = browser.received().size();
  auto refused = attach_call_page_session(browser.handle(), "T9");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, BrowserRefusalKind::tab_not_found);
  EXPECT_EQ(wire(browser, before).size(), 1u);
}

TEST(SessionDomainsOff, WhatWasTurnedOnGoesInOrderOnEveryWayOut) {
  ScriptedBrowser browser;
  auto off_commands = [&](bool early) {
    const std::size_t before = browser.received().size();
    {
      SessionDomainsOff off(browser.connection(), "S");
      off.add_domain("DOM");
      off.add_domain("DOM");  // once
      add_auto_attach_off(off);
      add_frame_detach(off, "F1");
      off.add_domain("Accessibility");
      if (!early) off.turn_off();
      // Turned off once: the guard's end sends nothing more.
    }
    return wire(browser, before);
  };
  const std::vector<std::string> expected = {
      R"(DOM.disable S {})",
      R"(Target.setAutoAttach S {"autoAttach":false,"waitForDebuggerOnStart":false,"flatten":true})",
      R"(Target.detachFromTarget S {"sessionId":"F1"})",
      R"(Accessibility.disable S {})",
  };
  EXPECT_EQ(off_commands(false), expected);
  EXPECT_EQ(off_commands(true), expected);
}

TEST(SessionDomainsOff, ACleanUpCommandWaitsTwoSecondsAtMost) {
  ManualClock clock;
  ScriptedBrowser browser(clock);
  browser.on("DOM.disable", testing::silence());
  std::jthread cleaning([&] {
    SessionDomainsOff off(browser.connection(), "S");
    off.add_domain("DOM");
    off.add_domain("Accessibility");
  });
  // The command is out and its reply awaited on the clock.
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while ((browser.methods().empty() || browser.connection().awaiting_replies() == 0) &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
  }
  clock.await_waiters(1);
  clock.advance(2s - 1ns);
  EXPECT_EQ(browser.methods(), (std::vector<std::string>{"DOM.disable"}));
  clock.advance(1ns);
  cleaning.join();
  EXPECT_EQ(browser.methods(), (std::vector<std::string>{"DOM.disable", "Accessibility.disable"}));
}

}  // namespace
}  // namespace zor::driver::core::browser
