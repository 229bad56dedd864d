#include "driver/core/browser/input/trusted.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/core/browser/input/tests/scripted_tab.h"
#include "driver/core/tool/action_record.h"
#include "driver/core/browser/tests/quiet_platform.h"

namespace zor::driver::core::browser {
namespace trusted_test {

using testing::ScriptedTab;

BrowserPointerArgs gesture(BrowserPointerAction action, double delta_x = 0, double delta_y = 0) {
  BrowserPointerArgs args;
  args.action = action;
  args.delta_x = delta_x;
  args.delta_y = delta_y;
  return args;
}

std::vector<std::string> sent_params(const ScriptedTab& tab) {
  std::vector<std::string> rows;
  for (const auto& [method, params] : tab.sent) {
    EXPECT_EQ(method, "Input.dispatchMouseEvent");
    rows.push_back(params.dump());
  }
  return rows;
}

TEST(TrustedPointerTest, EachGestureSendsItsExactRows) {
  struct Case {
    BrowserPointerArgs args;
    ViewportPoint start;
    std::optional<ViewportPoint> destination;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {gesture(BrowserPointerAction::hover), {3.5, 4}, std::nullopt,
       {R"({"type":"mouseMoved","x":3.5,"y":4.0,"button":"none"})"}},
      {gesture(BrowserPointerAction::right_click), {1, 2}, std::nullopt,
       {R"({"type":"mousePressed","x":1.0,"y":2.0,"button":"right","clickCount":1})",
        R"({"type":"mouseReleased","x":1.0,"y":2.0,"button":"right","clickCount":1})"}},
      {gesture(BrowserPointerAction::double_click), {1, 2}, std::nullopt,
       {R"({"type":"mousePressed","x":1.0,"y":2.0,"button":"left","clickCount":1})",
        R"({"type":"mouseReleased","x":1.0,"y":2.0,"button":"left","clickCount":1})",
        R"({"type":"mousePressed","x":1.0,"y":2.0,"button":"left","clickCount":2})",
        R"({"type":"mouseReleased","x":1.0,"y":2.0,"button":"left","clickCount":2})"}},
      {gesture(BrowserPointerAction::scroll, 0, 120), {5, 6}, std::nullopt,
       {R"({"type":"mouseWheel","x":5.0,"y":6.0,"deltaX":0.0,"deltaY":120.0})"}},
      {gesture(BrowserPointerAction::drag), {0, 0}, ViewportPoint{80, 40},
       {R"({"type":"mouseMoved","x":0.0,"y":0.0,"button":"none"})",
        R"({"type":"mousePressed","x":0.0,"y":0.0,"button":"left","buttons":1,"clickCount":1})",
        R"({"type":"mouseMoved","x":10.0,"y":5.0,"button":"left","buttons":1})",
        R"({"type":"mouseMoved","x":20.0,"y":10.0,"button":"left","buttons":1})",
        R"({"type":"mouseMoved","x":30.0,"y":15.0,"button":"left","buttons":1})",
        R"({"type":"mouseMoved","x":40.0,"y":20.0,"button":"left","buttons":1})",
        R"({"type":"mouseMoved","x":50.0,"y":25.0,"button":"left","buttons":1})",
        R"({"type":"mouseMoved","x":60.0,"y":30.0,"button":"left","buttons":1})",
        R"({"type":"mouseMoved","x":70.0,"y":35.0,"button":"left","buttons":1})",
        R"({"type":"mouseMoved","x":80.0,"y":40.0,"button":"left","buttons":1})",
        R"({"type":"mouseReleased","x":80.0,"y":40.0,"button":"left","buttons":0,"clickCount":1})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(browser_pointer_action_name(c.args.action));
    ScriptedTab tab;
    tab.answer("Input.dispatchMouseEvent", Json::object());
    ASSERT_TRUE(dispatch_pointer_gesture(tab, c.args, c.start, c.destination));
    EXPECT_EQ(sent_params(tab), c.rows);
  }
}

TEST(TrustedPointerTest, TheReleaseOfADragLandsOnTheDestinationExactly) {
  const auto rows = pointer_gesture_rows(gesture(BrowserPointerAction::drag), {0.1, 0.7}, ViewportPoint{0.3, 1e-9});
  ASSERT_EQ(rows.size(), 11u);
  EXPECT_EQ(rows.back().at, (ViewportPoint{0.3, 1e-9}));
}

TEST(TrustedPointerTest, AFailedPressStopsTheRest) {
  ScriptedTab tab;
  tab.answer("Input.dispatchMouseEvent", Json::object());
  tab.fail("Input.dispatchMouseEvent", "Input.dispatchMouseEvent: Target closed (-32000)");
  const auto sent = dispatch_pointer_gesture(tab, gesture(BrowserPointerAction::drag), {0, 0}, ViewportPoint{8, 8});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().text, "Input.dispatchMouseEvent: Target closed (-32000)");
  EXPECT_EQ(tab.sent.size(), 2u);
}

TEST(FocusEmulationTest, AFailedRestoreAmendsTheRefusal) {
  const BrowserRefusal refusal = new_browser_error(BrowserRefusalKind::input_trust_unavailable, "the point missed");
  ScriptedTab restored;
  restored.answer("Emulation.setFocusEmulationEnabled", Json::object());
  EXPECT_EQ(restore_focus_emulation(restored, refusal), refusal);
  ASSERT_EQ(restored.sent.size(), 1u);
  EXPECT_EQ(restored.sent[0].second.dump(), R"({"enabled":false})");

  ScriptedTab failing;
  failing.fail("Emulation.setFocusEmulationEnabled", "Emulation.setFocusEmulationEnabled: Not attached (-32000)");
  const BrowserRefusal amended = restore_focus_emulation(failing, refusal);
  EXPECT_EQ(amended.kind, BrowserRefusalKind::input_trust_unavailable);
  EXPECT_EQ(amended.message,
            "the point missed Focus emulation could not be restored afterwards "
            "(Emulation.setFocusEmulationEnabled: Not attached (-32000)).");
  EXPECT_EQ(amended.detail, (Json{{"focus_emulation_restored", false}}));

  BrowserRefusal detailed = refusal;
  detailed.detail = Json{{"hit_test", "covered"}};
  EXPECT_EQ(restore_focus_emulation(failing, detailed).detail,
            (Json{{"hit_test", "covered"}, {"focus_emulation_restored", false}}));
}

// Records the notices it is handed.
class NoticePlatform final : public testing::QuietBrowserPlatform {
 public:
  std::vector<BrowserInputNotice> notices;

  void browser_input_notification(BrowserInputNotice notice) override { notices.push_back(std::move(notice)); }
  std::expected<NativeWindowProof, BrowserRefusal> inspect_native_window(std::int64_t, std::uint64_t,
                                                                         std::stop_token) override {
    return NativeWindowProof{};
  }
  std::expected<NativeWindowProof, BrowserRefusal> native_window_ownership_proof(std::uint64_t,
                                                                                 std::stop_token) override {
    return NativeWindowProof{};
  }
};

Json viewport(double width, double height) {
  return Json{{"cssVisualViewport", {{"clientWidth", width}, {"clientHeight", height}}},
              {"cssLayoutViewport", {{"clientWidth", 1}, {"clientHeight", 1}}}};
}

TEST(InputNoticeTest, TheScreenPointFromTheWindowFrameAndTheViewport) {
  InputBindingView binding{"S1", 100, 50, 1000, 800, "bt-1/tab-1", 77, nullptr};
  struct Case {
    const char* what;
    std::string tab_session;
    ViewportPoint point;
    Json metrics;
    std::optional<ViewportPoint> screen;
  };
  Json layout_only = Json{{"cssLayoutViewport", {{"clientWidth", 984}, {"clientHeight", 700}}}};
  const std::vector<Case> cases = {
      {"inside", "S1", {10, 20}, viewport(984, 700), ViewportPoint{118, 170}},
      {"on the far edges", "S1", {984, 700}, viewport(984, 700), ViewportPoint{1092, 850}},
      {"the layout viewport when no visual one", "S1", {10, 20}, layout_only, ViewportPoint{118, 170}},
      {"past the viewport's width", "S1", {985, 20}, viewport(984, 700), std::nullopt},
      {"above the viewport", "S1", {10, -1}, viewport(984, 700), std::nullopt},
      {"another tab", "S2", {10, 20}, viewport(984, 700), std::nullopt},
      {"a viewport wider than the window by more than a pixel", "S1", {10, 20}, viewport(1003, 700), std::nullopt},
      {"a viewport of width 0", "S1", {0, 0}, viewport(0, 700), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedTab tab(c.tab_session);
    tab.answer("Runtime.evaluate", Json{{"result", {{"type", "boolean"}, {"value", true}}}});
    tab.answer("Page.getLayoutMetrics", c.metrics);
    NoticePlatform platform;
    report_browser_input_point("agent-1", tab, c.point, platform, binding, BrowserInputKind::drag);
    ASSERT_EQ(platform.notices.size(), 1u);
    const auto& notice = platform.notices[0];
    if (c.screen) {
      EXPECT_EQ(notice.screen_x, c.screen->x);
      EXPECT_EQ(notice.screen_y, c.screen->y);
    } else {
      EXPECT_FALSE(notice.screen_x);
      EXPECT_FALSE(notice.screen_y);
    }
    EXPECT_EQ(notice.session_label, "agent-1");
    EXPECT_EQ(notice.binding_text, "bt-1/tab-1");
    EXPECT_EQ(notice.window_number, 77u);
    EXPECT_EQ(notice.page_visible, 1);
    EXPECT_EQ(notice.kind, BrowserInputKind::drag);
  }
}

TEST(InputNoticeTest, AHiddenOrSilentPageIsNotVisibleAndTheNoticeStillGoes) {
  InputBindingView binding{"S1", 0, 0, 1000, 800, "b", 1, nullptr};
  ScriptedTab tab;
  tab.answer("Runtime.evaluate", Json{{"result", {{"type", "string"}, {"value", "true"}}}});
  tab.fail("Page.getLayoutMetrics", "Page.getLayoutMetrics: Not attached (-32000)");
  NoticePlatform platform;
  report_browser_input_point("s", tab, {1, 1}, platform, binding, BrowserInputKind::hover);
  ASSERT_EQ(platform.notices.size(), 1u);
  EXPECT_EQ(platform.notices[0].page_visible, 0);
  EXPECT_FALSE(platform.notices[0].screen_x);
  ASSERT_EQ(tab.sent.size(), 2u);
  EXPECT_EQ(tab.sent[0].second.dump(),
            R"({"expression":"document.visibilityState === 'visible'","returnByValue":true,"awaitPromise":false})");
}

TEST(PointerRecordTest, ADispatchedGestureIsUnverifiable) {
  using contract::outputs::ActionDeliveryMode;
  const auto record = pointer_gesture_action_record(ActionTransport::browser_cdp_input_mouse, InputDeliveryMode::background,
                                                    InputDeliveryMode::background);
  EXPECT_EQ(record.effect, contract::outputs::ActionEffect::unverifiable);
  EXPECT_EQ(record.transport, ActionTransport::browser_cdp_input_mouse);
  EXPECT_EQ(record.requested_delivery, ActionDeliveryMode::background);
  EXPECT_EQ(record.actual_delivery, ActionDeliveryMode::background);
  EXPECT_FALSE(record.delivered_count);
  EXPECT_TRUE(record.evidence.empty());
  EXPECT_FALSE(record.escalation);
  EXPECT_FALSE(record.refusal);
  EXPECT_FALSE(tool::action_record_contract_violation(record));
  EXPECT_EQ(pointer_gesture_action_record(ActionTransport::browser_cdp_input_mouse, std::nullopt,
                                          InputDeliveryMode::foreground)
                .requested_delivery,
            ActionDeliveryMode::not_applicable);
}

}  // namespace trusted_test
}  // namespace zor::driver::core::browser
