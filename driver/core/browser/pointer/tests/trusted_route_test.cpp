#include "driver/core/browser/pointer/trusted_route.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/clock.h"
#include "driver/core/browser/input/tests/scripted_tab.h"

namespace zor::driver::core::browser {
namespace trusted_route_test {

using testing::ScriptedTab;
using namespace std::chrono_literals;

Json box(std::vector<double> content) { return Json{{"model", {{"content", content}}}}; }
Json metrics() {
  return Json{{"cssVisualViewport", {{"offsetX", 0}, {"offsetY", 0}, {"clientWidth", 800}, {"clientHeight", 600}}},
              {"cssLayoutViewport", {{"pageX", 0}, {"pageY", 0}}}};
}

ResolvedPointerRef ref_of(std::int64_t node, FrameKind kind = FrameKind::main, std::string session = "S1") {
  ResolvedPointerRef ref;
  ref.record.backend_node_id = node;
  ref.record.frame_kind = kind;
  ref.ref = "p1:" + std::to_string(node);
  ref.session_id = std::move(session);
  return ref;
}

BrowserPointerArgs args_of(BrowserPointerAction action, PointerTarget origin) {
  BrowserPointerArgs args;
  args.action = action;
  args.origin = std::move(origin);
  return args;
}

std::size_t count_of(const ScriptedTab& tab, std::string_view method, std::optional<bool> enabled = std::nullopt) {
  return static_cast<std::size_t>(std::count_if(tab.sent.begin(), tab.sent.end(), [&](const auto& sent) {
    return sent.first == method && (!enabled || sent.second.value("enabled", !*enabled) == *enabled);
  }));
}

// The ref's own node answers every hit test.
void script_ref(ScriptedTab& tab, std::int64_t node, std::vector<double> quad) {
  tab.answer("DOM.scrollIntoViewIfNeeded", Json::object());
  tab.answer("DOM.getBoxModel", box(std::move(quad)));
  tab.answer("Page.getLayoutMetrics", metrics());
  tab.answer("DOM.getNodeForLocation", Json{{"backendNodeId", node}});
}

TEST(TrustedPointerRoute, DragFrameRules) {
  auto drag = args_of(BrowserPointerAction::drag, ViewportPoint{1, 2});
  const auto main = ref_of(1), same = ref_of(2), iframe = ref_of(3, FrameKind::iframe),
             other_session = ref_of(4, FrameKind::main, "S2");
  auto keyed = ref_of(5);
  keyed.record.frame_key = "doc-2";
  struct Case {
    const char* name;
    std::optional<ResolvedPointerRef> origin, destination;
    std::optional<std::string> message;
  };
  const std::vector<Case> cases = {
      {"point to ref", std::nullopt, main,
       "a coordinate drag origin cannot prove it shares a frame with destination_ref; use two refs or two coordinate "
       "pairs"},
      {"iframe ref to point", iframe, std::nullopt,
       "a viewport-coordinate drag destination is only in the same provable frame as a main-frame ref; use "
       "destination_ref for iframe or OOPIF drag"},
      {"refs of two sessions", main, other_session, "drag origin and destination refs must belong to the exact same live frame"},
      {"refs of two documents", main, keyed, "drag origin and destination refs must belong to the exact same live frame"},
      {"refs of two kinds", main, iframe, "drag origin and destination refs must belong to the exact same live frame"},
      {"ref to ref in one frame", main, same, std::nullopt},
      {"main ref to point", main, std::nullopt, std::nullopt},
      {"point to point", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto refusal = check_drag_frames(drag, c.origin, c.destination);
    EXPECT_EQ(refusal.has_value(), c.message.has_value()) << c.name;
    if (refusal && c.message) {
      EXPECT_EQ(refusal->message, *c.message) << c.name;
      EXPECT_EQ(refusal->kind, BrowserRefusalKind::wrong_target_refused) << c.name;
      EXPECT_FALSE(refusal->detail.has_value()) << c.name;
    }
  }
  EXPECT_FALSE(check_drag_frames(args_of(BrowserPointerAction::hover, ViewportPoint{}), iframe, std::nullopt));
}

TEST(TrustedPointerRoute, HoverAtAPointSendsNoProof) {
  ManualClock clock;
  ScriptedTab tab;
  tab.answer("Emulation.setFocusEmulationEnabled", Json::object());
  tab.answer("Input.dispatchMouseEvent", Json::object());
  std::optional<ViewportPoint> noticed;
  const auto before = clock.now();
  auto points = deliver_trusted_pointer(args_of(BrowserPointerAction::hover, ViewportPoint{10, 20}), std::nullopt,
                                        std::nullopt, {tab, tab, tab}, clock, [&](ViewportPoint p) { noticed = p; });
  ASSERT_TRUE(points) << points.error().message;
  EXPECT_EQ(points->origin, (ViewportPoint{10, 20}));
  EXPECT_EQ(noticed, (ViewportPoint{10, 20}));
  EXPECT_EQ(tab.methods(), (std::vector<std::string>{"Emulation.setFocusEmulationEnabled", "Input.dispatchMouseEvent",
                                                     "Emulation.setFocusEmulationEnabled"}));
  EXPECT_EQ(compact(tab.sent[0].second), R"({"enabled":true})");
  EXPECT_EQ(compact(tab.sent[2].second), R"({"enabled":false})");
  EXPECT_EQ(clock.now() - before, 25ms);
}

TEST(TrustedPointerRoute, RightClickOnARefLandsOnTheFlooredCentre) {
  ManualClock clock;
  ScriptedTab tab;
  script_ref(tab, 7, {100, 50, 101.4, 50, 101.4, 50.4, 100, 50.4});  // centre (100.7, 50.2)
  tab.answer("Emulation.setFocusEmulationEnabled", Json::object());
  tab.answer("Input.dispatchMouseEvent", Json::object());
  auto points = deliver_trusted_pointer(args_of(BrowserPointerAction::right_click, PageRefTarget{"p1:7"}), ref_of(7),
                                        std::nullopt, {tab, tab, tab}, clock, {});
  ASSERT_TRUE(points) << points.error().message;
  EXPECT_EQ(points->origin, (ViewportPoint{100, 50}));
  for (const auto& [method, params] : tab.sent) {
    if (method == "Input.dispatchMouseEvent") {
      EXPECT_EQ(params["x"], 100.0);
      EXPECT_EQ(params["y"], 50.0);
    }
  }
}

TEST(TrustedPointerRoute, FailureRows) {
  struct Case {
    const char* name;
    std::function<void(ScriptedTab&)> script;
    BrowserPointerArgs args;
    std::optional<ResolvedPointerRef> origin;
    std::string message;
    std::size_t on, off, events;
    std::optional<std::string> detail;
  };
  auto drag = args_of(BrowserPointerAction::drag, ViewportPoint{0, 0});
  drag.destination = ViewportPoint{80, 40};
  const std::vector<Case> cases = {
      {"covered ref",
       [](ScriptedTab& t) {
         t.answer("DOM.scrollIntoViewIfNeeded", Json::object());
         t.answer("DOM.getBoxModel", box({0, 0, 10, 0, 10, 10, 0, 10}));
         t.answer("Page.getLayoutMetrics", metrics());
         t.answer("DOM.getNodeForLocation", Json{{"backendNodeId", 9}});
         t.answer("DOM.resolveNode", Json{{"object", {{"objectId", "o"}}}});
         t.answer("Runtime.callFunctionOn", Json{{"result", {{"value", false}}}});
       },
       args_of(BrowserPointerAction::hover, PageRefTarget{"p1:7"}), ref_of(7),
       "the ref's trusted input point (5, 5) does not hit the ref's element", 0, 0, 0, std::nullopt},
      {"focus emulation refused",
       [](ScriptedTab& t) { t.fail("Emulation.setFocusEmulationEnabled", "Target closed"); },
       args_of(BrowserPointerAction::hover, ViewportPoint{1, 1}), std::nullopt,
       "the target tab could not enter CDP focus emulation: Target closed", 1, 0, 0, std::nullopt},
      {"proof failing after the pause",
       [](ScriptedTab& t) {
         script_ref(t, 7, {0, 0, 10, 0, 10, 10, 0, 10});
         t.answer("Emulation.setFocusEmulationEnabled", Json::object());
         // The second lookup (the proof) finds another node that is no
         // descendant.
         t.answer("DOM.getNodeForLocation", Json{{"backendNodeId", 9}});
         t.answer("DOM.resolveNode", Json{{"object", {{"objectId", "o"}}}});
         t.answer("Runtime.callFunctionOn", Json{{"result", {{"value", false}}}});
       },
       args_of(BrowserPointerAction::hover, PageRefTarget{"p1:7"}), ref_of(7),
       "the ref's trusted input point (5, 5) does not hit the ref's element", 1, 1, 0, std::nullopt},
      {"third drag event failing",
       [](ScriptedTab& t) {
         t.answer("Emulation.setFocusEmulationEnabled", Json::object());
         t.answer("Input.dispatchMouseEvent", Json::object());
         t.answer("Input.dispatchMouseEvent", Json::object());
         t.fail("Input.dispatchMouseEvent", "socket closed");
       },
       drag, std::nullopt, "trusted drag failed (socket closed); no synthetic fallback was attempted", 1, 1, 3,
       std::nullopt},
      {"focus emulation not restored",
       [](ScriptedTab& t) {
         t.answer("Emulation.setFocusEmulationEnabled", Json::object());
         t.fail("Emulation.setFocusEmulationEnabled", "gone");
         t.answer("Input.dispatchMouseEvent", Json::object());
       },
       args_of(BrowserPointerAction::hover, ViewportPoint{1, 1}), std::nullopt,
       "trusted hover was acknowledged but focus emulation could not be restored (gone); delivery is unknown and "
       "must not be retried automatically",
       1, 1, 1, R"({"delivery":"unknown","retryable":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    ScriptedTab tab;
    c.script(tab);
    auto result = deliver_trusted_pointer(c.args, c.origin, std::nullopt, {tab, tab, tab}, clock, {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message.substr(0, c.message.size()), c.message);
    EXPECT_EQ(count_of(tab, "Emulation.setFocusEmulationEnabled", true), c.on);
    EXPECT_EQ(count_of(tab, "Emulation.setFocusEmulationEnabled", false), c.off);
    EXPECT_EQ(count_of(tab, "Input.dispatchMouseEvent"), c.events);
    if (c.detail) {
      ASSERT_TRUE(result.error().detail.has_value());
      EXPECT_EQ(compact(*result.error().detail), *c.detail);
    }
  }
}

}  // namespace trusted_route_test
}  // namespace zor::driver::core::browser
