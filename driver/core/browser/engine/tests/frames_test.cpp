// The frame proofs against a scripted browser: what each read sends, how
// replies and events are read, and which refusal each failure gives.

#include "driver/core/browser/engine/frames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "driver/core/browser/engine/tests/scripted_browser.h"
#include "driver/core/browser/tests/store_fixture.h"

namespace zor::driver::core::browser {
namespace {

using namespace std::chrono_literals;
using testing::cdp_event;
using testing::error_of;
using testing::result_of;
using testing::ScriptedBrowser;
using testing::silence;

constexpr const char* kSession = "page-session";

Json frame_node(const char* id, const char* loader, Json children = Json::array()) {
  Json frame = Json::object();
  frame["id"] = id;
  if (loader != nullptr) frame["loaderId"] = loader;
  Json node = Json::object();
  node["frame"] = frame;
  if (!children.empty()) node["childFrames"] = children;
  return node;
}

Json tree_of(Json root) { return Json{{"frameTree", std::move(root)}}; }

Json attached(const char* on_session, const char* type, const char* target, const char* child_session) {
  Json info = Json{{"targetId", target}, {"type", type}};
  return cdp_event("Target.attachedToTarget",
                   Json{{"sessionId", child_session}, {"targetInfo", info}, {"waitingForDebugger", false}},
                   std::string(on_session));
}

// A store with one tab holding refs 1 and 2 of snapshot 5.
struct StoreWithTab {
  BrowserStore store;
  std::string target_id;
  StoreWithTab() {
    target_id = browser_store_insert_target(store, "s", testing::target_record(40, 0, {"tab-a"}));
    browser_store_record_snapshot(store, "s", target_id, "tab-a", testing::snapshot_record(5, {1, 2}));
  }
  bool ref_resolves(std::uint32_t index) {
    return resolve_page_ref(store, "s", target_id, "tab-a", page_ref_text(5, index)).has_value();
  }
};

BoundTab bound_to(ScriptedBrowser& browser) {
  BoundTab tab;
  tab.connection = browser.handle();
  tab.page_session_id = kSession;
  tab.page_target_id = "PAGE";
  return tab;
}

TEST(FrameTree, NodesWithoutStringIdsAreLeftOutWithTheirSubtrees) {
  // main -> [a, b (no loaderId) -> [c], d (id a number), e]; e repeats a's id.
  Json root =
      frame_node("main", "L0",
                 Json::array({frame_node("a", "La"), frame_node("b", nullptr, Json::array({frame_node("c", "Lc")})),
                              Json{{"frame", Json{{"id", 4}, {"loaderId", "Ld"}}}}, frame_node("a", "La2")}));
  std::unordered_map<std::string, std::string> ids;
  EXPECT_EQ(parse_frame_tree_node(root, ids), "main");
  EXPECT_EQ(ids, (std::unordered_map<std::string, std::string>{{"main", "L0"}, {"a", "La2"}}));

  // Not objects, or a root that yields nothing: no frame id.
  for (const Json& bad : {Json(nullptr), Json("frame"), Json{{"frame", "x"}}, frame_node("m", nullptr)}) {
    std::unordered_map<std::string, std::string> none;
    EXPECT_FALSE(parse_frame_tree_node(bad, none).has_value()) << bad.dump();
    EXPECT_TRUE(none.empty());
  }
  // A chain of 10000 frames is walked without recursion.
  Json deep = frame_node("f0", "L");
  Json* at = &deep;
  for (int i = 1; i < 10000; ++i) {
    (*at)["childFrames"] = Json::array({frame_node(("f" + std::to_string(i)).c_str(), "L")});
    at = &(*at)["childFrames"][0];
  }
  std::unordered_map<std::string, std::string> all;
  EXPECT_EQ(parse_frame_tree_node(deep, all), "f0");
  EXPECT_EQ(all.size(), 10000u);
}

TEST(FrameTree, ReadsUnsupportedAndMalformedTrees) {
  ScriptedBrowser browser;
  browser.on("Page.getFrameTree", result_of(tree_of(frame_node("main", "L0"))));
  auto tree = cdp_get_frame_tree(browser.connection(), kSession);
  ASSERT_TRUE(tree.has_value()) << tree.error().text;
  EXPECT_EQ(tree->main_frame_id, "main");
  ASSERT_EQ(browser.received().size(), 1u);
  EXPECT_EQ(browser.received()[0]["sessionId"], kSession);
  EXPECT_EQ(browser.received()[0]["params"], Json::object());

  browser.on("Page.getFrameTree", error_of(-32601, "'Page.getFrameTree' wasn't found"));
  auto unsupported = cdp_get_frame_tree(browser.connection(), kSession);
  ASSERT_FALSE(unsupported.has_value());
  EXPECT_TRUE(unsupported.error().unsupported);

  browser.on("Page.getFrameTree", error_of(-32000, "No frame"));
  auto failed = cdp_get_frame_tree(browser.connection(), kSession);
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(failed.error().unsupported);
  EXPECT_EQ(failed.error().text, "CDP Page.getFrameTree failed (-32000): No frame");

  for (const Json& malformed : {Json::object(), Json{{"frameTree", 3}}, tree_of(frame_node("main", nullptr))}) {
    browser.on("Page.getFrameTree", result_of(malformed));
    auto read = cdp_get_frame_tree(browser.connection(), kSession);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().text, "Page.getFrameTree returned a malformed frame tree") << malformed.dump();
  }
}

TEST(PageVisible, OnlyTheBooleanTrueIsVisible) {
  ScriptedBrowser browser;
  struct Row {
    const char* name;
    testing::Scripted reply;
    bool visible;
  } rows[] = {
      {"true", result_of(Json{{"result", Json{{"type", "boolean"}, {"value", true}}}}), true},
      {"false", result_of(Json{{"result", Json{{"type", "boolean"}, {"value", false}}}}), false},
      {"the string true", result_of(Json{{"result", Json{{"type", "string"}, {"value", "true"}}}}), false},
      {"the number 1", result_of(Json{{"result", Json{{"value", 1}}}}), false},
      {"no value", result_of(Json{{"result", Json{{"type", "undefined"}}}}), false},
      {"an error", error_of(-32000, "Cannot find context"), false},
  };
  for (const Row& row : rows) {
    browser.on("Runtime.evaluate", row.reply);
    EXPECT_EQ(check_page_visible(browser.connection(), kSession), row.visible) << row.name;
  }
  const Json sent = browser.received().front();
  EXPECT_EQ(compact(sent["params"]),
            R"({"expression":"document.visibilityState === 'visible'","returnByValue":true,"awaitPromise":false})");
  EXPECT_EQ(sent["sessionId"], kSession);
}

TEST(PageVisible, SilenceForTwentySecondsIsHidden) {
  ManualClock clock;
  ScriptedBrowser browser(clock);
  browser.on("Runtime.evaluate", silence());
  bool visible = true;
  std::thread asking([&] { visible = check_page_visible(browser.connection(), kSession); });
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (browser.connection().awaiting_replies() == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
  }
  clock.await_waiters(1);
  clock.advance(19s);
  EXPECT_TRUE(browser.connection().awaiting_replies() == 1);
  clock.advance(1s);
  asking.join();
  EXPECT_FALSE(visible);
}

TEST(AutoAttach, KeepsOnlyThisPagesFrameAttachesQueuedBeforeTheReply) {
  ScriptedBrowser browser;
  testing::Scripted reply = result_of(Json::object());
  reply.events_before = {
      attached("other-page", "iframe", "F-other", "c0"),  // another page's session
      attached(kSession, "page", "P2", "c1"),
      attached(kSession, "worker", "W", "c2"),
      attached(kSession, "iframe", "F1", "c3"),
      cdp_event("Target.attachedToTarget", Json{{"sessionId", "c4"}, {"targetInfo", Json{{"targetId", "F9"}}}},
                std::string(kSession)),          // no type
      attached(kSession, "iframe", "F1", "c5"),  // the same frame again
      cdp_event("Target.attachedToTarget",
                Json{{"sessionId", "c6"}, {"targetInfo", Json{{"targetId", "F6"}, {"type", "iframe"}}}}),  // no session
      attached(kSession, "iframe", "F2", "c7"),
  };
  browser.on("Target.setAutoAttach", reply);
  auto frames = cdp_enable_auto_attach(browser.connection(), kSession);
  ASSERT_TRUE(frames.has_value()) << frames.error().text;
  EXPECT_EQ(*frames, (std::vector<AttachedFrameTarget>{{"c3", "F1"}, {"c5", "F1"}, {"c7", "F2"}}));
  EXPECT_EQ(compact(browser.received().front()["params"]),
            R"({"autoAttach":true,"waitForDebuggerOnStart":false,"flatten":true})");

  // An attach that comes after the reply is not waited for.
  testing::Scripted late = result_of(Json::object());
  browser.on("Target.setAutoAttach", late);
  auto none = cdp_enable_auto_attach(browser.connection(), kSession);
  browser.push_event(attached(kSession, "iframe", "F3", "c8"));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  browser.on("Target.setAutoAttach", error_of(-32601, "'Target.setAutoAttach' wasn't found"));
  auto unsupported = cdp_enable_auto_attach(browser.connection(), kSession);
  ASSERT_FALSE(unsupported.has_value());
  EXPECT_TRUE(unsupported.error().unsupported);
}

TEST(RefFrame, ARefWithoutFrameFactsSendsNothing) {
  ScriptedBrowser browser;
  StoreWithTab fixture;
  auto session = revalidate_ref_frame(fixture.store, "s", fixture.target_id, "tab-a", bound_to(browser), {});
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(*session, kSession);
  browser.sync();
  EXPECT_TRUE(browser.methods().empty());
}

TEST(RefFrame, MainAndInProcessFramesAreProvenByLoaderId) {
  ScriptedBrowser browser;
  browser.on("Page.getFrameTree",
             result_of(tree_of(
                 frame_node("main", "L0", Json::array({frame_node("same", "Ls"), frame_node("bare", nullptr)})))));
  struct Row {
    const char* name;
    FrameIdentity identity;
    bool passes;
  } rows[] = {
      {"main frame", {"main", "L0"}, true},
      {"in-process frame", {"same", "Ls"}, true},
      {"main frame navigated", {"main", "L0-old"}, false},
      {"frame without loaderId", {"bare", ""}, false},
      {"frame removed", {"gone", "Lg"}, false},
      {"loader id of another frame", {"same", "L0"}, false},
  };
  for (const Row& row : rows) {
    StoreWithTab fixture;
    auto session = revalidate_ref_frame(fixture.store, "s", fixture.target_id, "tab-a", bound_to(browser),
                                        RefFrameLocator{std::nullopt, row.identity});
    if (row.passes) {
      ASSERT_TRUE(session.has_value()) << row.name;
      EXPECT_EQ(*session, kSession);
      EXPECT_TRUE(fixture.ref_resolves(1)) << row.name;
    } else {
      ASSERT_FALSE(session.has_value()) << row.name;
      EXPECT_EQ(session.error(),
                new_browser_error(BrowserRefusalKind::ref_stale,
                                  "the ref's frame navigated or was removed since the snapshot \u2014 re-run "
                                  "get_browser_state to re-snapshot"))
          << row.name;
      // Every ref of the tab is refused afterwards.
      EXPECT_FALSE(fixture.ref_resolves(1)) << row.name;
      EXPECT_FALSE(fixture.ref_resolves(2)) << row.name;
    }
  }
}

TEST(RefFrame, FrameTreeFailuresAreRouteRefusalsAndLeaveTheStore) {
  ScriptedBrowser browser;
  const RefFrameLocator main_ref{std::nullopt, FrameIdentity{"main", "L0"}};
  struct Row {
    testing::Scripted reply;
    const char* message;
  } rows[] = {
      {error_of(-32601, "'Page.getFrameTree' wasn't found"),
       "the browser no longer reports its frame tree \u2014 the ref's frame identity cannot be re-proven"},
      {error_of(-32000, "busy"),
       "Page.getFrameTree failed during frame revalidation: CDP Page.getFrameTree failed (-32000): busy"},
      {result_of(Json{{"frameTree", Json::array()}}),
       "Page.getFrameTree failed during frame revalidation: Page.getFrameTree returned a malformed frame tree"},
  };
  for (const auto& row : rows) {
    StoreWithTab fixture;
    browser.on("Page.getFrameTree", row.reply);
    auto session = revalidate_ref_frame(fixture.store, "s", fixture.target_id, "tab-a", bound_to(browser), main_ref);
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error(), new_browser_error(BrowserRefusalKind::route_unavailable, row.message));
    EXPECT_TRUE(fixture.ref_resolves(1));
  }
}

TEST(RefFrame, OutOfProcessFramesGoThroughTheirChildSession) {
  ScriptedBrowser browser;
  testing::Scripted attach = result_of(Json::object());
  attach.events_before = {attached(kSession, "iframe", "OOPIF", "child"),
                          attached(kSession, "iframe", "OOPIF", "second")};
  browser.on("Target.setAutoAttach", attach);
  browser.on("Page.getFrameTree", [](const Json& request) {
    if (request.value("sessionId", "") == "child") return result_of(tree_of(frame_node("oop", "Lo")));
    return result_of(tree_of(frame_node("main", "L0", Json::array({frame_node("oop", "Lo")}))));
  });
  const RefFrameLocator oopif{"OOPIF", FrameIdentity{"oop", "Lo"}};
  {
    StoreWithTab fixture;
    auto session = revalidate_ref_frame(fixture.store, "s", fixture.target_id, "tab-a", bound_to(browser), oopif);
    ASSERT_TRUE(session.has_value()) << session.error().message;
    EXPECT_EQ(*session, "child");  // the first attach of the frame
    EXPECT_EQ(browser.received().back()["sessionId"], "child");
  }
  struct Row {
    const char* name;
    RefFrameLocator locator;
    BrowserRefusal refusal;
    bool invalidates;
  } rows[] = {
      {"no frame identity",
       {"OOPIF", std::nullopt},
       new_browser_error(BrowserRefusalKind::ref_stale, "the OOPIF ref carries no provable frame identity"),
       false},
      {"frame no longer attached",
       {"OTHER", FrameIdentity{"oop", "Lo"}},
       new_browser_error(BrowserRefusalKind::ref_stale,
                         "the ref's cross-process frame is no longer attached beneath the bound tab \u2014 re-run "
                         "get_browser_state to re-snapshot"),
       true},
      // The child's tree holds the frame under a newer loader.
      {"navigated",
       {"OOPIF", FrameIdentity{"oop", "Lold"}},
       new_browser_error(BrowserRefusalKind::ref_stale,
                         "the ref's cross-process frame navigated since the snapshot \u2014 re-run get_browser_state "
                         "to re-snapshot"),
       true},
  };
  for (const Row& row : rows) {
    StoreWithTab fixture;
    auto session = revalidate_ref_frame(fixture.store, "s", fixture.target_id, "tab-a", bound_to(browser), row.locator);
    ASSERT_FALSE(session.has_value()) << row.name;
    EXPECT_EQ(session.error(), row.refusal) << row.name;
    EXPECT_EQ(fixture.ref_resolves(2), !row.invalidates) << row.name;
  }
}

TEST(RefFrame, WithoutAutoAttachOnlyOutOfProcessRefsFail) {
  ScriptedBrowser browser;
  browser.on("Target.setAutoAttach", error_of(-32601, "'Target.setAutoAttach' wasn't found"));
  browser.on("Page.getFrameTree", result_of(tree_of(frame_node("main", "L0"))));
  StoreWithTab fixture;
  auto oopif = revalidate_ref_frame(fixture.store, "s", fixture.target_id, "tab-a", bound_to(browser),
                                    RefFrameLocator{"OOPIF", FrameIdentity{"oop", "Lo"}});
  ASSERT_FALSE(oopif.has_value());
  EXPECT_EQ(oopif.error(),
            new_browser_error(BrowserRefusalKind::route_unavailable,
                              "the browser no longer supports capability-tested OOPIF attachment \u2014 the ref's "
                              "cross-process frame cannot be re-proven"));
  auto main = revalidate_ref_frame(fixture.store, "s", fixture.target_id, "tab-a", bound_to(browser),
                                   RefFrameLocator{std::nullopt, FrameIdentity{"main", "L0"}});
  EXPECT_TRUE(main.has_value());
  EXPECT_TRUE(fixture.ref_resolves(1));

  browser.on("Target.setAutoAttach", error_of(-32000, "Not allowed"));
  auto failed = revalidate_ref_frame(fixture.store, "s", fixture.target_id, "tab-a", bound_to(browser),
                                     RefFrameLocator{"OOPIF", FrameIdentity{"oop", "Lo"}});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message,
            "Target.setAutoAttach failed during frame revalidation: CDP Target.setAutoAttach failed (-32000): Not "
            "allowed");
}

TEST(ExplicitTab, AMissingTabIsRefused) {
  EXPECT_EQ(require_explicit_tab(std::string("tab-1")), "tab-1");
  EXPECT_EQ(require_explicit_tab(std::string()), "");
  auto missing = require_explicit_tab(std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), new_browser_error(BrowserRefusalKind::tab_required,
                                               "this operation requires an explicit tab_id from get_browser_state"));
}

TEST(RefLocator, AnOutOfProcessRefsKeyIsItsFrameTarget) {
  PageRefRecord ref;
  ref.frame_kind = FrameKind::oopif;
  ref.frame_key = "T1";
  ref.frame_identity = std::make_pair(std::string("f"), std::string("l"));
  RefFrameLocator locator = ref_frame_locator(ref);
  EXPECT_EQ(locator.oopif_target_id, "T1");
  EXPECT_EQ(locator.identity, (FrameIdentity{"f", "l"}));
  ref.frame_kind = FrameKind::iframe;
  EXPECT_FALSE(ref_frame_locator(ref).oopif_target_id.has_value());
}

}  // namespace
}  // namespace zor::driver::core::browser
