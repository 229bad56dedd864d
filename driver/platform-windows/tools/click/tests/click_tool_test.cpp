#include "driver/platform-windows/tools/click/click_tool.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "common/tests/bounded_wait.h"
#include "driver/contract/catalog.h"
#include "driver/core/tool/action_record.h"
#include "lib/single_flight/single_flight.h"
#include "driver/core/snapshot/element_token.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "driver/platform-windows/state/registration_table.h"
#include "driver/platform-windows/tools/click/click_facilities.h"
#include "driver/platform-windows/input/foreground_settle.h"
#include "driver/platform-windows/tools/pointer_steps.h"
#include "driver/platform-windows/uia/worker.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::tools::click {
namespace {

using namespace std::chrono_literals;
using contract::ToolResult;
using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::SimDesktop;

// A dialog with an OK button (its own child window), a Chromium window, a
// Tk window (its toolkit drops posted input), a WinUI 3 window, a shop whose
// accessibility tree has a button, a window that is no-activate by itself,
// and the window the person has in front. A process without windows.
constexpr const char* kClickDesktop = R"json({
  "self": {"pid": 4242},
  "desktop": {"foreground": "other"},
  "monitors": [{"rect": [0, 0, 1920, 1080], "primary": true}],
  "processes": [
    {"pid": 100, "image": "C:\\Apps\\Dialog.exe", "threads": [200]},
    {"pid": 110, "image": "C:\\Apps\\Other.exe", "threads": [210]},
    {"pid": 120, "image": "C:\\Apps\\browser.exe", "threads": [220]},
    {"pid": 130, "image": "C:\\Apps\\wish.exe", "threads": [230]},
    {"pid": 140, "image": "C:\\Apps\\Modern.exe", "threads": [240]},
    {"pid": 150, "image": "C:\\Apps\\Shop.exe", "threads": [250]},
    {"pid": 160, "image": "C:\\Apps\\Palette.exe", "threads": [260]},
    {"pid": 170, "image": "C:\\Apps\\Host.exe", "threads": [270]},
    {"pid": 300, "image": "C:\\Apps\\Service.exe", "threads": [310]}
  ],
  "windows": [
    {"id": "dialog", "hwnd": "0xA10", "class": "#32770", "title": "Confirm", "pid": 100, "thread": 200,
     "rect": [100, 100, 500, 400],
     "children": [{"id": "ok", "hwnd": "0xA20", "class": "Button", "pid": 100, "thread": 200,
                   "behaviour": "button", "rect": [300, 300, 380, 340]}]},
    {"id": "chrome", "hwnd": "0xB10", "class": "Chrome_WidgetWin_1", "title": "Browser", "pid": 120, "thread": 220,
     "behaviour": "button", "rect": [600, 100, 900, 400]},
    {"id": "tk", "hwnd": "0xC10", "class": "TkTopLevel", "title": "Tk", "pid": 130, "thread": 230,
     "behaviour": "button", "rect": [1000, 100, 1200, 300]},
    {"id": "winui", "hwnd": "0xD10", "class": "WinUIDesktopWin32WindowClass", "title": "Modern", "pid": 140,
     "thread": 240, "behaviour": "button", "rect": [1300, 100, 1500, 300]},
    {"id": "shop", "hwnd": "0xE10", "class": "Shop", "title": "Shop", "pid": 150, "thread": 250,
     "behaviour": "button", "rect": [100, 500, 500, 800],
     "uia": {"id": 1, "children": [{"id": 2, "control_type": "Button", "name": "Buy", "rect": [200, 600, 300, 650],
                                    "patterns": ["Invoke"]}]}},
    {"id": "palette", "hwnd": "0xE20", "class": "Palette", "title": "Palette", "pid": 160, "thread": 260,
     "ex_style": ["no_activate"], "behaviour": "button", "rect": [1600, 100, 1800, 300]},
    {"id": "other", "hwnd": "0xF10", "class": "Other", "title": "Other", "pid": 110, "thread": 210,
     "rect": [1000, 500, 1900, 1000]},
    {"id": "host", "hwnd": "0xF20", "class": "HostFrame", "title": "Host", "pid": 170, "thread": 270,
     "behaviour": "button", "rect": [600, 500, 900, 800],
     "children": [{"id": "web", "class": "Chrome_WidgetWin_0", "rect": [850, 750, 900, 800]}]}
  ]
})json";

std::string click_text_of(const ToolResult& result) {
  if (result.content.empty()) return {};
  const auto* text = std::get_if<contract::TextContent>(&result.content[0]);
  return text != nullptr ? text->text : std::string();
}

std::string click_structured_of(const ToolResult& result) {
  return result.structured_content ? result.structured_content->dump() : std::string("none");
}

bool click_is_error(const ToolResult& result) { return result.is_error.value_or(false); }

class ClickToolTest : public ::testing::Test {
 public:
  void SetUp() override {
    auto loaded = SimDesktop::from_json(Json::parse(kClickDesktop), clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
    auto state = std::make_shared<state::WindowsDriverState>();
    state->snapshot_store = std::make_shared<core::snapshot::SnapshotStore>("click-tool-test");
    env_.platform = desktop_.get();
    env_.state = state;
    env_.uia_gate = gate_;
    env_.give_back = [this](WindowId prior, std::uint32_t pid) {
      {
        std::lock_guard lock(mutex_);
        give_backs_.emplace_back(prior, pid);
      }
      input::settle_foreground_timed(*desktop_, prior, pid);
    };
  }
  void TearDown() override {
    if (!desktop_) return;
    desktop_->faults().release_all();
    EXPECT_TRUE(uia::await_uia_workers_idle(60s));
  }

  WindowId id(const char* name) const { return desktop_->window(name); }
  ToolResult run(const Json& arguments) { return click_tool_run(env_, context_, arguments); }
  // Arguments for a point of the window in native window pixels.
  Json at(const char* window, std::uint32_t pid, int x, int y) {
    return Json{{"pid", pid}, {"window_id", id(window).value}, {"x", x}, {"y", y}, {"_native_coordinates", true}};
  }
  std::uint32_t left_clicks(const char* window) const { return desktop_->clicks(id(window))[0]; }
  std::int64_t no_activate_bit(const char* window) const {
    return *desktop_->windows().window_long(id(window), platform::WindowLong::ex_style) &
           platform::window_ex_style::no_activate;
  }
  // Nothing reached any window and nothing was left marked.
  void expect_nothing_sent() {
    EXPECT_TRUE(desktop_->input_log().empty());
    for (const char* window : {"ok", "chrome", "tk", "winui", "shop"}) {
      EXPECT_EQ(desktop_->clicks(id(window)), (std::array<std::uint32_t, 3>{0, 0, 0})) << window;
    }
    EXPECT_TRUE(desktop_->acts().empty());
    EXPECT_EQ(no_activate_bit("dialog"), 0);
  }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
  std::shared_ptr<single_flight::SingleFlight> gate_ =
      std::make_shared<single_flight::SingleFlight>(clock_, 0s);
  ClickEnv env_;
  core::tool::CallContext context_;
  std::mutex mutex_;
  std::vector<std::pair<WindowId, std::uint32_t>> give_backs_;
};

// Every refusal of the call ends it before any input, and leaves no mark.
TEST_F(ClickToolTest, RefusalsComeBeforeAnyInput) {
  const std::string scope_text =
      "click: x,y given with no pid/window_id requires scope=\"desktop\"; use get_desktop_state to pick "
      "coordinates, or pass a pid/window_id.";
  const std::string scope_structured =
      R"({"code":"desktop_coordinate_scope_required","suggestion":"pass scope=desktop"})";
  const std::string capture_refused =
      "Capture-bound click refused: capture_id requires x, y, and an exact window_id; element and zoom coordinates "
      "are not capture-bound";
  Json with_modifier = at("dialog", 100, 220, 220);
  with_modifier["modifier"] = Json::array({"shift"});
  Json capitalised = at("dialog", 100, 220, 220);
  capitalised["button"] = "Left";
  Json zoomed_capture = at("dialog", 100, 220, 220);
  zoomed_capture["capture_id"] = "cap-1";
  zoomed_capture["from_zoom"] = true;
  Json unbound_capture{{"pid", 100}, {"x", 1}, {"y", 2}, {"capture_id", "cap-1"}};
  Json unserviced_capture = at("dialog", 100, 220, 220);
  unserviced_capture["capture_id"] = "cap-1";
  const struct {
    const char* name;
    Json arguments;
    std::string text;
    std::string structured;
  } rows[] = {
      {"point without a target", Json{{"x", 1}, {"y", 2}}, scope_text, scope_structured},
      {"a null pid counts as absent", Json{{"x", 1}, {"y", 2}, {"pid", nullptr}, {"scope", "window"}}, scope_text,
       scope_structured},
      {"a string x is no point", Json{{"x", "1"}, {"y", 2}, {"scope", "desktop"}},
       "Missing required integer field: pid", "none"},
      {"capitalised button", capitalised, "click: unknown button \"Left\" — expected one of left, right, middle.",
       "none"},
      {"modifiers in the background", with_modifier,
       "click modifiers require delivery_mode:\"foreground\" on Windows; UIA and PostMessage cannot carry live "
       "modifier-key state",
       R"({"code":"background_unavailable","effect":"refused","escalation":{"recommended":"foreground","reason":"Windows modifier clicks require SendInput so the target observes live modifier state"}})"},
      {"a pid without windows", Json{{"pid", 300}, {"x", 1}, {"y", 2}},
       "No windows found for pid 300. Provide window_id.", "none"},
      {"capture with zoom", zoomed_capture, capture_refused,
       R"({"code":"capture_action_refused","effect":"refused","detail":"capture_id requires x, y, and an exact window_id; element and zoom coordinates are not capture-bound"})"},
      {"capture without window_id", unbound_capture, capture_refused,
       R"({"code":"capture_action_refused","effect":"refused","detail":"capture_id requires x, y, and an exact window_id; element and zoom coordinates are not capture-bound"})"},
      {"capture without a registry", unserviced_capture,
       "Capture-bound click refused: capture service is unavailable",
       R"({"code":"capture_action_refused","effect":"refused","detail":"capture service is unavailable"})"},
      {"no point and no element", Json{{"pid", 100}, {"window_id", id("dialog").value}},
       "Provide element_token or (x, y) to address the click target.", "none"},
      {"desktop count 0", Json{{"scope", "desktop"}, {"x", 320}, {"y", 320}, {"count", 0}},
       "click.count must be at least 1.", R"({"code":"invalid_arguments"})"},
      {"no window under the point", Json{{"scope", "desktop"}, {"x", -5000}, {"y", -5000}},
       "No window under screen point (-5000,-5000).", "none"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const ToolResult result = run(row.arguments);
    EXPECT_TRUE(click_is_error(result));
    EXPECT_EQ(click_text_of(result), row.text);
    EXPECT_EQ(click_structured_of(result), row.structured);
    expect_nothing_sent();
  }
}

TEST_F(ClickToolTest, TheDesktopScopeReadingIsRefusedAsInvalidArguments) {
  const ToolResult result = run(Json{{"scope", "desktop"}, {"x", 320}, {"y", 320}, {"button", "sideways"}});
  EXPECT_TRUE(click_is_error(result));
  ASSERT_TRUE(result.structured_content);
  EXPECT_EQ(result.structured_content->value("code", ""), "invalid_arguments");
  expect_nothing_sent();
}

// Without a screenshot of the window its pixels cannot be scaled, and a
// zoom point needs the zoom image, even when native pixels are claimed too.
TEST_F(ClickToolTest, PointsNeedTheirImageContext) {
  Json screenshot_pixels{{"pid", 100}, {"window_id", id("dialog").value}, {"x", 1}, {"y", 2}};
  Json zoom_over_native = at("dialog", 100, 1, 2);
  zoom_over_native["from_zoom"] = true;
  const struct {
    Json arguments;
    const char* code;
  } rows[] = {{screenshot_pixels, "screenshot_context_missing"}, {zoom_over_native, "zoom_context_missing"}};
  for (const auto& row : rows) {
    const ToolResult result = run(row.arguments);
    EXPECT_TRUE(click_is_error(result));
    ASSERT_TRUE(result.structured_content) << click_text_of(result);
    EXPECT_EQ(result.structured_content->value("code", ""), row.code);
    expect_nothing_sent();
  }
}

// How loosely typed arguments are read, seen in what each call delivered.
TEST_F(ClickToolTest, LooseArgumentsReadAsTheirDefaults) {
  const auto with = [&](Json arguments, const char* key, Json value) {
    arguments[key] = std::move(value);
    return arguments;
  };
  // Window pixels count from the capture's origin: the frame less one pixel.
  const Json chrome = at("chrome", 120, 10, 20);
  const std::string posted = "✅ Posted click to Chromium pid 120 at (611,121) (background, no foreground swap).";
  const struct {
    const char* name;
    Json arguments;
    std::string text;
  } rows[] = {
      {"empty button is left", with(chrome, "button", ""), posted},
      {"non-string button is left", with(chrome, "button", 2), posted},
      {"count -1 is once", with(chrome, "count", -1), posted},
      {"count \"2\" is once", with(chrome, "count", "2"), posted},
      {"non-string modifiers are none", with(chrome, "modifier", Json::array({1, true, nullptr})), posted},
      {"unknown delivery mode is background", with(chrome, "delivery_mode", "sideways"), posted},
      {"capitalised foreground", with(chrome, "delivery_mode", "FOREGROUND"),
       "✅ Sent click via SendInput to pid 120 at (611,121) (delivery_mode:foreground)."},
      {"scope desktop with a pid clicks the pid's window", with(chrome, "scope", "desktop"), posted},
      {"x 3e10 saturates, NaN is 0", with(with(chrome, "x", 3e10), "y", std::nan("")),
       "✅ Posted click to Chromium pid 120 at (2147483647,101) (background, no foreground swap)."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const ToolResult result = run(row.arguments);
    EXPECT_FALSE(click_is_error(result)) << click_text_of(result);
    EXPECT_EQ(click_text_of(result), row.text);
  }
}

// The background chain picks one delivery by window kind, button and count.
TEST_F(ClickToolTest, TheBackgroundChainPicksOneDelivery) {
  const auto click = [&](const char* window, std::uint32_t pid, int x, int y, const char* button, int count) {
    Json arguments = at(window, pid, x, y);
    arguments["button"] = button;
    arguments["count"] = count;
    return arguments;
  };
  const std::string winui_refusal_code = "background_unavailable";
  // Pen taps reach the simulated buttons as clicks too; a pen has no middle
  // button, so that injection is refused as a background delivery.
  const struct {
    const char* name;
    Json arguments;
    std::string text;
    std::string path;  // empty: refused
    std::array<std::uint32_t, 3> clicks;  // of the window named by `clicked`
    const char* clicked;
  } rows[] = {
      {"left single on Chromium is posted", click("chrome", 120, 50, 50, "left", 1),
       "✅ Posted click to Chromium pid 120 at (651,151) (background, no foreground swap).", "post_message",
       {1, 0, 0}, "chrome"},
      {"middle single on Chromium is injected", click("chrome", 120, 50, 50, "middle", 1),
       "Background delivery is not available for target window class 'Chrome_WidgetWin_1' on this event kind "
       "(mouse_click): background injection supports left/right buttons only (got middle). Retry this action with "
       "delivery_mode:\"foreground\"; Zor Driver will activate the target for the action and restore the previous "
       "foreground afterward.",
       "", {0, 0, 0}, "chrome"},
      {"left double on Chromium is injected", click("chrome", 120, 50, 50, "left", 2),
       "✅ Injected click to pid 120 at (651,151) (background, no foreground swap).", "pixel", {2, 0, 0}, "chrome"},
      {"right on a plain window is posted", click("dialog", 100, 220, 220, "right", 1),
       "✅ Posted click to pid 100.", "post_message", {0, 1, 0}, "ok"},
      {"right on a dropping toolkit is injected", click("tk", 130, 50, 50, "right", 1),
       "✅ Injected click to pid 130 at (1051,151) (background, no foreground swap).", "pixel", {0, 1, 0}, "tk"},
      {"left single the tree misses is posted", click("dialog", 100, 220, 220, "left", 1),
       "✅ Posted click to pid 100.", "post_message", {1, 0, 0}, "ok"},
      {"count 0 reaches the posted click", click("dialog", 100, 220, 220, "left", 0), "✅ Posted click to pid 100.",
       "post_message", {1, 0, 0}, "ok"},
      {"left single on a browser host is posted", click("host", 170, 50, 50, "left", 1),
       "✅ Posted click to pid 170.", "post_message", {1, 0, 0}, "host"},
      {"left single on an invokable element", click("shop", 150, 150, 120, "left", 1),
       "✅ Performed UIA Invoke at (251,621) for pid 150.", "ax", {0, 0, 0}, "shop"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto before = desktop_->clicks(id(row.clicked));
    const ToolResult result = run(row.arguments);
    EXPECT_EQ(click_is_error(result), row.path.empty()) << click_text_of(result);
    EXPECT_EQ(click_text_of(result), row.text);
    ASSERT_TRUE(result.structured_content);
    EXPECT_EQ(result.structured_content->value("path", ""), row.path);
    EXPECT_EQ(result.structured_content->value("effect", ""), row.path.empty() ? "refused" : "unverifiable");
    const auto after = desktop_->clicks(id(row.clicked));
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(after[i] - before[i], row.clicks[i]) << i;
    EXPECT_TRUE(desktop_->input_log().empty());
    // Each success reaches the caller as the public action result the call
    // sequence makes of it, within the tool's published contract.
    if (!row.path.empty()) {
      ToolResult published = result;
      if (!published.action_record) {
        published.action_record = core::tool::derive_action_record("click", row.arguments, *result.structured_content);
      }
      ASSERT_TRUE(published.action_record.has_value());
      const auto summarized = core::tool::action_result_summary_text(published);
      ASSERT_TRUE(summarized.has_value()) << summarized.error();
      ASSERT_TRUE(published.structured_content.has_value());
      EXPECT_EQ(published.structured_content->value("effect", ""), "unverifiable");
      const auto check = contract::validate_tool_structured_output("click", *published.structured_content);
      EXPECT_NE(check.outcome, contract::StructuredOutputCheck::Outcome::invalid) << check.text;
    }
  }
  EXPECT_EQ(desktop_->acts().size(), 1u);

  // A WinUI 3 window that is not clicked left once is refused by its step.
  const ToolResult winui = run(click("winui", 140, 50, 50, "right", 1));
  EXPECT_TRUE(click_is_error(winui));
  ASSERT_TRUE(winui.structured_content);
  EXPECT_EQ(winui.structured_content->value("code", ""), winui_refusal_code);
  EXPECT_EQ(desktop_->clicks(id("winui")), (std::array<std::uint32_t, 3>{0, 0, 0}));
}

// A provider that cannot answer stops a background left click with nothing
// sent.
TEST_F(ClickToolTest, AnUnansweredHitTestIsRefusedWithItsStatus) {
  const std::string expected_busy =
      R"({"uia_status":"busy","path":"ax","verified":false,"effect":"refused","code":"background_unavailable","suggestion":"Retry this action with delivery_mode:\"foreground\".","escalation":{"recommended":"foreground","reason":"the UIA provider is busy; retry this action with delivery_mode:\"foreground\"."}})";
  {
    auto held = single_flight::single_flight_try_acquire(gate_);
    ASSERT_TRUE(held);
    const ToolResult busy = run(at("dialog", 100, 220, 220));
    EXPECT_EQ(click_text_of(busy),
              "UIA pixel click busy for pid 100. No fallback input was sent. The click effect is unknown; inspect the "
              "target state before another action. If the provider does not recover, retry this action with "
              "delivery_mode:\"foreground\".");
    EXPECT_EQ(click_structured_of(busy), expected_busy);
  }
  expect_nothing_sent();

  // A worker that fails is "unavailable".
  desktop_->faults().add(
      {Call::create_automation, std::nullopt, std::nullopt, FaultAction::fail_hresult(-2147221164)});
  const ToolResult unavailable = run(at("dialog", 100, 220, 220));
  ASSERT_TRUE(unavailable.structured_content);
  EXPECT_EQ(unavailable.structured_content->value("uia_status", ""), "unavailable");
  desktop_->faults().clear();
  expect_nothing_sent();

  // A worker that does not answer in 4 s is "timeout".
  const auto hung =
      desktop_->faults().add({Call::create_automation, std::nullopt, std::nullopt, FaultAction::block()});
  auto late = std::async(std::launch::async, [&] { return run(at("dialog", 100, 220, 220)); });
  ASSERT_TRUE(desktop_->faults().wait_until_blocked(hung, 1, 60s));
  clock_.await_waiters(2);
  clock_.advance(4s);
  const ToolResult timeout = late.get();
  ASSERT_TRUE(timeout.structured_content);
  EXPECT_EQ(timeout.structured_content->value("uia_status", ""), "timeout");
  desktop_->faults().release(hung);
  ASSERT_TRUE(uia::await_uia_workers_idle(60s));
  expect_nothing_sent();
}

// On the simulated desktop, end to end: the OK button of a dialog.
TEST_F(ClickToolTest, TheDialogsOkButtonIsClickedEndToEnd) {
  // In the background: the button reads a click; the foreground stays.
  const ToolResult background = run(at("dialog", 100, 220, 220));
  EXPECT_EQ(click_text_of(background), "✅ Posted click to pid 100.");
  EXPECT_EQ(left_clicks("ok"), 1u);
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));
  EXPECT_EQ(no_activate_bit("dialog"), 0);

  // In the foreground: activated, clicked, and the foreground given back.
  Json foreground = at("dialog", 100, 220, 220);
  foreground["delivery_mode"] = "foreground";
  const ToolResult sent = run(foreground);
  EXPECT_EQ(click_text_of(sent), "✅ Sent click via SendInput to pid 100 at (321,321) (delivery_mode:foreground).");
  EXPECT_EQ(click_structured_of(sent), R"({"path":"pixel","verified":false,"effect":"unverifiable"})");
  EXPECT_EQ(left_clicks("ok"), 2u);
  {
    std::lock_guard lock(mutex_);
    ASSERT_EQ(give_backs_.size(), 1u);
    EXPECT_EQ(give_backs_[0].first, id("other"));
    EXPECT_EQ(give_backs_[0].second, 100u);
  }
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));

  // Desktop scope: whatever window is under the screen point, named.
  const ToolResult desktop = run(Json{{"scope", "desktop"}, {"x", 330.9}, {"y", 320}, {"count", 2}});
  EXPECT_EQ(click_text_of(desktop),
            "✅ Sent double-click via SendInput at screen (330,320) on HWND 0xa10 (desktop scope).");
  EXPECT_EQ(click_structured_of(desktop), R"({"path":"pixel","verified":false,"effect":"unverifiable"})");
  EXPECT_EQ(left_clicks("ok"), 4u);
  EXPECT_FALSE(desktop_->input_log().empty());
}

TEST_F(ClickToolTest, ADesktopClickWhoseWindowClosesSaysSo) {
  // The dialog goes away while the click is being inserted.
  auto& faults = desktop_->faults();
  const auto hold = faults.add({Call::send_input, std::nullopt, 1, FaultAction::block()});
  auto call = std::async(std::launch::async, [&] { return run(Json{{"scope", "desktop"}, {"x", 320}, {"y", 320}}); });
  ASSERT_TRUE(faults.wait_until_blocked(hold, 1, 60s));
  ASSERT_TRUE(desktop_->destroy_window(id("dialog")));
  faults.release(hold);
  const ToolResult result = call.get();
  EXPECT_FALSE(click_is_error(result)) << click_text_of(result);
  EXPECT_EQ(click_text_of(result),
            "✅ Sent click via SendInput at screen (320,320) on HWND 0xa10 (desktop scope). The window closed or hid.");
}

// The no-activate mark: set on a background target that lacks it, removed
// at the end, removed at once when the call is stopped while a step runs,
// and left alone when the window had it before.
class ClickStepGate final : public ClickFacilities {
 public:
  using ClickFacilities::ClickFacilities;
  bool winui3_window_check(platform::WindowId) override {
    entered.set_value();
    ::zor::testing_support::await_signal(release.get_future());
    done.set_value();
    return false;
  }
  std::promise<void> entered;
  std::promise<void> release;
  std::promise<void> done;
};

TEST_F(ClickToolTest, TheNoActivateMarkIsRemovedWhenTheCallIsStopped) {
  auto gate = std::make_shared<ClickStepGate>(*desktop_);
  env_.make_facilities = [gate] { return gate; };
  std::stop_source stop;
  context_.stop = stop.get_token();
  auto entered = gate->entered.get_future();
  auto done = gate->done.get_future();
  Json right = at("dialog", 100, 220, 220);
  right["button"] = "right";
  auto call = std::async(std::launch::async, [&] { return run(right); });
  ::zor::testing_support::await_signal(entered);
  EXPECT_NE(no_activate_bit("dialog"), 0);
  stop.request_stop();
  const ToolResult stopped = ::zor::testing_support::take_signal(std::move(call));
  EXPECT_EQ(click_text_of(stopped), "Task error: task was cancelled");
  // Cleared while the step still runs.
  EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(no_activate_bit("dialog"), 0);
  gate->release.set_value();
  ::zor::testing_support::await_signal(done);
  EXPECT_EQ(desktop_->clicks(id("ok")), (std::array<std::uint32_t, 3>{0, 0, 0}));
}

TEST_F(ClickToolTest, AMarkTheWindowHadBeforeStays) {
  const ToolResult result = run(at("palette", 160, 10, 10));
  EXPECT_FALSE(click_is_error(result)) << click_text_of(result);
  EXPECT_NE(no_activate_bit("palette"), 0);
  // A foreground call marks nothing.
  Json foreground = at("dialog", 100, 220, 220);
  foreground["delivery_mode"] = "foreground";
  (void)run(foreground);
  EXPECT_EQ(no_activate_bit("dialog"), 0);
}

// The shop's Buy button as the rows of a snapshot of the shop (or rows the
// snapshot does not hold), and the token of one of them.
std::string click_shop_token(SimDesktop& desktop, core::snapshot::SnapshotStore& store, bool held) {
  std::vector<core::snapshot::SnapshotRow> rows;
  // The rows' elements are read on this thread, in an apartment of its own.
  const bool joined = !desktop.accessibility().initialize_com(platform::Apartment::multithreaded).failed();
  EXPECT_TRUE(joined);
  for (int i = 0; i < 2; ++i) {
    if (!held) {
      rows.emplace_back();
      continue;
    }
    auto automation = desktop.accessibility().create_automation();
    EXPECT_TRUE(automation);
    if (!automation) break;
    auto root = (*automation)->element_from_handle(desktop.window("shop"));
    auto condition = (*automation)->create_true_condition();
    EXPECT_TRUE(root && condition);
    if (!root || !condition) break;
    auto found = (*root)->find_all(platform::tree_scope::descendants, *condition);
    EXPECT_TRUE(found);
    if (!found) break;
    auto buy = (*found)->element(0);
    EXPECT_TRUE(buy);
    if (!buy) break;
    rows.emplace_back(
        core::snapshot::SnapshotRowPayload{*buy, core::snapshot::ElementBounds{200, 600, 300, 650, 250, 625}});
  }
  if (joined) desktop.accessibility().uninitialize_com();
  const auto recorded =
      store.record_window_snapshot(150, desktop.window("shop").value, std::move(rows), std::nullopt, {});
  EXPECT_TRUE(recorded);
  return core::snapshot::format_element_token(recorded ? recorded->snapshot_number : 0, 1);
}

// Hands element targets on and looks at the window while it has them.
class ClickRecordingRoutes final : public ClickElementRoutes {
 public:
  explicit ClickRecordingRoutes(SimDesktop& desktop) : desktop_(desktop) {}
  ToolResult run(ClickElementCall call) const override {
    window = call.target.window;
    had_element = call.target.element && call.target.element->uia_element() != nullptr;
    marked = (*desktop_.windows().window_long(call.target.window, platform::WindowLong::ex_style) &
              platform::window_ex_style::no_activate) != 0;
    button = call.request->button;
    return contract::tool_result_text("routed");
  }
  SimDesktop& desktop_;
  mutable WindowId window;
  mutable bool had_element = false;
  mutable bool marked = false;
  mutable std::string button;
};

TEST_F(ClickToolTest, ElementTargetsAreCheckedThenHandedToTheElementRoutes) {
  auto& store = *env_.state->snapshot_store;
  const std::string token = click_shop_token(*desktop_, store, true);
  const Json call{{"pid", 150}, {"element_token", token}, {"button", "right"}};

  // Until the routes exist the call says so.
  const ToolResult missing = run(call);
  EXPECT_TRUE(click_is_error(missing));
  EXPECT_EQ(click_text_of(missing), kElementRoutesMissingText);

  auto routes = std::make_shared<ClickRecordingRoutes>(*desktop_);
  env_.element_routes = routes;
  EXPECT_EQ(click_text_of(run(call)), "routed");
  EXPECT_EQ(routes->window, id("shop"));
  EXPECT_TRUE(routes->had_element);
  EXPECT_TRUE(routes->marked);
  EXPECT_EQ(routes->button, "right");
  EXPECT_EQ(no_activate_bit("shop"), 0);

  // A capture-bound point with an element is refused before any route.
  Json captured = call;
  captured["capture_id"] = "cap-1";
  captured["x"] = 1;
  captured["y"] = 2;
  captured["window_id"] = id("shop").value;
  routes->window = WindowId{};
  EXPECT_EQ(click_structured_of(run(captured)),
            R"({"code":"capture_action_refused","effect":"refused","detail":"capture_id requires x, y, and an exact window_id; element and zoom coordinates are not capture-bound"})");

  // A disabled element is refused.
  ASSERT_TRUE(desktop_->change_element(2, Json{{"enabled", false}}));
  const ToolResult disabled = run(call);
  EXPECT_EQ(click_text_of(disabled),
            "refusing click: the target reports IsEnabled=false, so the app would ignore it. Nothing was sent. "
            "Snapshot again and act once the element reports enabled");
  EXPECT_EQ(click_structured_of(disabled),
            R"({"code":"element_disabled","effect":"refused","pid":150,"action":"click"})");

  // The store's refusal of a token comes back unchanged: a row the
  // snapshot does not hold is out of its range.
  const std::string unheld = click_shop_token(*desktop_, store, false);
  const ToolResult not_held = run(Json{{"pid", 150}, {"element_token", unheld}});
  EXPECT_TRUE(click_is_error(not_held));
  EXPECT_TRUE(click_text_of(not_held).starts_with("element_token " + unheld + " is out of range"))
      << click_text_of(not_held);
  EXPECT_EQ(routes->window, WindowId{});
  expect_nothing_sent();
  EXPECT_EQ(no_activate_bit("shop"), 0);
}

// The give-back only takes the foreground from the target's process, and
// gives up after 3 s of looking.
TEST_F(ClickToolTest, TheGiveBackOnlyTakesTheForegroundFromTheTarget) {
  // Whether the desktop lets it is the desktop's rule; the asking is seen.
  const auto asked = desktop_->faults().add(
      {Call::set_foreground_window, std::nullopt, std::nullopt, FaultAction::delay(0ns)});
  ASSERT_TRUE(desktop_->set_foreground(id("chrome")));
  const auto start = clock_.now();
  input::settle_foreground_timed(*desktop_, id("other"), 100);
  EXPECT_EQ(desktop_->faults().hits(asked), 0u);
  EXPECT_GE(clock_.now() - start, 3s);
  EXPECT_LT(clock_.now() - start, 3s + 200ms);

  // A window that is gone gets nothing back.
  ASSERT_TRUE(desktop_->set_foreground(id("dialog")));
  ASSERT_TRUE(desktop_->destroy_window(id("tk")));
  input::settle_foreground_timed(*desktop_, id("tk"), 100);
  EXPECT_EQ(desktop_->faults().hits(asked), 0u);

  // The target's window in front: asked back at once.
  const auto again = clock_.now();
  input::settle_foreground_timed(*desktop_, id("other"), 100);
  EXPECT_EQ(desktop_->faults().hits(asked), 1u);
  EXPECT_EQ(clock_.now(), again);
}

// A process whose only window is minimised: the lookup by pid finds that
// window (at its parked place), and the click is refused there instead of
// finding no window.
TEST_F(ClickToolTest, APidWhoseOnlyWindowIsMinimisedIsRefusedAsMinimised) {
  ASSERT_TRUE(desktop_->set_minimized(id("tk"), true));
  const ToolResult result =
      run(Json{{"pid", 130}, {"x", 50}, {"y", 50}, {"_native_coordinates", true}});
  EXPECT_TRUE(click_is_error(result));
  EXPECT_EQ(click_text_of(result).find("No windows found"), std::string::npos) << click_text_of(result);
  EXPECT_NE(click_text_of(result).find("(-31949,-31949)"), std::string::npos) << click_text_of(result);
  EXPECT_EQ(desktop_->clicks(id("tk")), (std::array<std::uint32_t, 3>{0, 0, 0}));
}

TEST_F(ClickToolTest, TheRegisteredClickIsThisTool) {
  state::ToolMaterials materials;
  materials.state = std::make_shared<state::WindowsDriverState>();
  materials.platform = desktop_.get();
  const auto& factory = state::windows_tool_factories().at("click");
  const std::unique_ptr<core::tool::Tool> tool = factory(materials);
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(tool->definition().name, "click");
  EXPECT_FALSE(tool->definition().description.empty());
  materials.platform = nullptr;
  EXPECT_EQ(factory(materials), nullptr);
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::click
