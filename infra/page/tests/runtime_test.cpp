// The page state and its page call: one browser's calls in arrival order,
// different browsers side by side, a lost browser dropping its link, and a
// page loop that could not start.

#include "infra/page/runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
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

// A scripted browser that makes one tab per goto and answers everything.
std::unique_ptr<ScriptServer> scripted_browser() {
  return std::make_unique<ScriptServer>([n = 0](const Json& c) mutable -> std::vector<Frame> {
    const std::string method = c.value("method", "");
    if (method == "Target.createTarget") {
      return {reply(c, {{"targetId", "T" + std::to_string(++n)}})};
    }
    if (method == "Target.attachToTarget") {
      return {reply(c, {{"sessionId", "S"}})};
    }
    return {reply(c)};
  });
}

std::shared_ptr<BrowserLink> link_to(PageState& state, const std::string& endpoint) {
  auto connected = connect_devtools(**state.loop(), endpoint, 5s, PageWait{});
  EXPECT_TRUE(connected.has_value());
  return std::make_shared<BrowserLink>(std::move(connected).value());
}

TEST(RunPageCall, OneBrowsersCallsRunInArrivalOrder) {
  PageState state;
  auto server = scripted_browser();
  auto link = link_to(state, server->endpoint());
  state.insert_link("chrome", link);
  ManualClock clock;
  std::mutex order_mutex;
  std::vector<std::string> order;
  std::promise<void> first_inside;
  std::promise<void> release_first;
  auto record = [&](std::string name) {
    return [&, name](CdpSession&, const PageWait&) -> std::expected<ActOutcome, std::string> {
      std::lock_guard lock(order_mutex);
      order.push_back(name);
      return ActOutcome{};
    };
  };
  PageAction hold = [&](CdpSession&, const PageWait&) -> std::expected<ActOutcome, std::string> {
    {
      std::lock_guard lock(order_mutex);
      order.emplace_back("A");
    }
    first_inside.set_value();
    release_first.get_future().wait();
    return ActOutcome{};
  };
  auto call = [&](const PageAction& act) {
    return std::async(std::launch::async, [&state, &link, &clock, act] {
      return run_page_call(state, link, "chrome", std::nullopt, "goto", act, PageWait{&clock});
    });
  };
  auto a = call(hold);
  first_inside.get_future().wait();
  auto b = call(record("B"));
  clock.await_waiters(1);  // B waits for the browser's lock
  auto c = call(record("C"));
  clock.await_waiters(2);
  EXPECT_EQ(link->lock.waiting(), 2u);
  release_first.set_value();
  for (auto* done : {&a, &b, &c}) {
    auto result = done->get();
    EXPECT_TRUE(result.has_value()) << result.error().message;
  }
  EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(link->owned_tabs.size(), 3u);
}

TEST(RunPageCall, CallsForTwoBrowsersOverlap) {
  PageState state;
  auto chrome_server = scripted_browser();
  auto edge_server = scripted_browser();
  auto chrome = link_to(state, chrome_server->endpoint());
  auto edge = link_to(state, edge_server->endpoint());
  std::promise<void> chrome_inside;
  std::promise<void> edge_inside;
  // Each action finishes only once the other has started: both run at once.
  auto meet = [](std::promise<void>& mine, std::promise<void>& theirs) {
    return [&mine, future = std::make_shared<std::shared_future<void>>(theirs.get_future().share())](
               CdpSession&, const PageWait&) -> std::expected<ActOutcome, std::string> {
      mine.set_value();
      if (future->wait_for(30s) != std::future_status::ready) {
        return std::unexpected(std::string("the other browser's call never started"));
      }
      return ActOutcome{};
    };
  };
  PageAction chrome_act = meet(chrome_inside, edge_inside);
  PageAction edge_act = meet(edge_inside, chrome_inside);
  auto a = std::async(std::launch::async, [&] {
    return run_page_call(state, chrome, "chrome", std::nullopt, "goto", chrome_act, PageWait{});
  });
  auto b = std::async(std::launch::async,
                      [&] { return run_page_call(state, edge, "edge", std::nullopt, "goto", edge_act, PageWait{}); });
  auto ra = a.get();
  auto rb = b.get();
  EXPECT_TRUE(ra.has_value()) << ra.error().message;
  EXPECT_TRUE(rb.has_value()) << rb.error().message;
}

TEST(RunPageCall, AStopWhileWaitingForTheLockLeavesTheQueue) {
  PageState state;
  auto server = scripted_browser();
  auto link = link_to(state, server->endpoint());
  ASSERT_TRUE(link->lock.try_lock());
  std::stop_source stop;
  ManualClock clock;
  auto waiting = std::async(std::launch::async, [&] {
    return run_page_call(state, link, "chrome", std::nullopt, "goto",
                         [](CdpSession&, const PageWait&) -> std::expected<ActOutcome, std::string> {
                           return ActOutcome{};
                         },
                         PageWait{&clock, stop.get_token()});
  });
  clock.await_waiters(1);
  stop.request_stop();
  auto result = waiting.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(link->lock.waiting(), 0u);
  link->lock.unlock();
  EXPECT_TRUE(server->commands().empty());
}

TEST(PageState, ALoopThatCannotStartFailsEveryCallWithItsText) {
  PageState state([]() -> std::expected<std::unique_ptr<PageLoop>, std::string> {
    return std::unexpected(std::string("Resource temporarily unavailable"));
  });
  for (int i = 0; i < 2; ++i) {
    auto loop = state.loop();
    ASSERT_FALSE(loop.has_value());
    EXPECT_EQ(loop.error(),
              (PageFailure{PageFailure::Form::web_page, "the pages' runtime: Resource temporarily unavailable"}));
    // A page call never reaches a link (there is none without a loop).
    bool acted = false;
    PageAction act = [&](CdpSession&, const PageWait&) -> std::expected<ActOutcome, std::string> {
      acted = true;
      return ActOutcome{};
    };
    auto call = run_page_call(state, nullptr, "chrome", std::nullopt, "goto", act, PageWait{});
    ASSERT_FALSE(call.has_value());
    EXPECT_EQ(call.error(),
              (PageFailure{PageFailure::Form::web_page, "the pages' runtime: Resource temporarily unavailable"}));
    EXPECT_FALSE(acted);
  }
}

TEST(PageState, TheProcessStateIsBuiltOnce) {
  auto first = page_state();
  auto second = page_state();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*first, *second);
}

TEST(RunPageCall, ALostBrowserDropsItsLinkOtherFailuresKeepIt) {
  if (!testing::Chromium::installed()) {
    GTEST_SKIP() << "Chromium is not installed (scripts/setup.sh installs it)";
  }
  auto browser = testing::Chromium::start();
  ASSERT_TRUE(browser.has_value()) << "Chromium did not announce its DevTools endpoint";
  PageState state;
  auto link = link_to(state, browser->endpoint());
  state.insert_link("chromium", link);

  PageAction missing = [](CdpSession&, const PageWait&) -> std::expected<ActOutcome, std::string> {
    return std::unexpected(std::string("no element matches the locator"));
  };
  auto kept = run_page_call(state, link, "chromium", std::nullopt, "click", missing, PageWait{});
  ASSERT_FALSE(kept.has_value());
  EXPECT_EQ(kept.error(), (PageFailure{PageFailure::Form::text, "no element matches the locator"}));
  EXPECT_EQ(state.find_link("chromium"), link);
  ASSERT_EQ(link->owned_tabs.size(), 1u);
  const std::string tab = *link->owned_tabs.begin();

  // The browser dies in the middle of the action.
  PageAction killed = [&](CdpSession& session, const PageWait& wait) -> std::expected<ActOutcome, std::string> {
    browser->kill_now();
    auto value = page_evaluate(session, "1", 30s, wait);
    if (!value) {
      return std::unexpected(value.error());
    }
    return ActOutcome{};
  };
  auto lost = run_page_call(state, link, "chromium", tab, "text", killed, PageWait{});
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().form, PageFailure::Form::web_page);
  EXPECT_TRUE(lost.error().message.starts_with("the browser closed")) << lost.error().message;
  EXPECT_EQ(state.find_link("chromium"), nullptr);

  // Whoever still holds the old link fails at once, the same way.
  auto again = run_page_call(state, link, "chromium", tab, "text", missing, PageWait{});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().form, PageFailure::Form::web_page);
}

}  // namespace
}  // namespace zor::infra::page
