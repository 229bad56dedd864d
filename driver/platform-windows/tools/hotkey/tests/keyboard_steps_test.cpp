#include "driver/platform-windows/tools/keyboard_steps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/core/targeting/window_target.h"
#include "driver/platform-windows/tools/window_target_check.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::tools {
namespace {

using platform::WindowId;
using platform::sim::SimDesktop;

// A click that records what it was given and answers what it is told.
class StepsFakeClick final : public core::tool::Tool {
 public:
  explicit StepsFakeClick(Clock& clock) : clock_(clock) {}
  const core::tool::ToolDefinition& definition() const override {
    static const core::tool::ToolDefinition definition{"click", "", Json::object(), {}};
    return definition;
  }
  contract::ToolResult call(const core::tool::CallContext&, Json arguments) const override {
    std::lock_guard lock(mutex_);
    calls.push_back(std::move(arguments));
    clicked_at = clock_.now();
    return answer;
  }

  contract::ToolResult answer = contract::tool_result_text("✅ Clicked at (5, 6).");
  mutable std::vector<Json> calls;
  mutable std::optional<Clock::Steady> clicked_at;

 private:
  Clock& clock_;
  mutable std::mutex mutex_;
};

// What the cursor step sent, in order.
struct StepsRecordedEffect {
  std::string label;
  std::string what;  // "action_window 0x…" or "animate x,y"
  friend bool operator==(const StepsRecordedEffect&, const StepsRecordedEffect&) = default;
};
void PrintTo(const StepsRecordedEffect& e, std::ostream* os) { *os << "{" << e.label << ", " << e.what << "}"; }

class StepsRecordingEffects final : public KeyActionCursorEffects {
 public:
  void post_overlay_command(const std::string& label, overlay::OverlayCommand command) override {
    const auto* window = std::get_if<overlay::overlay_command::SetActionWindow>(&command);
    sent.push_back({label, window != nullptr ? "action_window " + std::to_string(window->window) : "other"});
  }
  void animate(const std::string& label, double x, double y) override {
    sent.push_back({label, "animate " + compact(Json(x)) + "," + compact(Json(y))});
  }
  std::vector<StepsRecordedEffect> sent;
};

// A main window with a child, a minimised window with an empty rectangle,
// and the person's cursor at (7, 9).
constexpr const char* kStepsDesktop = R"({
  "desktop": {"foreground": "main", "cursor": [7, 9]},
  "processes": [{"pid": 100, "image": "C:\\Apps\\Host.exe", "threads": [200]}],
  "windows": [
    {"id": "main", "hwnd": "0xA10", "class": "Host", "title": "Host", "pid": 100, "thread": 200,
     "rect": [100, 200, 301, 400],
     "children": [{"id": "child", "hwnd": "0xA20", "class": "Edit", "rect": [110, 210, 150, 250]}]},
    {"id": "small", "hwnd": "0xA40", "class": "Host", "title": "Small", "pid": 100, "thread": 200,
     "minimized": true, "minimized_rect": [0, 0, 0, 0]}
  ]
})";

class KeyboardStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = SimDesktop::from_json(Json::parse(kStepsDesktop), clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
  }
  WindowId id(const char* name) const { return desktop_->window(name); }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
  core::tool::CallContext context_;
};

TEST_F(KeyboardStepsTest, TheClickArgumentsFollowTheirOrderAndWriteNonFiniteAsNull) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    InternalClickRequest request;
    const char* expected;
  } cases[] = {
      {{7, std::nullopt, 1.5, 2, false, std::nullopt, std::nullopt, false, false},
       R"({"pid":7,"x":1.5,"y":2.0,"delivery_mode":"background"})"},
      {{7, 0xA10, 3, 4, true, "s1", "agent-1", true, true},
       R"({"pid":7,"x":3.0,"y":4.0,"delivery_mode":"foreground","window_id":2576,"session":"s1",)"
       R"("_session_id":"agent-1","from_zoom":true,"_native_coordinates":true})"},
      {{7, std::nullopt, nan, -inf, false, "", std::nullopt, false, true},
       R"({"pid":7,"x":null,"y":null,"delivery_mode":"background","session":"","_native_coordinates":true})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compact(internal_click_arguments(c.request)), c.expected);
  }
}

TEST_F(KeyboardStepsTest, ASuccessfulClickIsSilentAndTheKeysWaitAfterIt) {
  auto click = std::make_shared<StepsFakeClick>(clock_);
  InternalClickRequest request{42, 0xA10, 5, 6, false, std::nullopt, std::nullopt, false, false};
  const auto before = clock_.now();
  const auto ran = run_click_tool_internally(internal_click_tool(click), context_, *desktop_, request);
  ASSERT_TRUE(ran.has_value());
  ASSERT_EQ(click->calls.size(), 1u);
  EXPECT_EQ(compact(click->calls[0]), R"({"pid":42,"x":5.0,"y":6.0,"delivery_mode":"background","window_id":2576})");
  EXPECT_EQ(*click->clicked_at, before);
  EXPECT_GE(clock_.now() - *click->clicked_at, std::chrono::milliseconds(120));
}

TEST_F(KeyboardStepsTest, ARefusedClickComesBackUnchangedWithoutThePause) {
  auto click = std::make_shared<StepsFakeClick>(clock_);
  click->answer = contract::tool_refusal_result("stale_element_token", "the element token is stale");
  const auto before = clock_.now();
  const auto ran = run_click_tool_internally(internal_click_tool(click), context_, *desktop_,
                                             InternalClickRequest{42, std::nullopt, 1, 2});
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(contract::tool_result_to_mcp_json(ran.error()), contract::tool_result_to_mcp_json(click->answer));
  EXPECT_EQ(clock_.now(), before);
}

TEST_F(KeyboardStepsTest, TheRegisteredClickRunsInsideItsWrappersAndAMissingOneIsNamed) {
  auto registry = std::make_shared<core::tool::ToolRegistry>();
  auto inner = std::make_unique<StepsFakeClick>(clock_);
  StepsFakeClick* fake = inner.get();
  registry->register_tool(std::make_unique<WindowTargetCheckTool>(std::move(inner), *desktop_));
  const InternalClickTool found = registered_click_tool(registry.get());
  ASSERT_TRUE(found);
  EXPECT_EQ(found.tool, fake);
  ASSERT_TRUE(run_click_tool_internally(found, context_, *desktop_, InternalClickRequest{1, std::nullopt, 1, 1}));
  EXPECT_EQ(fake->calls.size(), 1u);

  for (const InternalClickTool& none : {registered_click_tool(nullptr),
                                        registered_click_tool(std::make_shared<core::tool::ToolRegistry>().get())}) {
    const auto ran = run_click_tool_internally(none, context_, *desktop_, InternalClickRequest{});
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(contract::tool_result_to_mcp_text(ran.error()),
              compact(contract::tool_result_to_mcp_json(
                  contract::tool_error_result_from_str("the click tool is not registered in this driver"))));
  }
}

TEST_F(KeyboardStepsTest, TheCursorStepAnimatesOnlyANamedSessionTowardsTheFirstGoalThatApplies) {
  const std::string main = std::to_string(id("main").value);
  const struct {
    const char* name;
    Json arguments;
    std::optional<CursorStepPoint> point;
    const char* window;  // fixture id, or null
    std::optional<cursor::CursorPosition> known;  // the label's last position
    std::vector<StepsRecordedEffect> expected;
  } cases[] = {
      {"no session", Json{{"pid", 1}, {"cursor_id", "c"}}, std::nullopt, "main", std::nullopt, {}},
      {"empty session and none", Json{{"session", ""}}, CursorStepPoint{1, 1}, "main", std::nullopt, {}},
      {"empty session beside _session_id",
       Json{{"session", ""}, {"_session_id", "agent-1"}},
       std::nullopt,
       "main",
       std::nullopt,
       {{"agent-1", "action_window " + main}, {"agent-1", "animate 200.5,300.0"}}},
      {"the element's point first",
       Json{{"session", "s"}},
       CursorStepPoint{11, 12},
       "child",
       cursor::CursorPosition{1, 2},
       {{"s", "action_window " + main}, {"s", "animate 11.0,12.0"}}},
      {"a non-finite point gives way to the last position",
       Json{{"session", "s"}},
       CursorStepPoint{std::nan(""), 12},
       "main",
       cursor::CursorPosition{1, 2},
       {{"s", "action_window " + main}, {"s", "animate 1.0,2.0"}}},
      {"a minimised window with an empty rectangle: the real cursor",
       Json{{"session", "s"}},
       std::nullopt,
       "small",
       std::nullopt,
       {{"s", "action_window " + std::to_string(id("small").value)}, {"s", "animate 7.0,9.0"}}},
      {"no window: no action window",
       Json{{"_session_id", "s"}},
       std::nullopt,
       nullptr,
       std::nullopt,
       {{"s", "animate 7.0,9.0"}}},
      {"not an object", Json::array({"session", "s"}), std::nullopt, "main", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    cursor::CursorRegistry cursors;
    if (c.known) cursors.set_position("s", c.known->x, c.known->y);
    StepsRecordingEffects effects;
    const WindowId window = c.window != nullptr ? id(c.window) : WindowId{};
    animate_cursor_for_key_action(*desktop_, cursors, effects, CursorStepRequest{c.point, window, &c.arguments});
    EXPECT_EQ(effects.sent, c.expected) << c.name;
    if (c.expected.empty()) {
      EXPECT_EQ(cursors.list().size(), c.known ? 2u : 1u) << c.name;
    } else {
      // The goal becomes the cursor's position.
      const std::string& label = c.expected.front().label;
      const auto entry = cursors.get(label);
      ASSERT_TRUE(entry && entry->position) << c.name;
      EXPECT_EQ("animate " + compact(Json(entry->position->x)) + "," + compact(Json(entry->position->y)),
                c.expected.back().what)
          << c.name;
    }
  }
}

TEST_F(KeyboardStepsTest, WithoutAnyGoalTheStepDoesNothing) {
  desktop_->faults().add({platform::sim::Call::get_cursor_pos, std::nullopt, std::nullopt,
                          platform::sim::FaultAction::fail(5)});
  cursor::CursorRegistry cursors;
  StepsRecordingEffects effects;
  const Json arguments{{"session", "s"}};
  animate_cursor_for_key_action(*desktop_, cursors, effects, CursorStepRequest{std::nullopt, id("small"), &arguments});
  EXPECT_TRUE(effects.sent.empty());
  EXPECT_FALSE(cursors.get("s").has_value());
}

TEST_F(KeyboardStepsTest, TheForegroundWindowOrItsAbsence) {
  EXPECT_EQ(current_foreground_window(*desktop_), id("main"));
  ASSERT_TRUE(desktop_->set_foreground(WindowId{}));
  EXPECT_EQ(current_foreground_window(*desktop_), std::unexpected(std::string("no foreground window is available")));
}

TEST_F(KeyboardStepsTest, OnlyAForegroundNotGivenBackIsMarked) {
  const contract::ToolResult plain = key_delivery_error_result(input::DeliveryError("invalid target hwnd"));
  EXPECT_EQ(compact(contract::tool_result_to_mcp_json(plain)),
            compact(contract::tool_result_to_mcp_json(contract::tool_error_result_from_str("invalid target hwnd"))));

  const input::DeliveryError kept(
      input::ForegroundNotRestored{"input_delivery_stalled: late", input::DeliveryTurn::Undrained});
  const contract::ToolResult marked = key_delivery_error_result(kept);
  ASSERT_EQ(marked.content.size(), 1u);
  EXPECT_EQ(std::get<contract::TextContent>(marked.content[0]).text, kept.text());
  EXPECT_TRUE(kept.text().starts_with("input_delivery_stalled: late Focus was not restored: "));
  EXPECT_EQ(marked.is_error, true);
  EXPECT_EQ(compact(*marked.structured_content), R"({"foreground_restored":false})");
}

// Windows of every kind the route choice tells apart: a classic editor, a
// XAML frame, WPF in the background and in front, a Chromium widget, a
// classic window hosting one, Tk, SAL and GTK.
constexpr const char* kRoutesDesktop = R"({
  "desktop": {"foreground": "wpf-front"},
  "processes": [{"pid": 100, "image": "C:\\Apps\\Host.exe", "threads": [200]}],
  "windows": [
    {"id": "classic", "class": "Notepad", "title": "notes.txt - Notepad", "pid": 100, "thread": 200,
     "focus": "classic-edit", "children": [{"id": "classic-edit", "class": "Edit", "behaviour": "edit"}]},
    {"id": "xaml", "class": "ApplicationFrameWindow", "title": "Modern", "pid": 100, "thread": 200},
    {"id": "wpf", "class": "HwndWrapper[App.exe;;1]", "title": "WPF", "pid": 100, "thread": 200},
    {"id": "wpf-front", "class": "HwndWrapper[App.exe;;2]", "title": "WPF in front", "pid": 100, "thread": 200},
    {"id": "chromium", "class": "Chrome_WidgetWin_1", "title": "Browser", "pid": 100, "thread": 200},
    {"id": "web-host", "class": "WebHost", "title": "Web", "pid": 100, "thread": 200,
     "children": [{"id": "widget", "class": "Chrome_WidgetWin_0"}]},
    {"id": "tk", "class": "TkTopLevel", "title": "Tk", "pid": 100, "thread": 200},
    {"id": "sal", "class": "SALFRAME", "title": "Office", "pid": 100, "thread": 200},
    {"id": "gtk", "class": "gdkWindowToplevel", "title": "GTK", "pid": 100, "thread": 200}
  ]
})";

std::string route_name(KeyRoute route) {
  switch (route) {
    case KeyRoute::send_input: return "send_input";
    case KeyRoute::accelerator: return "accelerator";
    case KeyRoute::posted: return "posted";
    case KeyRoute::refused: return "refused";
  }
  return "?";
}

// The route of a window-scope key, by tool, window, delivery and px click,
// for a plain key and for the same key with a modifier. A combination is
// never posted: where the posted route would take it, it is refused.
TEST(KeyRoutes, ModifiersWindowKindAndDeliveryChooseTheRoute) {
  ManualClock clock;
  auto loaded = SimDesktop::from_json(Json::parse(kRoutesDesktop), clock);
  ASSERT_TRUE(loaded) << loaded.error();
  SimDesktop& desktop = **loaded;
  constexpr bool fg = true;
  constexpr bool bg = false;
  constexpr bool px = true;
  constexpr bool none = false;
  const struct {
    KeyTool tool;
    const char* window;
    bool foreground;
    bool px;
    const char* plain;
    const char* combo;
  } cases[] = {
      // hotkey in the background, no click first.
      {KeyTool::hotkey, "classic", bg, none, "posted", "refused"},
      {KeyTool::hotkey, "xaml", bg, none, "accelerator", "accelerator"},
      {KeyTool::hotkey, "wpf", bg, none, "refused", "refused"},
      {KeyTool::hotkey, "wpf-front", bg, none, "posted", "refused"},
      {KeyTool::hotkey, "chromium", bg, none, "refused", "refused"},
      {KeyTool::hotkey, "web-host", bg, none, "posted", "refused"},
      {KeyTool::hotkey, "tk", bg, none, "refused", "refused"},
      {KeyTool::hotkey, "sal", bg, none, "refused", "refused"},
      {KeyTool::hotkey, "gtk", bg, none, "posted", "refused"},
      // hotkey in the background after a px click: never the accelerator.
      {KeyTool::hotkey, "classic", bg, px, "posted", "refused"},
      {KeyTool::hotkey, "xaml", bg, px, "posted", "refused"},
      {KeyTool::hotkey, "chromium", bg, px, "refused", "refused"},
      // hotkey in the foreground, with or without a click.
      {KeyTool::hotkey, "classic", fg, none, "send_input", "send_input"},
      {KeyTool::hotkey, "xaml", fg, none, "send_input", "send_input"},
      {KeyTool::hotkey, "chromium", fg, none, "send_input", "send_input"},
      {KeyTool::hotkey, "classic", fg, px, "send_input", "send_input"},
      // press_key has no accelerator route.
      {KeyTool::press_key, "classic", bg, none, "posted", "refused"},
      {KeyTool::press_key, "xaml", bg, none, "posted", "refused"},
      {KeyTool::press_key, "wpf", bg, none, "refused", "refused"},
      {KeyTool::press_key, "wpf-front", bg, none, "posted", "refused"},
      {KeyTool::press_key, "web-host", bg, none, "posted", "refused"},
      {KeyTool::press_key, "sal", bg, none, "refused", "refused"},
      {KeyTool::press_key, "classic", bg, px, "posted", "refused"},
      {KeyTool::press_key, "classic", fg, none, "send_input", "send_input"},
      {KeyTool::press_key, "chromium", fg, none, "send_input", "send_input"},
      // press_key posts a plain key after a px click even in the
      // foreground, where the toolkit is not asked; a combination goes
      // through the input stream once the click put the window in front.
      {KeyTool::press_key, "classic", fg, px, "posted", "send_input"},
      {KeyTool::press_key, "chromium", fg, px, "posted", "send_input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool == KeyTool::hotkey ? "hotkey " : "press_key ") + c.window +
                 (c.foreground ? " foreground" : " background") + (c.px ? " after a px click" : ""));
    const WindowId window = desktop.window(c.window);
    ASSERT_TRUE(window);
    const KeyRouteChoice plain = choose_key_route(desktop, KeyRouteQuestion{c.tool, window, false, c.foreground, c.px});
    EXPECT_EQ(route_name(plain.route), c.plain);
    EXPECT_EQ(input::background_event_kind_name(plain.kind), "keystroke");
    const KeyRouteChoice combo = choose_key_route(desktop, KeyRouteQuestion{c.tool, window, true, c.foreground, c.px});
    EXPECT_EQ(route_name(combo.route), c.combo);
    EXPECT_EQ(input::background_event_kind_name(combo.kind), "key_combo");
  }
  // Choosing sends nothing.
  EXPECT_TRUE(desktop.input_log().empty());
  EXPECT_TRUE(desktop.received(desktop.window("classic-edit")).empty());
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools
