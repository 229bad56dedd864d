#include "driver/core/browser/input/geometry.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/core/browser/input/tests/scripted_tab.h"
#include "driver/core/browser/tests/store_fixture.h"

namespace zor::driver::core::browser {
namespace geometry_test {

using testing::ScriptedTab;

Json box(std::vector<double> content) { return Json{{"model", {{"content", content}}}}; }

Json metrics(double width, double height, double page_x = 0, double page_y = 0) {
  return Json{{"cssVisualViewport", {{"offsetX", 0}, {"offsetY", 0}, {"clientWidth", width}, {"clientHeight", height}}},
              {"cssLayoutViewport", {{"pageX", page_x}, {"pageY", page_y}}}};
}

TEST(RefGeometryTest, TheContentBoxCentre) {
  struct Case {
    const char* what;
    Json reply;
    std::optional<ViewportPoint> centre;
  };
  const std::vector<Case> cases = {
      {"a 10 by 10 quad", box({0, 0, 10, 0, 10, 10, 0, 10}), ViewportPoint{5, 5}},
      {"an 11 by 11 quad", box({0, 0, 11, 0, 11, 11, 0, 11}), ViewportPoint{5.5, 5.5}},
      {"ten numbers use the first eight", box({0, 0, 10, 0, 10, 10, 0, 10, 500, 500}), ViewportPoint{5, 5}},
      {"seven numbers", box({0, 0, 10, 0, 10, 10, 0}), std::nullopt},
      {"a string among the eight", Json{{"model", {{"content", Json::array({0, 0, 10, 0, 10, "10", 0, 10})}}}},
       std::nullopt},
      {"no content", Json{{"model", Json::object()}}, std::nullopt},
      {"content not an array", Json{{"model", {{"content", 5}}}}, std::nullopt},
      {"no model", Json::object(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedTab tab;
    tab.answer("DOM.getBoxModel", c.reply);
    const auto centre = get_ref_box_model(tab, 42);
    ASSERT_EQ(tab.sent.size(), 1u);
    EXPECT_EQ(tab.sent[0].second.dump(), R"({"backendNodeId":42})");
    if (c.centre) {
      ASSERT_TRUE(centre) << centre.error().message;
      EXPECT_EQ(*centre, *c.centre);
    } else {
      ASSERT_FALSE(centre);
      EXPECT_EQ(centre.error().message, "the ref's node returned an unusable layout box");
      EXPECT_EQ(centre.error().kind, BrowserRefusalKind::ref_stale);
    }
  }
}

TEST(RefGeometryTest, TheLocatedPointIsFlooredBeforeTheHitTest) {
  ScriptedTab tab;
  tab.answer("DOM.getBoxModel", box({0, 0, 11, 0, 11, 11, 0, 11}));
  tab.answer("Page.getLayoutMetrics", metrics(800, 600, 0, 300));
  tab.answer("DOM.getNodeForLocation", Json{{"backendNodeId", 42}, {"frameId", "F"}});
  const auto point = locate_trusted_ref_point(tab, 42);
  ASSERT_TRUE(point) << point.error().message;
  EXPECT_EQ(*point, (ViewportPoint{5, 5}));
  // The ref's own node answers the lookup: no object is resolved, no script
  // runs; the page's scroll is added.
  EXPECT_EQ(tab.methods(), (std::vector<std::string>{"DOM.getBoxModel", "Page.getLayoutMetrics",
                                                     "DOM.getNodeForLocation"}));
  EXPECT_EQ(tab.sent[2].second.dump(),
            R"({"x":5,"y":305,"includeUserAgentShadowDOM":false,"ignorePointerEventsNone":false})");
}

TEST(RefGeometryTest, TheViewportEdgesAndTheMetricsRead) {
  struct Case {
    const char* what;
    Json metrics;
    ViewportPoint point;
    std::optional<HitTestVerdict> verdict;  // none: refused
  };
  Json no_offset = metrics(800, 600);
  no_offset["cssVisualViewport"].erase("offsetX");
  Json offset = metrics(800, 600);
  offset["cssVisualViewport"]["offsetX"] = 100;
  Json no_page_y = metrics(800, 600);
  no_page_y["cssLayoutViewport"].erase("pageY");
  Json string_width = metrics(800, 600);
  string_width["cssVisualViewport"]["clientWidth"] = "800";
  const std::vector<Case> cases = {
      {"x 799.5 inside", metrics(800, 600), {799.5, 10}, HitTestVerdict::hit},
      {"x 800 outside", metrics(800, 600), {800, 10}, HitTestVerdict::outside_viewport},
      {"x 0 inside", metrics(800, 600), {0, 0}, HitTestVerdict::hit},
      {"x below 0", metrics(800, 600), {-0.5, 10}, HitTestVerdict::outside_viewport},
      {"y 600 outside", metrics(800, 600), {10, 600}, HitTestVerdict::outside_viewport},
      {"a missing offset counts 0", no_offset, {0, 0}, HitTestVerdict::hit},
      {"an offset moves the viewport", offset, {50, 10}, HitTestVerdict::outside_viewport},
      {"a NaN point", metrics(800, 600), {std::nan(""), 10}, HitTestVerdict::outside_viewport},
      {"clientWidth 0", metrics(0, 600), {1, 1}, std::nullopt},
      {"clientWidth as text", string_width, {1, 1}, std::nullopt},
      {"no pageY", no_page_y, {1, 1}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedTab tab;
    tab.answer("Page.getLayoutMetrics", c.metrics);
    tab.answer("DOM.getNodeForLocation", Json{{"backendNodeId", 7}});
    const auto verdict = hit_test_ref_point(tab, 7, c.point);
    if (c.verdict) {
      ASSERT_TRUE(verdict) << verdict.error().message;
      EXPECT_EQ(*verdict, *c.verdict);
    } else {
      ASSERT_FALSE(verdict);
      EXPECT_EQ(verdict.error().message,
                "the trusted input hit test could not run (Page.getLayoutMetrics returned no usable viewport); "
                "nothing was sent");
      EXPECT_EQ(verdict.error().kind, BrowserRefusalKind::input_trust_unavailable);
      EXPECT_EQ(verdict.error().detail, (Json{{"trusted_delivery_attempted", false}}));
    }
  }
  ScriptedTab failing;
  failing.fail("Page.getLayoutMetrics", "Page.getLayoutMetrics: Not attached (-32000)");
  const auto refused = hit_test_ref_point(failing, 7, {1, 1});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "the trusted input hit test could not run (Page.getLayoutMetrics failed: Page.getLayoutMetrics: Not "
            "attached (-32000)); nothing was sent");
}

TEST(RefGeometryTest, AnotherNodeAtThePointIsAskedThroughThePageScript) {
  struct Case {
    const char* what;
    Json location;
    std::optional<Json> script_reply;  // none: the script fails
    bool resolves = true;
    HitTestVerdict verdict;
  };
  const std::vector<Case> cases = {
      {"inside the ref", Json{{"backendNodeId", 9}}, Json{{"result", {{"type", "boolean"}, {"value", true}}}}, true,
       HitTestVerdict::hit},
      {"an overlay", Json{{"backendNodeId", 9}}, Json{{"result", {{"type", "boolean"}, {"value", false}}}}, true,
       HitTestVerdict::covered},
      {"the script threw", Json{{"backendNodeId", 9}}, Json{{"exceptionDetails", Json::object()}}, true,
       HitTestVerdict::covered},
      {"a truthy non-boolean", Json{{"backendNodeId", 9}}, Json{{"result", {{"value", 1}}}}, true,
       HitTestVerdict::covered},
      {"the script call failed", Json{{"backendNodeId", 9}}, std::nullopt, true, HitTestVerdict::covered},
      {"no object for a node", Json{{"backendNodeId", 9}}, Json{{"result", {{"value", true}}}}, false,
       HitTestVerdict::covered},
      {"a negative node", Json{{"backendNodeId", -7}}, Json{{"result", {{"value", true}}}}, true,
       HitTestVerdict::covered},
      {"a float node", Json{{"backendNodeId", 7.0}}, Json{{"result", {{"value", true}}}}, true,
       HitTestVerdict::covered},
      {"no node", Json::object(), Json{{"result", {{"value", true}}}}, true, HitTestVerdict::covered},
      {"a reply that is no object", Json::array({7}), Json{{"result", {{"value", true}}}}, true,
       HitTestVerdict::covered},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedTab tab;
    tab.answer("Page.getLayoutMetrics", metrics(800, 600));
    tab.answer("DOM.getNodeForLocation", c.location);
    if (c.resolves) {
      tab.answer("DOM.resolveNode", Json{{"object", {{"objectId", "ref-object"}}}});
      tab.answer("DOM.resolveNode", Json{{"object", {{"objectId", "hit-object"}}}});
    } else {
      tab.answer("DOM.resolveNode", Json{{"object", {{"type", "object"}}}});
    }
    if (c.script_reply) {
      tab.answer("Runtime.callFunctionOn", *c.script_reply);
    } else {
      tab.fail("Runtime.callFunctionOn", "Runtime.callFunctionOn: Cannot find context (-32000)");
    }
    const auto verdict = hit_test_ref_point(tab, 7, {10, 20});
    ASSERT_TRUE(verdict) << verdict.error().message;
    EXPECT_EQ(*verdict, c.verdict);
  }
  // The script's call: the ref's element is `this`, the hit node its
  // argument.
  ScriptedTab tab;
  tab.answer("Page.getLayoutMetrics", metrics(800, 600));
  tab.answer("DOM.getNodeForLocation", Json{{"backendNodeId", 9}});
  tab.answer("DOM.resolveNode", Json{{"object", {{"objectId", "ref-object"}}}});
  tab.answer("DOM.resolveNode", Json{{"object", {{"objectId", "hit-object"}}}});
  tab.answer("Runtime.callFunctionOn", Json{{"result", {{"value", true}}}});
  ASSERT_TRUE(hit_test_ref_point(tab, 7, {10, 20}));
  ASSERT_EQ(tab.sent.size(), 5u);
  EXPECT_EQ(tab.sent[2].second.dump(), R"({"backendNodeId":7})");
  EXPECT_EQ(tab.sent[3].second.dump(), R"({"backendNodeId":9})");
  EXPECT_EQ(tab.sent[4].second.dump(),
            R"({"objectId":"ref-object","functionDeclaration":"function(node) { /* zor_trusted_ref_hit */ while )"
            R"((node) { if (node === this) return true; const root = node.getRootNode ? node.getRootNode() : null; )"
            R"(node = node.parentNode || (root && root.host) || null; } return false; }","arguments":[{"objectId":)"
            R"("hit-object"}],"returnByValue":true})");
}

TEST(RefGeometryTest, AMissIsRefusedWithThePointItTested) {
  ScriptedTab covered;
  covered.answer("Page.getLayoutMetrics", metrics(800, 600));
  covered.answer("DOM.getNodeForLocation", Json{{"backendNodeId", 9}});
  covered.answer("DOM.resolveNode", Json{{"object", {{"objectId", "o"}}}});
  covered.answer("Runtime.callFunctionOn", Json{{"result", {{"value", false}}}});
  const auto refused = prove_trusted_click_point(covered, 7, {120.4, 80.6});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, BrowserRefusalKind::input_trust_unavailable);
  EXPECT_EQ(refused.error().message,
            "the ref's trusted input point (120, 81) does not hit the ref's element (another element covers it), so "
            "a trusted event would land elsewhere; nothing was sent. Refresh page state, or use "
            "input_route=\"dom_event\" to dispatch on the element itself");
  EXPECT_EQ((*refused.error().detail)["x"], 120.4);

  ScriptedTab outside;
  outside.answer("DOM.getBoxModel", box({900, 0, 910, 0, 910, 10, 900, 10}));
  outside.answer("Page.getLayoutMetrics", metrics(800, 600));
  const auto missed = locate_trusted_ref_point(outside, 7);
  ASSERT_FALSE(missed);
  EXPECT_EQ((*missed.error().detail)["hit_test"], "outside_viewport");
  EXPECT_EQ((*missed.error().detail)["x"], 905.0);
}

TEST(RefGeometryTest, LiveObjectsAndAScrollWhoseFailureIsIgnored) {
  ScriptedTab tab;
  tab.fail("DOM.resolveNode", "DOM.resolveNode: No node with given id found (-32000)");
  EXPECT_EQ(resolve_ref_object(tab, 3).error().message, "the ref's node no longer resolves in the live page");
  EXPECT_EQ(resolve_backend_node_object_id(tab, 3), std::nullopt);
  ScriptedTab no_id;
  no_id.answer("DOM.resolveNode", Json{{"object", {{"objectId", 5}}}});
  EXPECT_EQ(resolve_ref_object(no_id, 3).error().message, "the ref's node has no live object in the page");
  ScriptedTab found;
  found.answer("DOM.resolveNode", Json{{"object", {{"objectId", "obj-1"}}}});
  EXPECT_EQ(resolve_ref_object(found, 3), std::string("obj-1"));

  ScriptedTab detached;
  detached.fail("DOM.scrollIntoViewIfNeeded", "Node is detached from document (-32000)");
  detached.fail("DOM.getBoxModel", "Could not compute box model. (-32000)");
  const auto scrolled = scroll_ref_into_view(detached, 3);
  ASSERT_FALSE(scrolled);
  EXPECT_EQ(scrolled.error().message, "the ref's node has no layout box; it left the DOM or is hidden");
  EXPECT_EQ(detached.methods(), (std::vector<std::string>{"DOM.scrollIntoViewIfNeeded", "DOM.getBoxModel"}));
}

TEST(RefCapabilityTest, ASemanticRefMustDeclareThePointerAction) {
  PageRefRecord scroll_only;
  scroll_only.ref_kind = kSemanticRefKind;
  scroll_only.actions = {NodeActionKind::scroll};
  PageRefRecord pointer = scroll_only;
  pointer.actions = {NodeActionKind::click, NodeActionKind::pointer};
  PageRefRecord clickable = scroll_only;
  clickable.actions = {NodeActionKind::click, NodeActionKind::type, NodeActionKind::upload};
  PageRefRecord dom_ref;  // a dom_refs_v1 ref declares nothing and passes
  for (const auto action : {BrowserPointerAction::hover, BrowserPointerAction::right_click,
                            BrowserPointerAction::double_click, BrowserPointerAction::drag}) {
    SCOPED_TRACE(browser_pointer_action_name(action));
    const auto refused = check_pointer_ref_capability(scroll_only, "p4:2", action);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "semantic ref p4:2 does not declare the pointer action");
    EXPECT_EQ(refused.error().kind, BrowserRefusalKind::action_unavailable);
    EXPECT_TRUE(check_pointer_ref_capability(pointer, "p4:2", action));
    EXPECT_TRUE(check_pointer_ref_capability(dom_ref, "p4:2", action));
  }
  EXPECT_TRUE(check_pointer_ref_capability(scroll_only, "p4:2", BrowserPointerAction::scroll));
  EXPECT_TRUE(check_pointer_ref_capability(pointer, "p4:2", BrowserPointerAction::scroll));
  EXPECT_EQ(check_pointer_ref_capability(clickable, "p4:3", BrowserPointerAction::scroll).error().message,
            "semantic ref p4:3 does not declare the scroll or pointer action");
}

TEST(PointerRefTest, TheStoreThenTheCapabilityThenTheFrame) {
  BrowserStore store;
  const auto target = browser_store_insert_target(store, "s", testing::target_record(4242, 0, {"tab-a"}));
  const auto number = next_browser_snapshot_number();
  auto snapshot = testing::snapshot_record(number, {0, 1}, true);
  snapshot.refs.at(0).actions = {NodeActionKind::scroll};
  snapshot.refs.at(1).actions = {NodeActionKind::pointer};
  ASSERT_EQ(browser_store_record_snapshot(store, "s", target, "tab-a", std::move(snapshot)), SnapshotWrite::recorded);
  const std::string scroll_only = page_ref_text(number, 0);
  const std::string pointer = page_ref_text(number, 1);

  std::vector<std::string> checked;
  const RefFrameCheck frame = [&](const PageRefRecord& record) -> std::expected<std::string, BrowserRefusal> {
    checked.push_back(record.node_id);
    return std::string("frame-session");
  };
  const auto resolved = resolve_pointer_ref(store, "s", target, "tab-a", pointer, BrowserPointerAction::hover, frame);
  ASSERT_TRUE(resolved) << resolved.error().message;
  EXPECT_EQ(resolved->ref, pointer);
  EXPECT_EQ(resolved->session_id, "frame-session");
  EXPECT_EQ(resolved->record.node_id, "n1");

  // A capability refusal comes before the frame is asked.
  const auto hover = resolve_pointer_ref(store, "s", target, "tab-a", scroll_only, BrowserPointerAction::hover, frame);
  ASSERT_FALSE(hover);
  EXPECT_EQ(hover.error().message, "semantic ref " + scroll_only + " does not declare the pointer action");
  EXPECT_EQ(checked, std::vector<std::string>{"n1"});
  EXPECT_TRUE(resolve_pointer_ref(store, "s", target, "tab-a", scroll_only, BrowserPointerAction::scroll, frame));

  // The store's and the frame's refusals pass through unchanged.
  const auto unknown = resolve_pointer_ref(store, "s", target, "tab-a", "p1:x", BrowserPointerAction::hover, frame);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, BrowserRefusalKind::ref_stale);
  const BrowserRefusal gone = new_browser_error(BrowserRefusalKind::ref_stale, "the ref's frame navigated");
  const auto moved = resolve_pointer_ref(store, "s", target, "tab-a", pointer, BrowserPointerAction::drag,
                                         [&](const PageRefRecord&) -> std::expected<std::string, BrowserRefusal> {
                                           return std::unexpected(gone);
                                         });
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), gone);
}

}  // namespace geometry_test
}  // namespace zor::driver::core::browser
