// The page sessions and the events a day of browser calls leaves behind, on
// a tab of Debian's headless Chromium bound as get_browser_state binds it
// (behind a fake platform that tells the truth about the browser). The
// browser's own account is read from the engine's connection: the
// attachedToTarget and detachedFromTarget events of the tab's page target.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver/core/browser/cdp/tests/fixture.h"
#include "driver/core/browser/engine/connect.h"
#include "driver/core/browser/engine/targets.h"
#include "driver/core/browser/engine/tests/fake_platform.h"
#include "driver/core/browser/tools/browser_state.h"
#include "driver/core/browser/tools/click.h"
#include "driver/core/browser/tools/dialog.h"
#include "driver/core/browser/tools/navigate.h"
#include "driver/core/browser/tools/type.h"
#include "tests/support/chromium.h"
#include "tests/support/page_server.h"

namespace zor::driver::core::browser {
namespace sessions_chromium_test {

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

bool succeeded(const BrowserBodyOutcome& outcome) {
  const auto* result = std::get_if<contract::ToolResult>(&outcome);
  return result != nullptr && result->is_error != true;
}

// The sessions attached to one target, as the browser announces them on the
// connection, and every event the reader routed.
class SessionLedger {
 public:
  SessionLedger(CdpConnection& connection, std::string target)
      : events_(cdp_subscribe_events(connection)), target_(std::move(target)) {}

  // Reads what has arrived; the number of events read.
  std::size_t drain() {
    std::size_t read = 0;
    CdpEvent event;
    while (events_.next(event, {}, std::chrono::steady_clock::time_point{}) == CdpEventQueue::Next::event) {
      ++read;
      if (event.session_id) continue;
      const Json* session = find_member(event.params, "sessionId");
      if (session == nullptr || !session->is_string()) continue;
      if (event.method == "Target.attachedToTarget") {
        const Json* target = find_member(find_member(event.params, "targetInfo"), "targetId");
        if (target != nullptr && *target == target_) attached_.insert(session->get<std::string>());
      } else if (event.method == "Target.detachedFromTarget") {
        attached_.erase(session->get<std::string>());
      }
    }
    return read;
  }
  // After a round trip, so every event sent before it has been routed.
  std::set<std::string> attached(CdpConnection& connection) {
    (void)cdp_send_command(connection, "Target.getTargets", Json::object(), std::nullopt, 20s);
    drain();
    return attached_;
  }

 private:
  CdpEventStream events_;
  std::string target_;
  std::set<std::string> attached_;
};

class SessionsChromium : public ::testing::Test {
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
  }

  // Opens `page` in a tab of its own and binds it for session "s".
  void bind(const std::string& page, const std::string& title) {
    auto created = cdp_send_command(*probe_, "Target.createTarget", Json{{"url", pages_->address(page)}}, {}, 20s);
    ASSERT_TRUE(created.has_value()) << created.error().text;
    page_target_ = (*created)["targetId"].get<std::string>();
    std::optional<PageTargetWindow> shown;
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < give_up) {
      auto listed = prove_native_window_target(*probe_);
      ASSERT_TRUE(listed.has_value()) << listed.error().message;
      const PageTargetWindow* entry = find_page_target_window(*listed, page_target_);
      if (entry != nullptr && entry->title == title) {
        shown = *entry;
        break;
      }
    }
    ASSERT_TRUE(shown && shown->window_id && shown->bounds) << "the page did not load";
    const auto pid = static_cast<std::int64_t>(browser_->pid());
    auto platform = std::make_shared<FakeBrowserPlatform>();
    platform->identities[pid] = ProcessIdentity{pid, 4242, "/usr/lib/chromium/chromium"};
    platform->window = NativeWindowProof{kWindow, title + " - Chromium", pid, pid, shown->bounds->left,
                                         shown->bounds->top, shown->bounds->width, shown->bounds->height, true};
    platform->discovered = EndpointOwnershipProof{EndpointOwnershipMethod::spawned_by_driver, pid, pid, std::nullopt,
                                                  browser_->endpoint(), 0};
    state_ = make_browser_tool_state(platform, system_clock());
    engine_ = std::make_shared<BrowserEngine>(state_, loop_connector(testing::test_loop(), system_clock()));
    OwnedBrowserLaunch launch;
    launch.identity = platform->identities[pid];
    launch.owners = {"s"};
    launch.browser_pid = pid;
    state_->launches.add(std::move(launch));
    auto connection = connect_owned_endpoint(*engine_, browser_->endpoint());
    ASSERT_TRUE(connection.has_value()) << connection.error().message;
    connection_ = *connection;
    ledger_.emplace(*connection_, page_target_);

    auto bound = run_get_browser_state(*engine_, tool::CallContext{},
                                       Json{{"session", "s"}, {"pid", pid}, {"window_id", kWindow}});
    ASSERT_TRUE(succeeded(bound)) << line_of(bound);
    const Json& s = *std::get<contract::ToolResult>(bound).structured_content;
    target_id_ = s["target_id"];
    for (const auto& tab : s["tabs"]) {
      if (tab["title"] == title) tab_id_ = tab["tab_id"];
    }
    ASSERT_FALSE(tab_id_.empty()) << s.dump();
  }

  Json on_tab(Json arguments) const {
    arguments["session"] = "s";
    arguments["target_id"] = target_id_;
    arguments["tab_id"] = tab_id_;
    return arguments;
  }
  BrowserBodyOutcome snapshot(const std::string& format) {
    return run_get_browser_state(*engine_, tool::CallContext{}, on_tab(Json{{"snapshot_format", format}}));
  }
  // The ref of a dom_refs_v1 snapshot's element labelled `label`.
  static std::string ref_labelled(const BrowserBodyOutcome& snapshot, const std::string& label) {
    const auto* result = std::get_if<contract::ToolResult>(&snapshot);
    if (result == nullptr || !result->structured_content) return {};
    for (const Json& item : result->structured_content->value("refs", Json::array())) {
      if (item.value("label", Json()) == label) return item.value("ref", "");
    }
    return {};
  }
  // The page sessions of the tab now, and the ones the connection keeps.
  std::set<std::string> attached() { return ledger_->attached(*connection_); }
  std::set<std::string> kept() {
    std::set<std::string> out;
    {
      std::lock_guard lock(connection_->shared->sessions.mutex);
      for (const auto& [session, target] : connection_->shared->sessions.map) {
        if (target == page_target_) out.insert(session);
      }
    }
    std::lock_guard lock(connection_->shared->motion_sessions.mutex);
    if (auto found = connection_->shared->motion_sessions.map.find(page_target_);
        found != connection_->shared->motion_sessions.map.end()) {
      out.insert(found->second);
    }
    return out;
  }

  static constexpr std::uint64_t kWindow = 0x5002;
  std::optional<PageServer> pages_;
  std::optional<Chromium> browser_;
  std::shared_ptr<CdpConnection> probe_;
  std::string page_target_;
  std::shared_ptr<BrowserToolState> state_;
  std::shared_ptr<BrowserEngine> engine_;
  std::shared_ptr<CdpConnection> connection_;
  std::optional<SessionLedger> ledger_;
  std::string target_id_;
  std::string tab_id_;
};

TEST_F(SessionsChromium, ADayOfCallsLeavesOnlyTheSessionTheConnectionKeeps) {
  bind("/semantic_form.html", "Semantic form");
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const auto semantic = snapshot("semantic_v2");
    ASSERT_TRUE(succeeded(semantic)) << line_of(semantic);
    const auto dom = snapshot("dom_refs_v1");
    ASSERT_TRUE(succeeded(dom)) << line_of(dom);
    const auto shot = run_get_browser_state(
        *engine_, tool::CallContext{},
        on_tab(Json{{"include_snapshot", false}, {"include_screenshot", true}}));
    ASSERT_TRUE(succeeded(shot)) << line_of(shot);
    const std::string go = ref_labelled(dom, "id=go");
    ASSERT_FALSE(go.empty()) << line_of(dom);
    const auto clicked =
        run_browser_click(*engine_, tool::CallContext{}, on_tab(Json{{"ref", go}, {"input_route", "dom_event"}}));
    ASSERT_TRUE(succeeded(clicked)) << line_of(clicked);
    const auto inspected = run_browser_dialog(*engine_, tool::CallContext{}, on_tab(Json{{"action", "inspect"}}));
    ASSERT_TRUE(succeeded(inspected)) << line_of(inspected);
    const auto navigated = run_browser_navigate(
        *engine_, tool::CallContext{},
        on_tab(Json{{"url", pages_->address("/semantic_form.html?round=" + std::to_string(round))}}));
    ASSERT_TRUE(succeeded(navigated)) << line_of(navigated);
  }
  // Twenty-four calls, each on a session of its own: what is left is the
  // one the connection keeps to hear the page's dialogs.
  const std::set<std::string> left = attached();
  EXPECT_EQ(left.size(), 1u);
  EXPECT_EQ(left, kept());
}

TEST_F(SessionsChromium, TwoCallsOnOneTabAtOnceEachFinishOnTheirOwnSession) {
  bind("/semantic_form.html", "Semantic form");
  ASSERT_TRUE(succeeded(snapshot("dom_refs_v1")));
  // Snapshots take no gate: they run beside the acting calls, which the
  // tab's gate orders among themselves.
  std::mutex mutex;
  std::vector<std::string> failures;
  auto note = [&](const BrowserBodyOutcome& outcome) {
    if (succeeded(outcome)) return;
    std::lock_guard lock(mutex);
    failures.push_back(line_of(outcome));
  };
  {
    std::jthread reading([&] {
      for (int i = 0; i < 6; ++i) note(snapshot(i % 2 == 0 ? "semantic_v2" : "dom_refs_v1"));
    });
    std::jthread navigating([&] {
      for (int i = 0; i < 3; ++i) {
        note(run_browser_navigate(*engine_, tool::CallContext{},
                                  on_tab(Json{{"url", pages_->address("/semantic_form.html?a=" + std::to_string(i))}})));
      }
    });
    std::jthread inspecting([&] {
      for (int i = 0; i < 6; ++i) {
        note(run_browser_dialog(*engine_, tool::CallContext{}, on_tab(Json{{"action", "inspect"}})));
      }
    });
  }
  EXPECT_EQ(failures, std::vector<std::string>{});
  const std::set<std::string> left = attached();
  EXPECT_EQ(left.size(), 1u);
  EXPECT_EQ(left, kept());
}

// A page that rebuilds part of its document every millisecond: its
// snapshots time out nowhere, and what each one reads of the connection's
// events does not grow with the snapshots taken before it.
TEST_F(SessionsChromium, SnapshotsOfABusyPageNeitherTimeOutNorReadMoreEventsAsTheyGo) {
  bind("/busy.html", "Busy");
  constexpr int kSnapshots = 200;
  std::vector<std::size_t> events;
  events.reserve(kSnapshots);
  ledger_->drain();
  for (int i = 0; i < kSnapshots; ++i) {
    const auto taken = snapshot("semantic_v2");
    ASSERT_TRUE(succeeded(taken)) << i << ": " << line_of(taken);
    events.push_back(ledger_->drain());
  }
  auto median = [](std::vector<std::size_t> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  const std::size_t first = median({events.begin(), events.begin() + 50});
  const std::size_t last = median({events.end() - 50, events.end()});
  EXPECT_LE(last, 2 * first + 50) << "first 50: " << first << ", last 50: " << last;
  EXPECT_EQ(attached().size(), 1u);
}

}  // namespace sessions_chromium_test
}  // namespace zor::driver::core::browser
