#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/platform-windows/input/background_click.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::input {
namespace {

using namespace std::chrono_literals;
using platform::Point;
using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::RuleId;
using platform::sim::SimDesktop;
namespace wm = platform::window_message;

// Two monitors, the left one at a negative origin. The target application
// holds a panel with a button that asks for double clicks, a hidden, a
// disabled and a see-through child over the panel, and a plain button; a
// window of another application covers the target's lower right corner
// and a full-screen window of it holds the foreground. A window of the
// driver's own process, an elevated window, and a toolkit that ignores
// posted mouse messages and pen input.
constexpr const char* kBgClickDesktop = R"({
  "self": {"pid": 4242},
  "desktop": {"foreground": "other"},
  "monitors": [{"rect": [-1280, -200, 0, 824]}, {"rect": [0, 0, 1920, 1080], "primary": true}],
  "processes": [
    {"pid": 100, "image": "C:\\Apps\\Target.exe", "threads": [200]},
    {"pid": 110, "image": "C:\\Apps\\Other.exe", "threads": [210]},
    {"pid": 120, "image": "C:\\Apps\\Admin.exe", "threads": [220], "integrity": "high"},
    {"pid": 130, "image": "C:\\Apps\\Deaf.exe", "threads": [230]}
  ],
  "windows": [
    {"id": "cover", "hwnd": "0xC10", "class": "Cover", "pid": 110, "thread": 210, "rect": [700, 500, 1000, 800]},
    {"id": "target", "hwnd": "0xA10", "class": "Target", "pid": 100, "thread": 200, "behaviour": "button",
     "rect": [100, 100, 900, 700], "children": [
       {"id": "panel", "hwnd": "0xA20", "class": "Panel", "pid": 100, "thread": 200, "behaviour": "button",
        "rect": [100, 100, 500, 400], "children": [
          {"id": "hidden", "hwnd": "0xA31", "class": "Hidden", "pid": 100, "thread": 200, "visible": false,
           "behaviour": "button", "rect": [300, 150, 400, 250]},
          {"id": "off", "hwnd": "0xA32", "class": "Off", "pid": 100, "thread": 200, "enabled": false,
           "behaviour": "button", "rect": [300, 260, 400, 300]},
          {"id": "glass", "hwnd": "0xA33", "class": "Glass", "pid": 100, "thread": 200, "ex_style": ["transparent"],
           "behaviour": "button", "rect": [300, 310, 400, 390]},
          {"id": "btn", "hwnd": "0xA34", "class": "Btn", "pid": 100, "thread": 200, "behaviour": "button",
           "class_style": ["dblclks"], "rect": [150, 150, 250, 250]}]},
       {"id": "plain", "hwnd": "0xA40", "class": "Plain", "pid": 100, "thread": 200, "behaviour": "button",
        "rect": [600, 100, 800, 300]}]},
    {"id": "deaf", "hwnd": "0xE10", "class": "Deaf", "pid": 130, "thread": 230, "behaviour": "button",
     "drops": ["posted_mouse", "pen"], "rect": [1000, 100, 1200, 300]},
    {"id": "own", "hwnd": "0xF10", "class": "Own", "pid": 4242, "thread": 300, "behaviour": "button",
     "rect": [1300, 100, 1400, 200]},
    {"id": "admin", "hwnd": "0xD10", "class": "Admin", "pid": 120, "thread": 220, "behaviour": "button",
     "rect": [1500, 100, 1600, 200]},
    {"id": "other", "hwnd": "0xB10", "class": "Other", "pid": 110, "thread": 210, "rect": [-1280, -200, 1920, 1080]}
  ]
})";

struct Posted {
  std::uint32_t message;
  std::uint64_t wparam;
  std::int64_t lparam;
  friend bool operator==(const Posted&, const Posted&) = default;
};

class BackgroundClickTest : public ::testing::Test {
 public:
  void SetUp() override { load(Json::parse(kBgClickDesktop)); }
  void load(const Json& fixture) {
    auto loaded = SimDesktop::from_json(fixture, clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
  }
  WindowId id(const char* name) const { return desktop_->window(name); }
  BackgroundClickResult post(const char* target, Point at, std::uint64_t count, std::string_view button = "left") {
    return post_message_click(*desktop_, id(target), at, count, button);
  }
  BackgroundClickResult tap(const char* target, Point at, std::uint64_t count, std::string_view button = "left") {
    return inject_click_screen(*desktop_, id(target), at, count, button);
  }
  // The mouse messages the window read.
  std::vector<Posted> mouse(const char* name) const {
    std::vector<Posted> out;
    for (const auto& m : desktop_->received(id(name))) {
      if (m.message >= wm::mouse_first && m.message <= wm::mouse_last) out.push_back({m.message, m.wparam, m.lparam});
    }
    return out;
  }
  RuleId rule(Call call, FaultAction action, std::optional<std::uint32_t> nth = std::nullopt) {
    return desktop_->faults().add(FaultRule{call, std::nullopt, nth, action});
  }
  // Counts calls without changing them.
  RuleId count(Call call) { return rule(call, FaultAction::delay(0ns)); }
  std::int64_t ex_style(const char* name) {
    return *desktop_->windows().window_long(id(name), platform::WindowLong::ex_style);
  }
  std::chrono::milliseconds elapsed(Clock::Steady start) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start);
  }
  // Nothing held, nothing left open.
  void expect_released() {
    EXPECT_EQ(desktop_->open_thread_handles(), 0u);
    EXPECT_EQ(desktop_->thread_suspensions(), 0u);
    EXPECT_EQ(desktop_->live_pointer_devices(), 0u);
    EXPECT_EQ(ex_style("target") & platform::window_ex_style::no_activate, 0);
  }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
};

TEST_F(BackgroundClickTest, PostsEachButtonsMessagesWithDoubleClicksOnlyForClassesThatAskForThem) {
  constexpr std::int64_t kBtnPoint = (50 << 16) | 50;     // (200, 200) in the button
  constexpr std::int64_t kPlainPoint = (20 << 16) | 100;  // (700, 120) in the plain button
  struct Row {
    const char* window;
    Point at;
    std::string_view button;
    std::vector<Posted> expected;
  };
  const Row rows[] = {
      {"btn", {200, 200}, "left",
       {{wm::mouse_move, 0, kBtnPoint}, {wm::left_button_down, 1, kBtnPoint}, {wm::left_button_up, 0, kBtnPoint},
        {wm::mouse_move, 0, kBtnPoint}, {wm::left_button_double_click, 1, kBtnPoint},
        {wm::left_button_up, 0, kBtnPoint}}},
      {"plain", {700, 120}, "left",
       {{wm::mouse_move, 0, kPlainPoint}, {wm::left_button_down, 1, kPlainPoint}, {wm::left_button_up, 0, kPlainPoint},
        {wm::mouse_move, 0, kPlainPoint}, {wm::left_button_down, 1, kPlainPoint},
        {wm::left_button_up, 0, kPlainPoint}}},
      {"btn", {200, 200}, "middle",
       {{wm::mouse_move, 0, kBtnPoint}, {wm::middle_button_down, 0x10, kBtnPoint}, {wm::middle_button_up, 0, kBtnPoint},
        {wm::mouse_move, 0, kBtnPoint}, {wm::middle_button_double_click, 0x10, kBtnPoint},
        {wm::middle_button_up, 0, kBtnPoint}}},
      {"plain", {700, 120}, "right",
       {{wm::mouse_move, 0, kPlainPoint}, {wm::right_button_down, 2, kPlainPoint},
        {wm::right_button_up, 0, kPlainPoint}, {wm::mouse_move, 0, kPlainPoint},
        {wm::right_button_down, 2, kPlainPoint}, {wm::right_button_up, 0, kPlainPoint}}},
      {"plain", {700, 120}, "nonsense",
       {{wm::mouse_move, 0, kPlainPoint}, {wm::left_button_down, 1, kPlainPoint}, {wm::left_button_up, 0, kPlainPoint},
        {wm::mouse_move, 0, kPlainPoint}, {wm::left_button_down, 1, kPlainPoint},
        {wm::left_button_up, 0, kPlainPoint}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.window) + " " + std::string(row.button));
    SetUp();
    ASSERT_TRUE(post("target", row.at, 2, row.button));
    EXPECT_EQ(mouse(row.window), row.expected);
    expect_released();
  }
  // The button counts both presses, the second as a double click.
  SetUp();
  ASSERT_TRUE(post("target", {200, 200}, 2));
  EXPECT_EQ(desktop_->clicks(id("btn")), (std::array<std::uint32_t, 3>{2, 0, 0}));
  EXPECT_EQ(desktop_->double_clicks(id("btn")), (std::array<std::uint32_t, 3>{1, 0, 0}));
}

TEST_F(BackgroundClickTest, ReachesTheDeepestChildThatTakesTheMouse) {
  struct Row {
    Point at;
    const char* receiver;
  };
  const Row rows[] = {
      {{200, 200}, "btn"},    // through the panel into the button
      {{350, 200}, "panel"},  // a hidden child is passed over
      {{350, 280}, "panel"},  // so is a disabled one
      {{350, 350}, "panel"},  // and a see-through one
      {{850, 650}, "target"}, // no child there (a window of another application covers it)
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.receiver);
    SetUp();
    EXPECT_EQ(posted_click_receiver(*desktop_, id("target"), row.at), id(row.receiver));
    ASSERT_TRUE(post("target", row.at, 1));
    EXPECT_EQ(desktop_->clicks(id(row.receiver))[0], 1u);
  }
}

TEST_F(BackgroundClickTest, AsksForTheChildAtMostSixteenTimes) {
  // Twenty nested children, each one pixel inside its parent.
  Json fixture = Json::parse(kBgClickDesktop);
  Json chain = Json::object();
  for (int depth = 20; depth >= 1; --depth) {
    Json w = {{"id", "n" + std::to_string(depth)}, {"class", "N"}, {"pid", 100}, {"thread", 200},
              {"rect", {100 + depth, 100 + depth, 900 - depth, 700 - depth}}};
    if (depth < 20) w["children"] = Json::array({chain});
    chain = w;
  }
  fixture["windows"][1]["children"] = Json::array({chain});
  load(fixture);
  const RuleId asked = count(Call::child_window_from_point);
  EXPECT_EQ(posted_click_receiver(*desktop_, id("target"), {500, 400}), id("n16"));
  EXPECT_EQ(desktop_->faults().hits(asked), 16u);
}

TEST_F(BackgroundClickTest, ClampsClientCoordinatesIntoTheMessageWords) {
  struct Row {
    std::int32_t x, y;
    std::int64_t lparam;
  };
  const Row rows[] = {
      {40000, -40000, 0x80007FFF}, {-40000, 40000, 0x7FFF8000}, {32767, -32768, 0x80007FFF},
      {-1, 5, 0x0005FFFF},         {0, 0, 0},
  };
  for (const Row& row : rows) EXPECT_EQ(mouse_message_lparam(row.x, row.y), row.lparam) << row.x << "," << row.y;
  // Far outside the target, the message carries the clamped point.
  ASSERT_TRUE(post("target", {40100, -39900}, 1));
  ASSERT_FALSE(mouse("target").empty());
  EXPECT_EQ(mouse("target").front().lparam, 0x80007FFF);
}

TEST_F(BackgroundClickTest, HoldsTheTargetThreadAroundEachClicksPostsOnly) {
  const RuleId opened = count(Call::open_thread);
  const RuleId resumed = count(Call::resume_thread);
  // Posts while held wait in the queue: the button reads nothing until the
  // thread is let go, then the whole click at once.
  std::vector<std::size_t> read_while_posting;
  const RuleId third_post = rule(Call::post_message, FaultAction::block(), 3);
  std::optional<BackgroundClickResult> result;
  std::thread worker([&] { result.emplace(post("target", {200, 200}, 1)); });
  ASSERT_TRUE(desktop_->faults().wait_until_blocked(third_post, 1, 30s));
  read_while_posting.push_back(mouse("btn").size());
  desktop_->faults().release(third_post);
  worker.join();
  ASSERT_TRUE(*result);
  EXPECT_EQ(read_while_posting, std::vector<std::size_t>{0});
  EXPECT_EQ(mouse("btn").size(), 3u);
  EXPECT_EQ(desktop_->faults().hits(opened), 1u);
  EXPECT_EQ(desktop_->faults().hits(resumed), 1u);
  expect_released();
}

TEST_F(BackgroundClickTest, ClicksUnheldWhenTheThreadCannotBeHeld) {
  for (const Call call : {Call::open_thread, Call::suspend_thread, Call::get_thread_context}) {
    SCOPED_TRACE(std::string(platform::sim::call_name(call)));
    SetUp();
    rule(call, FaultAction::fail(5));
    ASSERT_TRUE(post("target", {200, 200}, 2));
    EXPECT_EQ(desktop_->clicks(id("btn"))[0], 2u);
    expect_released();
  }
  // A resume that fails once is tried again.
  SetUp();
  rule(Call::resume_thread, FaultAction::fail(5), 1);
  ASSERT_TRUE(post("target", {200, 200}, 1));
  expect_released();
}

TEST_F(BackgroundClickTest, ReportsAThreadThatStaysSuspended) {
  rule(Call::resume_thread, FaultAction::fail(5));
  const auto result = post("target", {200, 200}, 2);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text().starts_with("target thread: ")) << result.error().text();
  EXPECT_NE(result.error().text().find("0x80070005"), std::string::npos);
  // Both tries failed; the handle is closed and the second click never posted.
  EXPECT_EQ(desktop_->open_thread_handles(), 0u);
  EXPECT_EQ(desktop_->thread_suspensions(), 1u);
  EXPECT_EQ(ex_style("target") & platform::window_ex_style::no_activate, 0);
}

TEST_F(BackgroundClickTest, NeverHoldsAThreadOfItsOwnProcess) {
  const RuleId opened = count(Call::open_thread);
  ASSERT_TRUE(post("own", {1350, 150}, 1));
  EXPECT_EQ(desktop_->faults().hits(opened), 0u);
  EXPECT_EQ(desktop_->clicks(id("own"))[0], 1u);
}

TEST_F(BackgroundClickTest, AFailedPostStopsAtOnceWithoutSettleOrGiveBack) {
  rule(Call::post_message, FaultAction::fail(1816), 5);  // the second click's press
  const RuleId given_back = count(Call::set_foreground_window);
  const auto start = clock_.now();
  const auto result = post("target", {200, 200}, 3);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().text().find("0x80070718"), std::string::npos) << result.error().text();
  EXPECT_EQ(elapsed(start), 80ms);  // the pause between the clicks only
  EXPECT_EQ(desktop_->faults().hits(given_back), 0u);
  EXPECT_EQ(mouse("btn").size(), 4u);  // what went out stays out
  expect_released();
}

TEST_F(BackgroundClickTest, PostedClicksKeepTheirPausesAndAZeroCountStillClicksOnce) {
  auto start = clock_.now();
  ASSERT_TRUE(post("target", {700, 120}, 3));
  EXPECT_EQ(elapsed(start), 80ms + 80ms + 50ms);
  EXPECT_EQ(desktop_->clicks(id("plain"))[0], 3u);
  start = clock_.now();
  ASSERT_TRUE(post("target", {700, 120}, 0));
  EXPECT_EQ(elapsed(start), 50ms);
  EXPECT_EQ(desktop_->clicks(id("plain"))[0], 4u);
}

TEST_F(BackgroundClickTest, GivesTheForegroundBackOnlyWhenTheRootTookIt) {
  // Untouched: the foreground stays where it was and nobody asks for it.
  const RuleId asked = count(Call::set_foreground_window);
  ASSERT_TRUE(post("target", {200, 200}, 1));
  EXPECT_EQ(desktop_->faults().hits(asked), 0u);
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));

  // The target comes to the front during the settle: it goes back, twice,
  // 12 ms apart.
  SetUp();
  const RuleId settle = rule(Call::sleep, FaultAction::block(), 1);
  const auto start = clock_.now();
  std::optional<BackgroundClickResult> result;
  std::thread worker([&] { result.emplace(post("target", {200, 200}, 1)); });
  ASSERT_TRUE(desktop_->faults().wait_until_blocked(settle, 1, 30s));
  desktop_->set_foreground(id("target"));
  desktop_->faults().release(settle);
  worker.join();
  ASSERT_TRUE(*result);
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));
  EXPECT_GE(elapsed(start), 50ms + 12ms);
  expect_released();
}

TEST_F(BackgroundClickTest, LeavesANoActivateMarkItDidNotSet) {
  Json fixture = Json::parse(kBgClickDesktop);
  fixture["windows"][1]["ex_style"] = Json::array({"no_activate"});
  load(fixture);
  ASSERT_TRUE(post("target", {200, 200}, 1));
  ASSERT_TRUE(tap("target", {200, 200}, 1));
  EXPECT_NE(ex_style("target") & platform::window_ex_style::no_activate, 0);
}

TEST_F(BackgroundClickTest, PenTapsLandOnTheWindowUnderThePointWithoutTakingTheForeground) {
  // The negative virtual-screen origin is taken off the frame's point; the
  // simulated system adds it back to find the window.
  const auto start = clock_.now();
  ASSERT_TRUE(tap("target", {200, 200}, 2));
  EXPECT_EQ(elapsed(start), 25ms + 70ms + 25ms + 12ms);
  EXPECT_EQ(desktop_->clicks(id("btn")), (std::array<std::uint32_t, 3>{2, 0, 0}));
  ASSERT_TRUE(tap("target", {700, 120}, 0, "right"));
  EXPECT_EQ(desktop_->clicks(id("plain")), (std::array<std::uint32_t, 3>{0, 1, 0}));
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));
  expect_released();
}

TEST_F(BackgroundClickTest, PenTapsAreRefusedBeforeAnythingIsTouched) {
  struct Row {
    const char* window;
    Point at;
    std::string_view button;
    std::string error;
  };
  const Row rows[] = {
      {"target", {900, 650}, "left",
       "background coordinate injection cannot reach this target at (900,650) — it is occluded by another window "
       "(raising it would break the no-foreground contract). Escalate to delivery_mode:\"foreground\"."},
      {"target", {5000, 5000}, "left",
       "background coordinate injection cannot reach this target at (5000,5000) — it is occluded by another window "
       "(raising it would break the no-foreground contract). Escalate to delivery_mode:\"foreground\"."},
      {"target", {200, 200}, "middle", "background injection supports left/right buttons only (got middle)"},
      {"nobody", {200, 200}, "left", "inject_click_screen: null target window"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error);
    SetUp();
    const RuleId created = count(Call::create_synthetic_pointer_device);
    const RuleId styled = count(Call::set_window_long);
    const auto result = tap(row.window, row.at, 1, row.button);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), row.error);
    EXPECT_EQ(result.error().stroke_interrupted(), nullptr);
    EXPECT_EQ(desktop_->faults().hits(created), 0u);
    EXPECT_EQ(desktop_->faults().hits(styled), 0u);
  }
  SetUp();
  const WindowId gone = id("plain");
  ASSERT_TRUE(desktop_->destroy_window(gone));
  const auto stale = inject_click_screen(*desktop_, gone, {700, 120}, 1, "left");
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().text(), "inject_click_screen: invalid or stale target HWND");
}

TEST_F(BackgroundClickTest, AnInterruptedStrokeIsUnverifiableAndAMissingDeviceRefused) {
  struct Row {
    Call call;
    std::optional<std::uint32_t> nth;
    bool interrupted;
    std::string prefix;
    std::string effect;
    std::size_t clicks;
  };
  const Row rows[] = {
      // The up frame fails after a good down: the press landed.
      {Call::inject_synthetic_pointer_input, 2, true, "InjectSyntheticPointerInput(pen): ", "unverifiable", 1},
      // The down fails; the up still goes out, and lifts nothing.
      {Call::inject_synthetic_pointer_input, 1, true, "InjectSyntheticPointerInput(pen): ", "unverifiable", 0},
      // The second tap's down fails after a whole first tap.
      {Call::inject_synthetic_pointer_input, 3, true, "InjectSyntheticPointerInput(pen): ", "unverifiable", 1},
      {Call::create_synthetic_pointer_device, std::nullopt, false, "CreateSyntheticPointerDevice(PEN): ", "refused", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.prefix + std::to_string(row.nth.value_or(0)));
    SetUp();
    rule(row.call, FaultAction::fail(87), row.nth);
    const RuleId given_back = count(Call::set_foreground_window);
    const auto result = tap("target", {200, 200}, 2);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().text().starts_with(row.prefix)) << result.error().text();
    EXPECT_EQ(result.error().stroke_interrupted() != nullptr, row.interrupted);
    EXPECT_EQ(desktop_->faults().hits(given_back), 0u);
    EXPECT_EQ(desktop_->clicks(id("btn"))[0], row.clicks);
    expect_released();
    const auto refusal =
        background_click_error_result(*desktop_, id("target"), BackgroundEventKind::mouse_click, result.error());
    EXPECT_TRUE(refusal.is_error.value_or(false));
    EXPECT_EQ(refusal.structured_content->at("effect"), row.effect);
    EXPECT_EQ(refusal.structured_content->at("code"), "background_unavailable");
  }
}

TEST_F(BackgroundClickTest, AToolkitThatIgnoresPostedAndPenInputCountsNothing) {
  ASSERT_TRUE(post("deaf", {1100, 200}, 1));
  ASSERT_TRUE(tap("deaf", {1100, 200}, 1));
  EXPECT_EQ(desktop_->clicks(id("deaf")), (std::array<std::uint32_t, 3>{}));
  EXPECT_FALSE(mouse("deaf").empty());  // it got them, and did nothing
}

TEST_F(BackgroundClickTest, AHigherIntegrityTargetGetsNothing) {
  const auto expected = check_target_integrity_level(*desktop_, id("admin"));
  ASSERT_FALSE(expected);
  for (const bool pen : {false, true}) {
    SetUp();
    const RuleId created = count(Call::create_synthetic_pointer_device);
    const auto result = pen ? tap("admin", {1550, 150}, 1) : post("admin", {1550, 150}, 1);
    ASSERT_FALSE(result);
    ASSERT_NE(result.error().delivery_error(), nullptr);
    EXPECT_EQ(result.error().text(), expected.error().text());
    EXPECT_TRUE(mouse("admin").empty());
    EXPECT_EQ(desktop_->faults().hits(created), 0u);
    const auto refusal =
        background_click_error_result(*desktop_, id("admin"), BackgroundEventKind::mouse_click, result.error());
    EXPECT_EQ(refusal.structured_content->at("code"), "background_uipi_blocked");
    EXPECT_EQ(refusal.structured_content->at("effect"), "refused");
  }
  SetUp();
  const auto covered = tap("target", {900, 650}, 1);
  ASSERT_FALSE(covered);
  EXPECT_EQ(background_click_error_result(*desktop_, id("target"), BackgroundEventKind::mouse_click, covered.error())
                .structured_content->at("code"),
            "background_occluded");
}

TEST(BackgroundClickResults, ReportTheRouteUnverifiedWithTheFailedRoutesChained) {
  using contract::outputs::ActionTransport;
  const ActionTransport failed[] = {ActionTransport::windows_uia_invoke, ActionTransport::windows_uia_toggle};
  struct Row {
    ActionTransport route;
    std::span<const ActionTransport> failed;
    std::string path;
  };
  const Row rows[] = {
      {ActionTransport::windows_post_message, failed, "post_message"},
      {ActionTransport::windows_targeted_injection, {}, "pixel"},
      {ActionTransport::windows_uia_expand_collapse, std::span(failed).first(1), "ax"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const auto result = click_result_with_route("✅ Clicked", row.route, row.failed);
    ASSERT_EQ(result.content.size(), 1u);
    EXPECT_FALSE(result.is_error.has_value());
    EXPECT_EQ(*result.structured_content,
              Json::parse(R"({"path":")" + row.path + R"(","verified":false,"effect":"unverifiable"})"));
    ASSERT_TRUE(result.action_record);
    const auto& record = *result.action_record;
    EXPECT_EQ(record.transport, row.route);
    EXPECT_EQ(record.effect, contract::outputs::ActionEffect::unverifiable);
    ASSERT_EQ(record.attempts.size(), row.failed.size());
    ASSERT_EQ(record.fallbacks.size(), row.failed.size());
    for (std::size_t i = 0; i < row.failed.size(); ++i) {
      EXPECT_EQ(record.attempts[i].transport, row.failed[i]);
      EXPECT_EQ(record.attempts[i].detail, "UIA provider action returned an error");
      EXPECT_EQ(record.fallbacks[i].from, row.failed[i]);
      EXPECT_EQ(record.fallbacks[i].to, i + 1 < row.failed.size() ? row.failed[i + 1] : row.route);
      EXPECT_EQ(record.fallbacks[i].reason, "Previous UIA provider action failed");
    }
    EXPECT_TRUE(record.evidence.empty());
    EXPECT_FALSE(record.refusal.has_value());
  }
  const auto posted = posted_click_result(4242, "double-click");
  ASSERT_EQ(posted.content.size(), 1u);
  EXPECT_EQ(std::get<contract::TextContent>(posted.content[0]).text, "✅ Posted double-click to pid 4242.");
  EXPECT_EQ(*posted.structured_content, Json::parse(R"({"path":"post_message","verified":false,"effect":"unverifiable"})"));
  EXPECT_FALSE(posted.action_record.has_value());
}

// The refusal code comes from the cause's lower-cased copy, searched in a
// fixed order; the cause itself, the class and the kind of event are shown
// as they are, and the effect given is kept.
TEST_F(BackgroundClickTest, ClassifiesTheBackgroundDeliveryFailure) {
  const struct Row {
    const char* name;
    WindowId window;
    bool is_move;
    std::string cause;
    const char* effect;
    const char* code;
    const char* target_class;
  } rows[] = {
      {"capitals still match", id("target"), false, "the point is OCCLUDED by a popup", "refused",
       "background_occluded", "Target"},
      {"occluded wins over uipi", id("target"), false, "UIPI dropped it: occluded as well", "refused",
       "background_occluded", "Target"},
      {"uipi", id("admin"), false, "blocked by uIpI", "refused", "background_uipi_blocked", "Admin"},
      {"the hyphenated words", id("admin"), true, "a Higher-Integrity window", "refused", "background_uipi_blocked",
       "Admin"},
      {"the words apart match nothing", id("admin"), false, "a higher integrity window", "refused",
       "background_unavailable", "Admin"},
      // Bytes beyond ASCII are kept as they are.
      {"other bytes kept", id("target"), false, "OCCLUDED \xC4\xB0", "refused", "background_occluded", "Target"},
      {"an unverifiable effect stays", id("target"), false, "InjectSyntheticPointerInput(pen): gone",
       "unverifiable", "background_unavailable", "Target"},
      {"an unreadable class", WindowId{0x9990}, true, "", "refused", "background_unavailable", "<unknown>"},
      {"no window", WindowId{}, false, "x", "refused", "background_unavailable", "<unknown>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const char* kind = row.is_move ? "mouse_move" : "mouse_click";
    const auto refusal = classify_background_delivery(*desktop_, row.window, row.is_move, row.cause, row.effect);
    EXPECT_TRUE(refusal.is_error.value_or(false));
    ASSERT_EQ(refusal.content.size(), 1u);
    EXPECT_EQ(std::get<contract::TextContent>(refusal.content[0]).text,
              std::string("Background delivery is not available for target window class '") + row.target_class +
                  "' on this event kind (" + kind + "): " + row.cause +
                  ". Retry this action with delivery_mode:\"foreground\"; Zor Driver will activate the target for "
                  "the action and restore the previous foreground afterward.");
    ASSERT_TRUE(refusal.structured_content);
    const Json expected{{"target_class", row.target_class},
                        {"event_kind", kind},
                        {"cause", row.cause},
                        {"effect", row.effect},
                        {"code", row.code},
                        {"suggestion", "Retry this action with delivery_mode:\"foreground\"."},
                        {"escalation",
                         {{"recommended", "foreground"},
                          {"reason",
                           "background input could not be delivered by the coordinate actuator; retry this action "
                           "with delivery_mode:\"foreground\"."}}}};
    // Dumped, so the order of the keys counts too.
    EXPECT_EQ(refusal.structured_content->dump(), expected.dump());
  }
  // The failure's own kind of event: a move is named as one.
  const auto moved = background_click_error_result(*desktop_, id("target"), BackgroundEventKind::mouse_move,
                                                   BackgroundClickError("occluded"));
  EXPECT_EQ(moved.structured_content->at("event_kind"), "mouse_move");
}

TEST(BackgroundClickErrors, StrokeInterruptedShowsItsMessageAndNamesItselfInDebugForm) {
  const StrokeInterrupted stroke{"InjectSyntheticPointerInput(pen): \"x\""};
  EXPECT_EQ(stroke.text(), "InjectSyntheticPointerInput(pen): \"x\"");
  EXPECT_EQ(stroke.debug_text(), R"(StrokeInterrupted("InjectSyntheticPointerInput(pen): \"x\""))");
  EXPECT_EQ(BackgroundClickError(stroke).text(), stroke.text());
}

}  // namespace
}  // namespace zor::driver::platform_windows::input
