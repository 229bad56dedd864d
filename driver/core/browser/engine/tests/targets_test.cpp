// Page targets and their windows, the window decisions, attach and the live
// document, against a scripted browser and as plain values.

#include "driver/core/browser/engine/targets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "driver/core/authz/session_authorization.h"
#include "driver/core/browser/engine/tests/scripted_browser.h"
#include "driver/core/manifest/capability_manifest.h"

namespace zor::driver::core::browser {
namespace {

using namespace std::chrono_literals;
using testing::cdp_event;
using testing::error_of;
using testing::result_of;
using testing::ScriptedBrowser;
using testing::silence;

Json page(const char* id, const char* url, const char* title = "t") {
  return Json{{"targetId", id}, {"type", "page"}, {"url", url}, {"title", title}};
}

Json bounds_reply(Json left = 10, Json top = 20, Json width = 800, Json height = 600) {
  return Json{
      {"bounds", Json{{"left", left}, {"top", top}, {"width", width}, {"height", height}, {"windowState", "normal"}}}};
}

TEST(PageTargets, ListsPagesWithTheirWindows) {
  ScriptedBrowser browser;
  browser.on("Target.getTargets",
             result_of(Json{
                 {"targetInfos", Json::array({page("A", "https://a.test/", "First"),
                                              Json{{"targetId", "W"}, {"type", "service_worker"}, {"url", "x"}},
                                              Json{{"targetId", "U"}, {"type", "browser_ui"}, {"url", "chrome://x"}},
                                              page("D", "devtools://devtools/inspector.html"),
                                              page("S", "devtools:/"),  // shorter than 11 bytes: a page like any
                                              Json{{"targetId", "N"}, {"type", "page"}, {"title", 5}},
                                              page("GONE", "https://gone.test/")})}}));
  browser.on("Browser.getWindowForTarget", [](const Json& request) {
    const std::string target = request["params"].value("targetId", "");
    if (target == "GONE") return error_of(-32000, "Browser window not found");
    return result_of(Json{{"windowId", target == "A" ? 7 : 8}});
  });
  browser.on("Browser.getWindowBounds", [](const Json& request) {
    return result_of(request["params"]["windowId"] == 7 ? bounds_reply(1, 2, 3, 4) : bounds_reply(5.5, 6, 7, 8));
  });
  auto listed = prove_native_window_target(browser.connection());
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].target_id, "A");
  EXPECT_EQ((*listed)[0].title, "First");
  EXPECT_EQ((*listed)[0].window_id, 7);
  EXPECT_EQ((*listed)[0].bounds->height, 4.0);
  EXPECT_EQ((*listed)[1].target_id, "S");
  EXPECT_EQ((*listed)[1].bounds->left, 5.5);
  EXPECT_EQ((*listed)[2].target_id, "N");
  EXPECT_EQ((*listed)[2].url, "");
  EXPECT_EQ((*listed)[2].title, "");
  // All browser-level, one after the other.
  for (const Json& request : browser.received()) EXPECT_FALSE(request.contains("sessionId"));
  EXPECT_EQ(compact(browser.received()[1]["params"]), R"({"targetId":"A"})");
  EXPECT_EQ(compact(browser.received()[2]["params"]), R"({"windowId":7})");

  // Without the window method every page is listed windowless.
  browser.on("Browser.getWindowForTarget", error_of(-32601, "'Browser.getWindowForTarget' wasn't found"));
  auto windowless = prove_native_window_target(browser.connection());
  ASSERT_TRUE(windowless.has_value());
  ASSERT_EQ(windowless->size(), 4u);
  EXPECT_FALSE((*windowless)[0].window_id.has_value());
  EXPECT_FALSE((*windowless)[0].bounds.has_value());
}

TEST(PageTargets, EachFailureEndsTheWholeListing) {
  struct Row {
    const char* name;
    testing::Scripted targets;
    testing::Scripted window;
    testing::Scripted bounds;
    const char* message;
  };
  const Json one = Json{{"targetInfos", Json::array({page("A", "https://a.test/")})}};
  const Json two = Json{
      {"targetInfos", Json::array({page("A", "https://a.test/"), Json{{"type", "page"}, {"url", "https://b.test/"}}})}};
  const testing::Scripted ok_window = result_of(Json{{"windowId", 1}});
  const testing::Scripted ok_bounds = result_of(bounds_reply());
  Row rows[] = {
      {"targets failed", error_of(-32000, "nope"), ok_window, ok_bounds,
       "Target.getTargets failed: CDP Target.getTargets failed (-32000): nope"},
      {"no array", result_of(Json{{"targetInfos", Json::object()}}), ok_window, ok_bounds,
       "Target.getTargets returned no targetInfos array"},
      {"page without id", result_of(two), ok_window, ok_bounds, "Target.getTargets returned a page without targetId"},
      {"window failed", result_of(one), error_of(-32000, "Other trouble"), ok_bounds,
       "Browser.getWindowForTarget failed while proving the native window: CDP Browser.getWindowForTarget failed "
       "(-32000): Other trouble"},
      {"window id a float", result_of(one), result_of(Json{{"windowId", 3.0}}), ok_bounds,
       "Browser.getWindowForTarget returned no windowId"},
      {"window id past 2^63", result_of(one), result_of(Json::parse(R"({"windowId":9223372036854775808})")), ok_bounds,
       "Browser.getWindowForTarget returned no windowId"},
      {"window id a string", result_of(one), result_of(Json{{"windowId", "1"}}), ok_bounds,
       "Browser.getWindowForTarget returned no windowId"},
      {"bounds failed", result_of(one), ok_window, error_of(-32000, "x"),
       "Browser.getWindowBounds failed while proving the native window: CDP Browser.getWindowBounds failed "
       "(-32000): x"},
      {"no bounds", result_of(one), ok_window, result_of(Json::object()),
       "Browser.getWindowBounds returned no bounds object"},
      {"bounds not an object", result_of(one), ok_window, result_of(Json{{"bounds", 1}}),
       "Browser.getWindowBounds returned no numeric left"},
      {"height a string", result_of(one), ok_window, result_of(bounds_reply(1, 2, 3, "4")),
       "Browser.getWindowBounds returned no numeric height"},
  };
  ScriptedBrowser browser;
  for (const Row& row : rows) {
    browser.on("Target.getTargets", row.targets);
    browser.on("Browser.getWindowForTarget", row.window);
    browser.on("Browser.getWindowBounds", row.bounds);
    auto listed = prove_native_window_target(browser.connection());
    ASSERT_FALSE(listed.has_value()) << row.name;
    EXPECT_EQ(listed.error(), new_browser_error(BrowserRefusalKind::route_unavailable, row.message)) << row.name;
  }
  // The largest signed value is a window id.
  browser.on("Target.getTargets", result_of(one));
  browser.on("Browser.getWindowForTarget", result_of(Json::parse(R"({"windowId":9223372036854775807})")));
  browser.on("Browser.getWindowBounds", result_of(bounds_reply()));
  auto largest = prove_native_window_target(browser.connection());
  ASSERT_TRUE(largest.has_value());
  EXPECT_EQ(largest->front().window_id, std::numeric_limits<std::int64_t>::max());
}

PageTargetWindow entry(const char* id, std::optional<std::int64_t> window, const char* title,
                       WindowBounds bounds = {10, 20, 800, 600}) {
  PageTargetWindow out;
  out.target_id = id;
  out.title = title;
  out.url = std::string("https://") + id + ".test/";
  out.window_id = window;
  if (window) out.bounds = bounds;
  return out;
}

TEST(WindowDecisions, BoundsAreTolerantByEightOnEachValue) {
  const PageTargetWindow target = entry("A", 1, "t", {100, 100, 800, 600});
  const double nan = std::nan("");
  struct Row {
    WindowBounds native;
    bool match;
  } rows[] = {
      {{108, 92, 808, 592}, true},    {{92, 108, 792, 608}, true},     {{108.5, 100, 800, 600}, false},
      {{100, 91.5, 800, 600}, false}, {{100, 100, 808.5, 600}, false}, {{100, 100, 800, 591.5}, false},
      {{nan, 100, 800, 600}, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(window_bounds_match(target, row.native), row.match)
        << row.native.left << "," << row.native.top << " " << row.native.width << "x" << row.native.height;
  }
  EXPECT_FALSE(window_bounds_match(entry("B", std::nullopt, "t"), {10, 20, 800, 600}));
}

TEST(WindowDecisions, FindingAndRequiringTheTabsTarget) {
  const std::vector<PageTargetWindow> list = {entry("A", 1, "a"), entry("B", 2, "b"), entry("B", 3, "b2")};
  EXPECT_EQ(find_page_target_window(list, "B")->window_id, 2);
  EXPECT_EQ(find_page_target_window(list, "b"), nullptr);
  auto live = require_live_page_target(find_page_target_window(list, "A"), "tab-1");
  ASSERT_TRUE(live.has_value());
  auto gone = require_live_page_target(nullptr, "tab-1");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(),
            new_browser_error(BrowserRefusalKind::tab_not_found, "tab tab-1 no longer has a live CDP page target"));
}

TEST(WindowDecisions, EachWindowIsRepresentedByTheTargetItsTitleShows) {
  struct Row {
    const char* name;
    std::vector<PageTargetWindow> list;
    const char* native_title;
    std::vector<std::string> expected;  // target ids of the grouped list
  } rows[] = {
      {"second title in the native title", {entry("A", 1, "Inbox"), entry("B", 1, "Docs")}, "Docs - Browser", {"B"}},
      {"first already shown", {entry("A", 1, "Inbox"), entry("B", 1, "Docs")}, "Inbox Docs", {"A"}},
      {"empty title never wins", {entry("A", 1, "Inbox"), entry("B", 1, "")}, "Browser", {"A"}},
      {"none contained", {entry("A", 1, "One"), entry("B", 1, "Two")}, "Three", {"A"}},
      {"two windows", {entry("A", 1, "One"), entry("B", 2, "Two")}, "Two", {"A", "B"}},
      {"windowless stay apart", {entry("A", std::nullopt, "x"), entry("B", std::nullopt, "x")}, "x", {"A", "B"}},
  };
  for (const Row& row : rows) {
    std::vector<std::string> ids;
    for (const auto& grouped : group_page_windows_by_window(row.native_title, row.list))
      ids.push_back(grouped.target_id);
    EXPECT_EQ(ids, row.expected) << row.name;
  }
  // The window id stays; target, title, URL and bounds come from the winner.
  auto grouped =
      group_page_windows_by_window("Docs", {entry("A", 1, "Inbox", {0, 0, 1, 1}), entry("B", 1, "Docs", {5, 5, 9, 9})});
  ASSERT_EQ(grouped.size(), 1u);
  EXPECT_EQ(grouped[0].window_id, 1);
  EXPECT_EQ(grouped[0].url, "https://B.test/");
  EXPECT_EQ(grouped[0].bounds->width, 9.0);
}

TEST(WindowDecisions, ASingletonNeedsThePlatformsFlag) {
  const auto lone = entry("A", std::nullopt, "t");
  EXPECT_FALSE(select_singleton_page_window("t", {lone, entry("B", std::nullopt, "t")}, true).has_value());
  auto one = select_singleton_page_window("t", {lone}, true);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->target_id, "A");
  EXPECT_FALSE(singleton_window_is(one, 0));  // no window id
  EXPECT_FALSE(select_singleton_page_window("t", {lone}, false).has_value());
  EXPECT_FALSE(select_singleton_page_window("t", {entry("A", 4, "t")}, false).has_value());
  auto grouped = select_singleton_page_window("Docs", {entry("A", 4, "Inbox"), entry("B", 4, "Docs")}, true);
  ASSERT_TRUE(grouped.has_value());
  EXPECT_EQ(grouped->target_id, "B");
  EXPECT_TRUE(singleton_window_is(grouped, 4));
  EXPECT_FALSE(singleton_window_is(grouped, 5));
  EXPECT_FALSE(select_singleton_page_window("x", {entry("A", 4, "x"), entry("B", 5, "x")}, true).has_value());
  EXPECT_FALSE(singleton_window_is(std::nullopt, 4));
}

TEST(Attach, RegistersTheSessionAndEnablesPages) {
  ScriptedBrowser browser;
  browser.on("Target.attachToTarget", result_of(Json{{"sessionId", "S1"}}));
  auto session = cdp_attach_to_target(browser.connection(), "T1");
  ASSERT_TRUE(session.has_value()) << session.error().message;
  EXPECT_EQ(*session, "S1");
  EXPECT_EQ(browser.methods(), (std::vector<std::string>{"Target.attachToTarget", "Page.enable"}));
  EXPECT_EQ(compact(browser.received()[0]["params"]), R"({"targetId":"T1","flatten":true})");
  EXPECT_EQ(browser.received()[1]["sessionId"], "S1");
  EXPECT_TRUE(cdp_sessions_contains(browser.connection(), "T1"));

  // A target with a session already: nothing more is sent.
  browser.on("Target.attachToTarget", result_of(Json{{"sessionId", "S2"}}));
  EXPECT_EQ(cdp_attach_to_target(browser.connection(), "T1"), "S2");
  EXPECT_EQ(browser.methods().size(), 3u);

  struct Row {
    testing::Scripted reply;
    const char* message;
  } rows[] = {
      {error_of(-32602, "No target with given id found"),
       "cannot attach to tab target T9: CDP Target.attachToTarget failed (-32602): No target with given id found"},
      {result_of(Json{{"sessionId", 5}}), "attach to T9 returned no sessionId"},
  };
  for (const Row& row : rows) {
    browser.on("Target.attachToTarget", row.reply);
    auto refused = cdp_attach_to_target(browser.connection(), "T9");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), new_browser_error(BrowserRefusalKind::tab_not_found, row.message));
  }
}

TEST(Attach, AnOpenDialogSkipsPageEnable) {
  ScriptedBrowser browser;
  // The reader records the dialog from the page's existing session.
  cdp_sessions_insert(browser.connection(), "OLD", "T1");
  browser.push_event(cdp_event("Page.javascriptDialogOpening",
                               Json{{"url", "https://a.test/"}, {"message", "hi"}, {"type", "alert"}},
                               std::string("OLD")));
  ASSERT_TRUE(cdp_dialogs_get(browser.connection(), "T1").has_value());
  browser.on("Target.attachToTarget", result_of(Json{{"sessionId", "S1"}}));
  EXPECT_EQ(cdp_attach_to_target(browser.connection(), "T1"), "S1");
  browser.sync();
  EXPECT_EQ(browser.methods(), (std::vector<std::string>{"Target.attachToTarget"}));
}

TEST(Attach, APageEnableThatNeverAnswersStillAnswersTheSession) {
  ManualClock clock;
  ScriptedBrowser browser(clock);
  browser.on("Target.attachToTarget", result_of(Json{{"sessionId", "S1"}}));
  browser.on("Page.enable", silence());
  std::expected<std::string, BrowserRefusal> session;
  std::thread attaching([&] { session = cdp_attach_to_target(browser.connection(), "T1"); });
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (browser.methods().size() < 2 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  while (browser.connection().awaiting_replies() == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
  }
  clock.await_waiters(1);
  clock.advance(2s);
  attaching.join();
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(*session, "S1");
  // No dialog appeared meanwhile: the registration is withdrawn.
  EXPECT_FALSE(cdp_sessions_contains(browser.connection(), "T1"));
}

TEST(TopLevelDocument, ReadsTheFrameTreeOrTheTargetInfoWhileADialogIsRecorded) {
  ScriptedBrowser browser;
  browser.on("Page.getFrameTree",
             result_of(Json{{"frameTree", Json{{"frame", Json{{"id", "m"}, {"url", "https://tree.test/"}}}}}}));
  browser.on("Target.getTargetInfo", result_of(Json{{"targetInfo", Json{{"url", "https://info.test/"}}}}));
  EXPECT_EQ(prove_top_level_document(browser.connection(), "S1", "T1"), "https://tree.test/");
  EXPECT_EQ(browser.received().back()["sessionId"], "S1");

  cdp_sessions_insert(browser.connection(), "S1", "T1");
  browser.push_event(cdp_event("Page.javascriptDialogOpening", Json{{"type", "confirm"}}, std::string("S1")));
  EXPECT_EQ(prove_top_level_document(browser.connection(), "S1", "T1"), "https://info.test/");
  EXPECT_EQ(compact(browser.received().back()["params"]), R"({"targetId":"T1"})");
  EXPECT_FALSE(browser.received().back().contains("sessionId"));
  // A detached record still counts.
  browser.push_event(cdp_event("Target.detachedFromTarget", Json{{"sessionId", "S1"}, {"targetId", "T1"}}));
  auto record = cdp_dialogs_get(browser.connection(), "T1");
  ASSERT_TRUE(record.has_value());
  EXPECT_TRUE(record->detached);
  EXPECT_EQ(prove_top_level_document(browser.connection(), "S1", "T1"), "https://info.test/");

  struct Row {
    testing::Scripted reply;
    BrowserRefusal refusal;
  } rows[] = {
      {result_of(Json{{"targetInfo", Json{{"url", ""}}}}),
       new_browser_error(BrowserRefusalKind::origin_outside_scope,
                         "the live top-level browser origin could not be proven")},
      {result_of(Json{{"targetInfo", Json{{"url", 1}}}}),
       new_browser_error(BrowserRefusalKind::origin_outside_scope,
                         "the live top-level browser origin could not be proven")},
      {error_of(-32602, "No target"),
       new_browser_error(BrowserRefusalKind::route_unavailable,
                         "could not prove the live top-level browser document: CDP Target.getTargetInfo failed "
                         "(-32602): No target")},
  };
  for (const Row& row : rows) {
    browser.on("Target.getTargetInfo", row.reply);
    auto proven = prove_top_level_document(browser.connection(), "S1", "T1");
    ASSERT_FALSE(proven.has_value());
    EXPECT_EQ(proven.error(), row.refusal);
  }
}

TEST(LiveOrigin, TheManifestMustListTheLiveOrigin) {
  EXPECT_EQ(
      require_authorization_context(nullptr).error(),
      new_browser_error(BrowserRefusalKind::origin_outside_scope, "the browser authorization context is unavailable"));
  authz::SessionAuthorizationContext context;
  EXPECT_EQ(require_authorization_context(&context).value(), &context);

  EXPECT_EQ(attest_live_origin_against_manifest(nullptr, "https://a.test/").error(),
            new_browser_error(BrowserRefusalKind::origin_outside_scope, "the capability manifest is unavailable"));
  authz::CapabilityManifest manifest;
  manifest.browser_origins = {"https://a.test"};
  EXPECT_TRUE(attest_live_origin_against_manifest(&manifest, "https://a.test/path?q").has_value());
  auto outside = attest_live_origin_against_manifest(&manifest, "https://b.test/");
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error(), new_browser_error(BrowserRefusalKind::origin_outside_scope,
                                               "the live browser origin is outside the capability manifest"));
  EXPECT_EQ(attest_live_origin_against_manifest(&manifest, "https://a.test:8443/").error().kind,
            BrowserRefusalKind::origin_outside_scope);
}

}  // namespace
}  // namespace zor::driver::core::browser
