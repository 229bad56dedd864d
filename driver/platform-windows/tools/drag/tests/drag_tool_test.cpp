#include "driver/platform-windows/tools/drag/drag_tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "common/tests/bounded_wait.h"
#include "common/json.h"
#include "driver/platform-windows/input/drag_injection.h"
#include "driver/platform-windows/tools/drag/tests/input_timeline.h"
#include "platform/messages.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::tools::drag {
namespace {

using namespace std::chrono_literals;
using contract::ToolResult;
using zor::testing_support::BoundedLatch;
using platform::Point;
using platform::WindowId;
using platform::sim::CanvasStroke;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::SimDesktop;
namespace oc = overlay::overlay_command;

// Two screens, the left one at a negative origin. A canvas application
// behind another one that holds the foreground, with a disabled and a
// hidden child; topmost palettes of the other application over a corner
// of the canvas and of the Chromium canvas (which drops posted mouse
// messages); a Chromium canvas on the left screen; a WPF and a WinUI 3
// window.
constexpr const char* kDragToolDesktop = R"({
  "desktop": {"foreground": "other", "cursor": [5, 5]},
  "monitors": [{"rect": [-1280, 0, 0, 1024]}, {"rect": [0, 0, 1920, 1080], "primary": true}],
  "processes": [
    {"pid": 100, "image": "C:\\Apps\\Paint.exe", "threads": [200]},
    {"pid": 110, "image": "C:\\Apps\\Other.exe", "threads": [210]},
    {"pid": 130, "image": "C:\\Apps\\Browser.exe", "threads": [230]},
    {"pid": 140, "image": "C:\\Apps\\Wpf.exe", "threads": [240]},
    {"pid": 150, "image": "C:\\Apps\\WinUi.exe", "threads": [250]}
  ],
  "windows": [
    {"id": "palette", "hwnd": "0xC10", "class": "Palette", "pid": 110, "thread": 210, "ex_style": ["topmost"],
     "rect": [800, 600, 900, 700]},
    {"id": "shade", "hwnd": "0xC20", "class": "Shade", "pid": 110, "thread": 210, "ex_style": ["topmost"],
     "rect": [800, 1000, 900, 1050]},
    {"id": "other", "hwnd": "0xB10", "class": "Other", "title": "Other", "pid": 110, "thread": 210,
     "rect": [1000, 0, 1920, 1080]},
    {"id": "canvas", "hwnd": "0xA10", "class": "Canvas", "title": "Paint", "pid": 100, "thread": 200,
     "behaviour": "canvas", "rect": [100, 100, 900, 700],
     "style": ["caption", "thick_frame", "hscroll", "vscroll"],
     "children": [
       {"id": "off", "hwnd": "0xA20", "class": "Pane", "pid": 100, "thread": 200, "enabled": false,
        "rect": [150, 400, 250, 500]},
       {"id": "ghost", "hwnd": "0xA30", "class": "Pane", "pid": 100, "thread": 200, "visible": false,
        "rect": [300, 400, 400, 500]}]},
    {"id": "touchy", "hwnd": "0xD10", "class": "Chrome_WidgetWin_1", "pid": 130, "thread": 230,
     "behaviour": "canvas", "drops": ["posted_mouse"], "rect": [100, 750, 900, 1050]},
    {"id": "lefty", "hwnd": "0xD20", "class": "Chrome_WidgetWin_1", "pid": 130, "thread": 230,
     "behaviour": "canvas", "rect": [-1200, 100, -300, 900]},
    {"id": "wpf", "hwnd": "0xE10", "class": "HwndWrapper[App;;1]", "pid": 140, "thread": 240,
     "rect": [-1280, 950, -1100, 1000]},
    {"id": "winui", "hwnd": "0xE20", "class": "WinUIDesktopWin32WindowClass", "pid": 150, "thread": 250,
     "rect": [-1000, 950, -800, 1000]}
  ]
})";

std::string describe(const overlay::OverlayCommand& command) {
  if (const auto* press = std::get_if<oc::Press>(&command)) return press->pressed ? "Press(down)" : "Press(up)";
  if (const auto* place = std::get_if<oc::Place>(&command)) {
    return "Place(" + std::to_string(place->point.x) + "," + std::to_string(place->point.y) + "," +
           std::to_string(place->heading) + ")";
  }
  if (const auto* window = std::get_if<oc::SetActionWindow>(&command)) {
    return "SetActionWindow(" + std::to_string(window->window) + ")";
  }
  if (const auto* act = std::get_if<oc::ActAt>(&command)) {
    return "ActAt(" + std::to_string(act->point.x) + "," + std::to_string(act->point.y) + ")";
  }
  return "other";
}

// Records what the call does to the agent cursor, which is on when there is
// a cursor registry; its waits return at once.
class RecordingEffects final : public DragEffects {
 public:
  RecordingEffects(Clock& clock, std::shared_ptr<cursor::CursorRegistry> cursors)
      : DragEffects(clock, cursors), cursor_on_(cursors != nullptr) {}
  bool cursor_enabled(const std::string&) override { return cursor_on_; }
  void post(const std::string& label, overlay::OverlayCommand command) override {
    if (label.empty()) return;
    std::lock_guard lock(mutex_);
    commands_.push_back(describe(command));
    if (const auto* place = std::get_if<oc::Place>(&command)) places_.push_back(*place);
  }
  void approach(const std::string& label, Point screen) override {
    if (label.empty()) return;
    std::lock_guard lock(mutex_);
    commands_.push_back("Approach(" + std::to_string(screen.x) + "," + std::to_string(screen.y) + ")");
  }
  bool wait(std::chrono::milliseconds pause, std::stop_token) override {
    std::lock_guard lock(mutex_);
    waits_.push_back(pause);
    return true;
  }
  std::vector<std::string> commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
  }
  std::vector<std::chrono::milliseconds> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }
  std::vector<oc::Place> places() const {
    std::lock_guard lock(mutex_);
    return places_;
  }

 private:
  const bool cursor_on_;
  mutable std::mutex mutex_;
  std::vector<std::string> commands_;
  std::vector<std::chrono::milliseconds> waits_;
  std::vector<oc::Place> places_;
};

class DragToolTest : public ::testing::Test {
 public:
  void SetUp() override { load(); }
  void load(const Json& desktop_patch = Json::object(), const Json& extra = Json::object()) {
    Json fixture = Json::parse(kDragToolDesktop);
    for (const auto& [key, value] : desktop_patch.items()) fixture["desktop"][key] = value;
    for (const auto& [key, value] : extra.items()) fixture[key] = value;
    auto loaded = SimDesktop::from_json(fixture, clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
    timeline_ = std::make_unique<TimelinePlatform>(*desktop_);
    auto state = std::make_shared<state::WindowsDriverState>();
    state->cursor_registry = cursor::cursor_registry_new();
    effects_ = std::make_shared<RecordingEffects>(clock_, state->cursor_registry);
    env_ = DragEnv{};
    env_.platform = timeline_.get();
    env_.state = state;
    env_.effects = effects_;
    env_.touch = std::make_shared<input::TouchDeviceSlot>();
    guarded_.clear();
    env_.foreground_guard = [this](WindowId prior, std::uint32_t pid) {
      std::lock_guard lock(mutex_);
      guarded_.emplace_back(prior, pid);
    };
  }
  WindowId id(const char* name) const { return desktop_->window(name); }
  ToolResult run(Json arguments) { return drag_tool_run(env_, core::tool::CallContext{}, arguments); }
  // A background window drag with native window pixels.
  ToolResult window_drag(const char* window, const char* pid, Json more) {
    Json arguments = Json::object();
    arguments["pid"] = std::stoi(pid);
    arguments["window_id"] = id(window).value;
    arguments["_native_window_pixels"] = true;
    for (const auto& [key, value] : more.items()) arguments[key] = value;
    return run(std::move(arguments));
  }
  static std::string text_of(const ToolResult& result) {
    return std::get<contract::TextContent>(result.content.at(0)).text;
  }
  static Json structured_of(const ToolResult& result) { return result.structured_content.value_or(Json()); }
  std::vector<std::pair<WindowId, std::uint32_t>> guarded() {
    std::lock_guard lock(mutex_);
    return guarded_;
  }

 protected:
  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
  std::unique_ptr<TimelinePlatform> timeline_;
  std::shared_ptr<RecordingEffects> effects_;
  DragEnv env_;
  std::mutex mutex_;
  std::vector<std::pair<WindowId, std::uint32_t>> guarded_;
};

TEST_F(DragToolTest, FormSelectionAndEarlyRefusals) {
  const std::pair<const char*, const char*> cases[] = {
      // A pid key, even null, or a scope other than exactly "desktop": the window form.
      {R"({"scope":"desktop","pid":null,"from_x":1,"from_y":2,"to_x":3,"to_y":4})",
       "Missing required integer field pid."},
      {R"({"scope":"Desktop","from_x":1,"from_y":2,"to_x":3,"to_y":4})", "Missing required integer field pid."},
      {R"({"pid":4294967296,"from_x":1,"from_y":2,"to_x":3,"to_y":4})", "Missing required integer field pid."},
      {R"({"pid":-1,"from_x":1,"from_y":2,"to_x":3,"to_y":4})", "Missing required integer field pid."},
      {R"({"pid":100.0,"from_x":1,"from_y":2,"to_x":3,"to_y":4})", "Missing required integer field pid."},
      {R"({"pid":"100","from_x":1,"from_y":2,"to_x":3,"to_y":4})", "Missing required integer field pid."},
      {"[1,2,3,4]", "Missing required integer field pid."},
      // Modifiers in capitals' foreground pass, then the missing coordinate.
      {R"({"pid":100,"modifier":["ctrl"],"delivery_mode":"FOREGROUND","from_x":1,"from_y":2,"to_x":3})",
       "from_x, from_y, to_x, and to_y are all required (window-local pixels)."},
      {R"({"pid":100,"from_x":1,"from_y":"2","to_x":3,"to_y":4})",
       "from_x, from_y, to_x, and to_y are all required (window-local pixels)."},
      {R"({"pid":999,"_native_window_pixels":true,"from_x":1,"from_y":2,"to_x":3,"to_y":4})",
       "No windows found for pid 999. Provide window_id."},
      {R"({"scope":"desktop","from_x":1,"from_y":2,"to_x":3})", "drag: invalid arguments: missing field `to_y`"},
      {R"({"scope":"desktop","from_x":950,"from_y":1070,"to_x":3,"to_y":4})",
       "no window under screen point (950,1070)"},
  };
  for (const auto& [json, want] : cases) {
    const ToolResult result = run(Json::parse(json));
    EXPECT_EQ(result.is_error, true) << json;
    EXPECT_EQ(text_of(result), want) << json;
  }
  EXPECT_TRUE(timeline_->sent().empty());

  // Modifiers without the foreground are refused before the coordinates.
  for (const char* mode : {"", "background", "sideways"}) {
    Json arguments = Json::parse(R"({"pid":100,"modifier":["ctrl"]})");
    if (*mode != '\0') arguments["delivery_mode"] = mode;
    const ToolResult refused = run(arguments);
    EXPECT_EQ(text_of(refused),
              "drag modifiers require delivery_mode:\"foreground\" on Windows; posted messages and pen injection "
              "cannot carry live modifier-key state");
    EXPECT_EQ(zor::compact(structured_of(refused)),
              R"({"code":"background_unavailable","effect":"refused","escalation":{"recommended":"foreground",)"
              R"("reason":"Windows modifier drags require SendInput so the target observes live modifier state"}})");
  }
}

TEST_F(DragToolTest, DesktopScopeDragsAcrossTheWindowUnderTheStart) {
  const ToolResult result =
      run(Json::parse(R"({"scope":"desktop","session":"s","from_x":300.9,"from_y":300,"to_x":500,"to_y":400,)"
                      R"("steps":4,"duration_ms":0,"modifier":null})"));
  ASSERT_NE(result.is_error, true) << text_of(result);
  EXPECT_EQ(text_of(result), "Dragged from (300, 300) to (500, 400) (scope:desktop).");
  EXPECT_EQ(zor::compact(structured_of(result)),
            R"({"scope":"desktop","path":"SendInput","from":{"x":300,"y":300},"to":{"x":500,"y":400},)"
            R"("effect":"unverifiable"})");
  const std::vector<CanvasStroke> want{
      {"input", "left", {{200, 200}, {250, 225}, {300, 250}, {350, 275}, {400, 300}, {400, 300}}, true}};
  EXPECT_EQ(desktop_->strokes(id("canvas")), want);
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));
  EXPECT_EQ(*desktop_->input().cursor_pos(), (Point{5, 5}));
  // The cursor followed: pressed, five poses, released; no pauses.
  const auto commands = effects_->commands();
  ASSERT_EQ(commands.size(), 7u);
  EXPECT_EQ(commands.front(), "Press(down)");
  EXPECT_EQ(commands.back(), "Press(up)");
  EXPECT_TRUE(effects_->waits().empty());
}

TEST_F(DragToolTest, PostedRouteDrawsTheStroke) {
  struct Case {
    const char* button;
    const char* stroke_button;
    const char* label;
  };
  for (const Case& c : {Case{"left", "left", ""}, Case{"right", "right", " (right button)"},
                        Case{"Left", "left", " (Left button)"}, Case{"middle", "middle", " (middle button)"}}) {
    load();
    const ToolResult result = window_drag(
        "canvas", "100",
        {{"from_x", 100.9}, {"from_y", 100}, {"to_x", 300}, {"to_y", 200}, {"steps", 4}, {"duration_ms", 40},
         {"button", c.button}, {"session", "s"}});
    ASSERT_NE(result.is_error, true) << text_of(result);
    EXPECT_EQ(text_of(result), std::string("\u2705 Posted drag") + c.label +
                                   " to pid 100 from window-pixel (100, 100) \u2192 (300, 200), screen (201, 201) "
                                   "\u2192 (401, 301) in 40ms / 4 steps.");
    EXPECT_FALSE(result.structured_content);
    const std::vector<CanvasStroke> want{
        {"posted", c.stroke_button, {{101, 101}, {151, 126}, {201, 151}, {251, 176}, {301, 201}, {301, 201}}, true}};
    EXPECT_EQ(desktop_->strokes(id("canvas")), want) << c.button;
    // 35 ms after the press, then 10 ms after each move.
    EXPECT_EQ(desktop_->sleep_log(),
              (std::vector<std::chrono::nanoseconds>{35ms, 10ms, 10ms, 10ms, 10ms}));
    EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));
    const auto commands = effects_->commands();
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(commands[0], "SetActionWindow(" + std::to_string(id("canvas").value) + ")");
    EXPECT_EQ(commands[1], "Approach(201,201)");
    EXPECT_EQ(commands[2], "ActAt(201.000000,201.000000)");
  }
}

TEST_F(DragToolTest, PostedRoutePacingAndReceivers) {
  struct Case {
    std::uint64_t steps, duration;
    std::vector<std::chrono::nanoseconds> pauses;
  };
  const Case cases[] = {{3, 100, {35ms, 33ms, 33ms, 33ms}}, {1, 50, {35ms, 50ms}}, {5, 0, {35ms}}};
  for (const Case& c : cases) {
    load();
    ASSERT_NE(window_drag("canvas", "100",
                          {{"from_x", 100}, {"from_y", 100}, {"to_x", 300}, {"to_y", 200}, {"steps", c.steps},
                           {"duration_ms", c.duration}})
                  .is_error,
              true);
    EXPECT_EQ(desktop_->sleep_log(), c.pauses) << c.steps;
    ASSERT_EQ(desktop_->strokes(id("canvas")).size(), 1u);
    EXPECT_EQ(desktop_->strokes(id("canvas"))[0].points.size(), std::max<std::uint64_t>(c.steps, 1) + 2);
  }
  // A disabled or hidden child leaves its parent as the receiver.
  for (const Point window_pixel : {Point{99, 349}, Point{249, 349}}) {
    load();
    ASSERT_NE(window_drag("canvas", "100",
                          {{"from_x", window_pixel.x}, {"from_y", window_pixel.y}, {"to_x", 300}, {"to_y", 200},
                           {"steps", 1}, {"duration_ms", 0}})
                  .is_error,
              true);
    ASSERT_EQ(desktop_->strokes(id("canvas")).size(), 1u);
    EXPECT_EQ(desktop_->strokes(id("canvas"))[0].points.front(), (Point{window_pixel.x + 1, window_pixel.y + 1}));
  }
  // Client coordinates beyond 32767 are posted as 32767.
  load();
  ASSERT_NE(window_drag("canvas", "100",
                        {{"from_x", 100}, {"from_y", 100}, {"to_x", 40000}, {"to_y", 100}, {"steps", 2},
                         {"duration_ms", 0}})
                .is_error,
            true);
  EXPECT_EQ(desktop_->strokes(id("canvas"))[0].points.back(), (Point{32767, 101}));
  // The first failed post ends the sequence: the press went in, the rest not.
  load();
  desktop_->faults().add({Call::post_message, std::nullopt, 3, FaultAction::fail(1400)});
  const ToolResult failed = window_drag(
      "canvas", "100", {{"from_x", 100}, {"from_y", 100}, {"to_x", 300}, {"to_y", 200}, {"steps", 4}});
  EXPECT_EQ(failed.is_error, true);
  const auto strokes = desktop_->strokes(id("canvas"));
  ASSERT_EQ(strokes.size(), 1u);
  EXPECT_EQ(strokes[0].points.size(), 1u);
  EXPECT_FALSE(strokes[0].done);
}

TEST_F(DragToolTest, PostedRouteRefusesTheFrameButNotAFailedHitTest) {
  const std::pair<Point, const char*> cases[] = {
      {{300, 20}, "caption / title bar"}, {{780, 580}, "size box"}, {{0, 300}, "resize border"}};
  for (const auto& [window_pixel, area] : cases) {
    load();
    const ToolResult refused = window_drag(
        "canvas", "100", {{"from_x", window_pixel.x}, {"from_y", window_pixel.y}, {"to_x", 300}, {"to_y", 200}});
    const std::string cause = std::string("the drag starts on the window's ") + area +
                              " (WM_NCHITTEST), and moving or resizing a top-level window requires the OS "
                              "interactive move/resize loop, which posted mouse messages cannot drive. Re-issue the "
                              "same drag with delivery_mode:\"foreground\".";
    const Json structured = structured_of(refused);
    EXPECT_EQ(refused.is_error, true);
    EXPECT_EQ(structured["cause"], cause) << area;
    EXPECT_EQ(structured["code"], "background_unavailable");
    EXPECT_EQ(structured["effect"], "refused");
    EXPECT_EQ(structured["event_kind"], "mouse_move");
    EXPECT_TRUE(desktop_->strokes(id("canvas")).empty());
  }
  load();
  desktop_->faults().add({Call::send_message_timeout, std::nullopt, std::nullopt, FaultAction::fail(1460)});
  EXPECT_NE(window_drag("canvas", "100", {{"from_x", 300}, {"from_y", 20}, {"to_x", 300}, {"to_y", 200}}).is_error,
            true);
  EXPECT_EQ(desktop_->strokes(id("canvas")).size(), 1u);
}

TEST_F(DragToolTest, InjectionRouteTouchAndPen) {
  // Left: one touch contact, three moves whatever the steps.
  const ToolResult touched = window_drag(
      "touchy", "130", {{"from_x", 100}, {"from_y", 50}, {"to_x", 400}, {"to_y", 150}, {"steps", 20}});
  ASSERT_NE(touched.is_error, true) << text_of(touched);
  EXPECT_EQ(text_of(touched),
            "\u2705 Sent drag via synthetic-pen injection on pid 130 from screen (201,801) \u2192 (501,901) "
            "(delivery_mode:background, PostMessage would have been dropped).");
  const std::vector<CanvasStroke> touch_stroke{
      {"touch", "left", {{101, 51}, {201, 84}, {301, 118}, {401, 151}, {401, 151}}, true}};
  EXPECT_EQ(desktop_->strokes(id("touchy")), touch_stroke);
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));
  EXPECT_EQ(*desktop_->input().cursor_pos(), (Point{5, 5}));
  // The same desktop's touch device serves the next touch drag.
  ASSERT_NE(window_drag("touchy", "130", {{"from_x", 10}, {"from_y", 10}, {"to_x", 20}, {"to_y", 20}}).is_error,
            true);
  EXPECT_EQ(timeline_->devices_created(), 1u);
  EXPECT_EQ(desktop_->strokes(id("touchy")).size(), 2u);

  // Right: a pen with the barrel button held, at least 8 moves.
  for (const auto& [steps, moves] : {std::pair{1, 8}, std::pair{8, 8}, std::pair{20, 20}}) {
    load();
    ASSERT_NE(window_drag("touchy", "130",
                          {{"from_x", 100}, {"from_y", 50}, {"to_x", 400}, {"to_y", 150}, {"steps", steps},
                           {"button", "right"}})
                  .is_error,
              true);
    const auto strokes = desktop_->strokes(id("touchy"));
    ASSERT_EQ(strokes.size(), 1u);
    EXPECT_EQ(strokes[0].input, "pen");
    EXPECT_EQ(strokes[0].button, "right");
    EXPECT_EQ(strokes[0].points.size(), std::size_t(moves) + 2) << steps;
    EXPECT_EQ(strokes[0].points.back(), (Point{401, 151}));
    EXPECT_EQ(desktop_->live_pointer_devices(), 0u);
  }
}

TEST_F(DragToolTest, InjectionRouteRefusals) {
  struct Case {
    const char* window;
    const char* pid;
    const char* button;
    Point start;
    const char* code;
    std::string cause;
  };
  const Case cases[] = {
      {"touchy", "130", "middle", {10, 10}, "background_unavailable",
       "background injection supports left/right buttons only (got \"middle\")"},
      {"touchy", "130", "Left", {10, 10}, "background_unavailable",
       "background injection supports left/right buttons only (got \"Left\")"},
      {"wpf", "140", "left", {10, 10}, "background_unavailable",
       "background drag is not deliverable to a WPF target \u2014 its Wisp stylus stack only processes injected "
       "input while the window is foreground, which background must not force. Escalate to "
       "delivery_mode:\"foreground\"."},
      {"touchy", "130", "left", {750, 270}, "background_occluded",
       "background drag cannot reach this target at the start point (851,1021) \u2014 it is occluded by another "
       "window. Escalate to delivery_mode:\"foreground\"."},
  };
  for (const Case& c : cases) {
    load();
    const ToolResult refused = window_drag(
        c.window, c.pid, {{"from_x", c.start.x}, {"from_y", c.start.y}, {"to_x", 20}, {"to_y", 20}, {"button", c.button}});
    EXPECT_EQ(refused.is_error, true);
    const Json structured = structured_of(refused);
    EXPECT_EQ(structured["cause"], c.cause);
    EXPECT_EQ(structured["code"], c.code);
    EXPECT_EQ(structured["effect"], "refused");
    EXPECT_TRUE(timeline_->frames().empty()) << c.cause;
  }
  // A WinUI 3 window in the background: the mouse_click refusal.
  load();
  const ToolResult winui = window_drag("winui", "150", {{"from_x", 1}, {"from_y", 1}, {"to_x", 5}, {"to_y", 5}});
  EXPECT_EQ(structured_of(winui)["code"], "background_unavailable");
  EXPECT_EQ(structured_of(winui)["event_kind"], "mouse_click");
  // A failed down frame: the moves and the up still go in; "unverifiable".
  load();
  desktop_->faults().add({Call::inject_synthetic_pointer_input, std::nullopt, 1, FaultAction::fail(87)});
  const ToolResult interrupted =
      window_drag("touchy", "130", {{"from_x", 100}, {"from_y", 50}, {"to_x", 400}, {"to_y", 150}});
  EXPECT_EQ(structured_of(interrupted)["effect"], "unverifiable");
  EXPECT_TRUE(structured_of(interrupted)["cause"].get<std::string>().starts_with(
      "InjectSyntheticPointerInput(touch drag): "));
  EXPECT_EQ(timeline_->frames().size(), 5u);
}

TEST_F(DragToolTest, InjectedFrames) {
  // The touch drag on the left screen: points from the virtual desktop's
  // origin (-1280, 0).
  ASSERT_NE(window_drag("lefty", "130", {{"from_x", 0}, {"from_y", 0}, {"to_x", 300}, {"to_y", 100}}).is_error, true);
  const auto frames = timeline_->frames();
  ASSERT_EQ(frames.size(), 5u);
  const Point want[] = {{81, 101}, {181, 134}, {281, 168}, {381, 201}, {381, 201}};
  const std::uint32_t flags[] = {0x10006, 0x20006, 0x20006, 0x20006, 0x40000};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const platform::PointerFrame& f = frames[i].frame;
    EXPECT_EQ(f.type, platform::PointerType::touch);
    EXPECT_EQ(f.flags, flags[i]) << i;
    EXPECT_EQ(f.pixel_location, want[i]) << i;
    EXPECT_EQ(f.contact, (platform::Rect{want[i].x - 2, want[i].y - 2, want[i].x + 2, want[i].y + 2}));
    EXPECT_EQ(f.contact_raw, f.contact);
    EXPECT_EQ(f.pressure, 512u);
    EXPECT_EQ(f.touch_flags, 0u);
    EXPECT_EQ(f.touch_mask, 0u);
    EXPECT_EQ(f.orientation, 0u);
    EXPECT_EQ(frames[i].at, std::chrono::milliseconds(2 * i));
  }
  // The pen drag: the barrel flag on every frame, 8 ms apart.
  load();
  ASSERT_NE(window_drag("lefty", "130",
                        {{"from_x", 0}, {"from_y", 0}, {"to_x", 300}, {"to_y", 100}, {"steps", 1}, {"button", "right"}})
                .is_error,
            true);
  const auto pen = timeline_->frames();
  ASSERT_EQ(pen.size(), 10u);
  for (std::size_t i = 0; i < pen.size(); ++i) {
    EXPECT_EQ(pen[i].frame.type, platform::PointerType::pen);
    EXPECT_EQ(pen[i].frame.pen_flags, platform::pen_flags::barrel);
    EXPECT_EQ(pen[i].frame.pressure, 512u);
    EXPECT_EQ(pen[i].at, std::chrono::milliseconds(8 * i));
  }
  EXPECT_EQ(pen.front().frame.flags, 0x10006u);
  EXPECT_EQ(pen.back().frame.flags, 0x40000u);
  EXPECT_EQ(pen.back().frame.pixel_location, (Point{381, 201}));
}

TEST_F(DragToolTest, ForegroundRoute) {
  const ToolResult result = window_drag(
      "canvas", "100",
      {{"from_x", 100}, {"from_y", 100}, {"to_x", 300}, {"to_y", 200}, {"steps", 2}, {"duration_ms", 20},
       {"delivery_mode", "foreground"}, {"modifier", {"shift"}}});
  ASSERT_NE(result.is_error, true) << text_of(result);
  EXPECT_EQ(text_of(result),
            "\u2705 Sent drag via SendInput on pid 100 from screen (201,201) \u2192 (401,301) in 20ms / 2 steps "
            "(delivery_mode:foreground).");
  const std::vector<CanvasStroke> want{{"input", "left", {{101, 101}, {201, 151}, {301, 201}, {301, 201}}, true}};
  EXPECT_EQ(desktop_->strokes(id("canvas")), want);
  EXPECT_EQ(desktop_->windows().foreground_window(), id("canvas"));
  EXPECT_EQ(guarded(), (std::vector<std::pair<WindowId, std::uint32_t>>{{id("other"), 100}}));

  // The start under the palette: refused, and the guard still starts.
  load();
  const ToolResult covered = window_drag(
      "canvas", "100", {{"from_x", 750}, {"from_y", 550}, {"to_x", 300}, {"to_y", 200}, {"delivery_mode", "foreground"}});
  EXPECT_EQ(text_of(covered),
            "foreground_unavailable: the drag start (851,651) is covered by HWND 0xc10, not target HWND 0xa10; no "
            "mouse input was sent");
  EXPECT_EQ(zor::compact(structured_of(covered)),
            R"({"code":"foreground_unavailable","effect":"refused","pid":100,"window_id":2576})");
  EXPECT_EQ(guarded().size(), 1u);
  EXPECT_TRUE(desktop_->strokes(id("canvas")).empty());
}

TEST_F(DragToolTest, StepsAndDurationAreCutToThePublishedMaxima) {
  ASSERT_NE(window_drag("canvas", "100",
                        {{"from_x", 100}, {"from_y", 100}, {"to_x", 300}, {"to_y", 200}, {"steps", 1000000},
                         {"duration_ms", 1000000000000LL}})
                .is_error,
            true);
  const auto pauses = desktop_->sleep_log();
  ASSERT_EQ(pauses.size(), 201u);
  std::chrono::nanoseconds moves_total{0};
  for (std::size_t i = 1; i < pauses.size(); ++i) moves_total += pauses[i];
  EXPECT_EQ(moves_total, 10s);
  EXPECT_EQ(desktop_->strokes(id("canvas"))[0].points.size(), 202u);
  EXPECT_EQ(effects_->waits().size(), 0u);  // no label: no animation

  load();
  ASSERT_NE(run(Json::parse(R"({"scope":"desktop","session":"s","from_x":300,"from_y":300,"to_x":500,"to_y":400,)"
                            R"("steps":1000000,"duration_ms":1000000000000})"))
                .is_error,
            true);
  const auto sent = timeline_->sent();
  ASSERT_EQ(sent.size(), 202u);  // the prelude, 200 moves, the release
  EXPECT_EQ(sent[201].at - sent[1].at, 10s);
  ASSERT_EQ(effects_->waits().size(), 200u);
  EXPECT_EQ(effects_->waits().front(), 50ms);
}

TEST(DragPathAnimation, NothingIsAnimatedWhileNoOverlayHoldsTheSessionsCursor) {
  // The process's overlay never started here: the cursor reads as off.
  ManualClock clock;
  DragEffects effects(clock, cursor::cursor_registry_new());
  EXPECT_FALSE(effects.cursor_enabled("s"));
  EXPECT_FALSE(effects.cursor_enabled("default"));
}

TEST(DragPathAnimation, PosesAndPauses) {
  ManualClock clock;
  auto cursors = cursor::cursor_registry_new();
  struct Case {
    std::uint64_t steps, duration;
    std::size_t poses;
    std::vector<std::chrono::milliseconds> waits;
  };
  const Case cases[] = {{1, 500, 2, {500ms}}, {0, 500, 2, {500ms}}, {3, 100, 4, {33ms, 33ms, 33ms}},
                        {4, 0, 5, {}}};
  for (const Case& c : cases) {
    RecordingEffects effects(clock, cursors);
    animate_drag_path(effects, "s", Point{0, 0}, Point{100, -50}, c.duration, c.steps, {});
    const auto commands = effects.commands();
    ASSERT_EQ(commands.size(), c.poses + 2) << c.steps;
    EXPECT_EQ(commands.front(), "Press(down)");
    EXPECT_EQ(commands.back(), "Press(up)");
    EXPECT_EQ(effects.waits(), c.waits);
    const auto places = effects.places();
    EXPECT_EQ(places.front().point, (overlay::OverlayPoint{11.313708498984761, 11.31370849898476}));
    EXPECT_EQ(places.back().point, (overlay::OverlayPoint{100 + 11.313708498984761, -50 + 11.31370849898476}));
    for (const auto& place : places) {
      EXPECT_TRUE(place.has_heading);
      EXPECT_EQ(place.heading, 0.7853981633974483);
    }
  }
  // No label, or no cursor: nothing at all.
  RecordingEffects unlabelled(clock, cursors);
  animate_drag_path(unlabelled, "", Point{0, 0}, Point{1, 1}, 500, 1, {});
  EXPECT_TRUE(unlabelled.commands().empty());
  RecordingEffects without_cursor(clock, nullptr);
  animate_drag_path(without_cursor, "s", Point{0, 0}, Point{1, 1}, 500, 1, {});
  EXPECT_TRUE(without_cursor.commands().empty());
  EXPECT_TRUE(without_cursor.waits().empty());
}

TEST_F(DragToolTest, WithoutACursorTheDragStillRuns) {
  env_.state = std::make_shared<state::WindowsDriverState>();  // no cursor registry
  effects_ = std::make_shared<RecordingEffects>(clock_, nullptr);
  env_.effects = effects_;
  ASSERT_NE(window_drag("canvas", "100",
                        {{"from_x", 100}, {"from_y", 100}, {"to_x", 300}, {"to_y", 200}, {"session", "s"}})
                .is_error,
            true);
  EXPECT_EQ(desktop_->strokes(id("canvas")).size(), 1u);
  for (const std::string& command : effects_->commands()) EXPECT_FALSE(command.starts_with("P")) << command;
}

TEST_F(DragToolTest, TheCallLastsAsLongAsTheLongerOfJobAndAnimation) {
  // The touch drag takes 20 ms; the cursor's path 500 ms on the clock.
  class SignallingEffects final : public DragEffects {
   public:
    SignallingEffects(Clock& clock, std::shared_ptr<cursor::CursorRegistry> cursors, BoundedLatch& waiting)
        : DragEffects(clock, std::move(cursors)), waiting_(waiting) {}
    bool cursor_enabled(const std::string&) override { return true; }
    bool wait(std::chrono::milliseconds pause, std::stop_token stop) override {
      waiting_.count_down();
      return DragEffects::wait(pause, stop);
    }

   private:
    BoundedLatch& waiting_;
  };
  BoundedLatch waiting(1);
  env_.effects = std::make_shared<SignallingEffects>(clock_, env_.state->cursor_registry, waiting);
  const Clock::Steady start = clock_.now();
  std::optional<ToolResult> result;
  std::thread caller([&] {
    result = window_drag("touchy", "130",
                         {{"from_x", 100}, {"from_y", 50}, {"to_x", 400}, {"to_y", 150}, {"steps", 1},
                          {"duration_ms", 500}, {"session", "s"}});
  });
  waiting.wait();             // the earlier steps' waits are over
  clock_.await_waiters(1);    // the path's pause is the one waiting now
  clock_.advance(500ms);
  caller.join();
  ASSERT_TRUE(result);
  EXPECT_NE(result->is_error, true) << text_of(*result);
  EXPECT_GE(clock_.now() - start, 500ms);
  EXPECT_EQ(desktop_->strokes(id("touchy")).size(), 1u);
}

TEST(DragToolObject, DefinitionAndRootWindow) {
  ManualClock clock;
  auto desktop = SimDesktop::from_json(Json::parse(kDragToolDesktop), clock);
  ASSERT_TRUE(desktop) << desktop.error();
  DragEnv env;
  env.platform = desktop->get();
  const DragTool tool(env);
  EXPECT_EQ(&tool.definition(), &drag_tool_definition());
  EXPECT_EQ(*root_window_at_screen_point(**desktop, 160, 410), (*desktop)->window("canvas"));
  EXPECT_EQ(root_window_at_screen_point(**desktop, 950, 1070).error(), "no window under screen point (950,1070)");
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::drag
