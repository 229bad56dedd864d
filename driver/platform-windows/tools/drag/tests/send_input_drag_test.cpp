#include "driver/platform-windows/input/send_input_drag.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/platform-windows/input/window_delivery.h"
#include "driver/platform-windows/tools/drag/tests/input_timeline.h"
#include "platform/messages.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::tools::drag {
namespace {

using namespace std::chrono_literals;
using input::send_input_drag;
using platform::InputRecord;
using platform::InputType;
using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::SimDesktop;
namespace mf = platform::mouse_flags;
namespace wm = platform::window_message;

// One primary screen of 1920 x 1080 at the origin. The target application
// (not topmost) sits behind another application, which holds the
// foreground; a topmost palette covers the target's top-left corner; an
// elevated window; a window that is no-activate already.
constexpr const char* kDragDesktop = R"({
  "desktop": {"foreground": "other", "cursor": [5, 5]},
  "monitors": [{"rect": [0, 0, 1920, 1080], "primary": true}],
  "processes": [
    {"pid": 100, "image": "C:\\Apps\\Target.exe", "threads": [200]},
    {"pid": 110, "image": "C:\\Apps\\Other.exe", "threads": [210]},
    {"pid": 120, "image": "C:\\Apps\\Admin.exe", "threads": [220], "integrity": "high"}
  ],
  "windows": [
    {"id": "palette", "hwnd": "0xC10", "class": "Palette", "pid": 100, "thread": 200, "ex_style": ["topmost"],
     "rect": [100, 100, 200, 200]},
    {"id": "other", "hwnd": "0xB10", "class": "Other", "title": "Other", "pid": 110, "thread": 210,
     "rect": [1000, 0, 1920, 1080]},
    {"id": "target", "hwnd": "0xA10", "class": "Target", "title": "Target", "pid": 100, "thread": 200,
     "rect": [100, 100, 900, 700],
     "style": ["caption", "thick_frame", "hscroll", "vscroll"],
     "children": [{"id": "child", "hwnd": "0xA20", "class": "Pane", "rect": [300, 300, 400, 400]}]},
    {"id": "quiet", "hwnd": "0xE10", "class": "Quiet", "pid": 110, "thread": 210, "ex_style": ["no_activate"],
     "rect": [0, 800, 600, 1000]},
    {"id": "admin", "hwnd": "0xD10", "class": "Admin", "pid": 120, "thread": 220, "rect": [0, 1040, 40, 1080]}
  ]
})";

constexpr std::uint32_t kMoveFlags = 0xC001;

class SendInputDragTest : public ::testing::Test {
 public:
  void load(const Json& desktop_patch = Json::object(), const Json& extra = Json::object()) {
    Json fixture = Json::parse(kDragDesktop);
    for (const auto& [key, value] : desktop_patch.items()) fixture["desktop"][key] = value;
    for (const auto& [key, value] : extra.items()) fixture[key] = value;
    auto loaded = SimDesktop::from_json(fixture, clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
    timeline_ = std::make_unique<TimelinePlatform>(*desktop_);
  }
  WindowId id(const char* name) const { return desktop_->window(name); }
  input::DragResult drag(const char* target, platform::Point from, platform::Point to, std::uint64_t duration,
                         std::uint64_t steps, bool foreground, std::vector<std::string> modifiers = {},
                         std::string_view button = "left") {
    return send_input_drag(*timeline_, target == nullptr ? WindowId{} : id(target), from.x, from.y, to.x, to.y,
                           duration, steps, button, modifiers, foreground);
  }
  void insert_at_most(std::uint32_t nth, std::uint32_t records) {
    desktop_->faults().add({Call::send_input, std::nullopt, nth, FaultAction::insert_at_most(records)});
  }
  platform::Point cursor() { return *desktop_->input().cursor_pos(); }
  std::int64_t ex_style(const char* name) {
    return *desktop_->windows().window_long(id(name), platform::WindowLong::ex_style);
  }
  std::vector<std::string> z_order() {
    std::vector<std::string> names;
    for (WindowId w = desktop_->windows().top_window(WindowId{}); w;
         w = desktop_->windows().z_order_sibling(w, platform::ZOrderStep::next)) {
      for (const char* name : {"palette", "other", "target", "quiet", "admin"}) {
        if (id(name) == w) names.emplace_back(name);
      }
    }
    return names;
  }
  std::vector<SentInput> sent() const { return timeline_->sent(); }
  // Whether any call carried a mouse record.
  bool mouse_sent() const {
    for (const SentInput& call : sent()) {
      for (const InputRecord& record : call.records) {
        if (record.type == InputType::mouse) return true;
      }
    }
    return false;
  }
  static InputRecord mouse(platform::Point at, std::uint32_t flags) {
    return InputRecord::mouse_input({input::normalise_virtual_desktop_coordinate(at.x, 0, 1920),
                                     input::normalise_virtual_desktop_coordinate(at.y, 0, 1080), 0, flags, 0, 0});
  }
  bool left_button_down() { return desktop_->input().async_key_state(0x01) < 0; }

 protected:
  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
  std::unique_ptr<TimelinePlatform> timeline_;
};

TEST(DragCoordinates, NormalisedOverTheVirtualScreen) {
  struct Case {
    std::int32_t value, origin, extent, want;
  };
  const Case cases[] = {
      {0, 0, 1920, 0},          {1919, 0, 1920, 65535},  {960, 0, 1920, 32784},  {-10, 0, 1920, 0},
      {5000, 0, 1920, 65535},   {-1280, -1280, 3200, 0}, {1919, -1280, 3200, 65535},
      {0, -1280, 3200, 26222},  {-2000, -1280, 3200, 0}, {0, 0, 1, 0},
      {1, 0, 1, 65535},         {1, 0, 2, 65535},        {1, 0, 3, 32767},       {2, 0, 3, 65535},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(input::normalise_virtual_desktop_coordinate(c.value, c.origin, c.extent), c.want)
        << c.value << " over " << c.origin << "+" << c.extent;
  }
}

TEST(DragCoordinates, PathPointsRoundHalfAwayFromZero) {
  using platform::Point;
  EXPECT_EQ(input::drag_path_point({0, 0}, {5, 0}, 1, 2), (Point{3, 0}));
  EXPECT_EQ(input::drag_path_point({0, 0}, {5, 0}, 2, 2), (Point{5, 0}));
  EXPECT_EQ(input::drag_path_point({0, 0}, {-5, 0}, 1, 2), (Point{-3, 0}));
  EXPECT_EQ(input::drag_path_point({0, 0}, {-5, 0}, 2, 2), (Point{-5, 0}));
  EXPECT_EQ(input::drag_path_point({10, 10}, {10, 10}, 1, 3), (Point{10, 10}));
  EXPECT_EQ(input::drag_path_point({0, 0}, {100, -100}, 1, 3), (Point{33, -33}));
  // The whole 32-bit span does not overflow; the sum saturates.
  EXPECT_EQ(input::drag_path_point({INT32_MIN, 0}, {INT32_MAX, 0}, 1, 1), (Point{INT32_MAX, 0}));
  EXPECT_EQ(input::drag_path_point({INT32_MAX, 0}, {INT32_MIN, 0}, 1, 2), (Point{-1, 0}));
}

TEST_F(SendInputDragTest, FlagWordsByButton) {
  struct Case {
    std::string_view button;
    std::uint32_t down, up;
  };
  const Case cases[] = {{"left", 0xC002, 0xC004}, {"right", 0xC008, 0xC010}, {"middle", 0xC020, 0xC040},
                        {"Right", 0xC002, 0xC004}, {"", 0xC002, 0xC004}};
  for (const Case& c : cases) {
    load();
    ASSERT_TRUE(drag("target", {400, 300}, {500, 350}, 0, 1, false, {}, c.button));
    const auto calls = sent();
    ASSERT_EQ(calls.size(), 3u) << c.button;
    EXPECT_EQ(calls[0].records, (std::vector<InputRecord>{mouse({400, 300}, kMoveFlags), mouse({400, 300}, c.down)}));
    EXPECT_EQ(calls[1].records, (std::vector<InputRecord>{mouse({500, 350}, kMoveFlags)}));
    // The release carries the end point and no move flag.
    EXPECT_EQ(calls[2].records, (std::vector<InputRecord>{mouse({500, 350}, c.up)}));
  }
}

TEST_F(SendInputDragTest, MovesAndPacing) {
  struct Case {
    std::uint64_t steps, duration;
    std::size_t moves;
    std::int64_t pause;
  };
  const Case cases[] = {{0, 500, 1, 0}, {1, 500, 1, 0}, {20, 500, 20, 25}, {3, 100, 3, 33}, {2, 0, 2, 0}};
  for (const Case& c : cases) {
    load();
    ASSERT_TRUE(drag("target", {400, 300}, {600, 500}, c.duration, c.steps, false)) << c.steps;
    const auto calls = sent();
    ASSERT_EQ(calls.size(), c.moves + 2) << c.steps;
    // No pause between the prelude and the first move; each move is one
    // record, followed by the pause (the last one too, before the release).
    EXPECT_EQ(calls[1].at, calls[0].at);
    for (std::size_t i = 1; i <= c.moves; ++i) {
      ASSERT_EQ(calls[i].records.size(), 1u);
      EXPECT_EQ(calls[i].records[0].mouse.flags, kMoveFlags);
      EXPECT_EQ((calls[i + 1].at - calls[i].at).count(), c.pause) << c.steps << " move " << i;
    }
    EXPECT_EQ(calls[c.moves].records[0], mouse({600, 500}, kMoveFlags));
  }
  // 0 -> 5 in two steps: 3, then 5.
  load();
  ASSERT_TRUE(drag("target", {400, 300}, {405, 295}, 0, 2, false));
  auto calls = sent();
  EXPECT_EQ(calls[1].records[0], mouse({403, 297}, kMoveFlags));
  EXPECT_EQ(calls[2].records[0], mouse({405, 295}, kMoveFlags));
  // Start equal to end: the moves all go to the point.
  load();
  ASSERT_TRUE(drag("target", {400, 300}, {400, 300}, 30, 3, false));
  calls = sent();
  ASSERT_EQ(calls.size(), 5u);
  for (std::size_t i = 1; i <= 3; ++i) EXPECT_EQ(calls[i].records[0], mouse({400, 300}, kMoveFlags));
}

TEST_F(SendInputDragTest, ModifiersHeldFromPressToRelease) {
  load();
  const Clock::Steady start = clock_.now();
  ASSERT_TRUE(drag("target", {400, 300}, {600, 500}, 0, 1, false, {"ctrl", "nonsense", "shift"}));
  const auto calls = sent();
  ASSERT_EQ(calls.size(), 5u);
  // Two key downs in order (the unknown name dropped), 5 ms, the gesture,
  // 40 ms after the release, the key ups in reverse order.
  ASSERT_EQ(calls[0].records.size(), 2u);
  EXPECT_EQ(calls[0].records[0].keyboard.scan, 0x1D);  // ctrl, by scan code
  EXPECT_EQ(calls[0].records[1].keyboard.scan, 0x2A);  // shift
  EXPECT_EQ((calls[1].at - calls[0].at).count(), 5);
  EXPECT_EQ((calls[4].at - calls[3].at).count(), 40);
  ASSERT_EQ(calls[4].records.size(), 2u);
  EXPECT_EQ(calls[4].records[0].keyboard.scan, 0x2A);
  EXPECT_EQ(calls[4].records[1].keyboard.scan, 0x1D);
  EXPECT_NE(calls[4].records[0].keyboard.flags & platform::keyboard_flags::key_up, 0u);
  EXPECT_EQ(clock_.now() - start, 45ms);

  // Only unknown names: no key records and no 5 ms pause.
  load();
  ASSERT_TRUE(drag("target", {400, 300}, {600, 500}, 0, 1, false, {"hyper"}));
  ASSERT_EQ(sent().size(), 3u);
  EXPECT_EQ(sent()[0].records.size(), 2u);
  EXPECT_EQ(sent()[0].at, 0ms);
}

TEST_F(SendInputDragTest, BackgroundModePutsTheDesktopBack) {
  load();
  ASSERT_EQ(z_order().front(), "palette");
  ASSERT_TRUE(drag("target", {400, 300}, {600, 500}, 100, 4, false));
  // Never activated; lifted topmost for the gesture and put back under the
  // earlier foreground window; the no-activate mark it added is gone.
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));
  EXPECT_EQ(ex_style("target") & platform::window_ex_style::topmost, 0);
  EXPECT_EQ(ex_style("target") & platform::window_ex_style::no_activate, 0);
  const auto order = z_order();
  EXPECT_EQ(order[0], "palette");
  EXPECT_EQ(order[1], "other");
  EXPECT_EQ(order[2], "target");
  EXPECT_EQ(cursor(), (platform::Point{5, 5}));

  // A topmost target stays topmost; a mark the window had stays.
  load();
  ASSERT_TRUE(drag("palette", {150, 150}, {160, 160}, 0, 1, false));
  EXPECT_NE(ex_style("palette") & platform::window_ex_style::topmost, 0);
  load();
  ASSERT_TRUE(drag("quiet", {10, 810}, {20, 820}, 0, 1, false));
  EXPECT_NE(ex_style("quiet") & platform::window_ex_style::no_activate, 0);
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));

  // The earlier foreground window is not put above the target when it is
  // the target.
  load({{"foreground", "target"}});
  ASSERT_TRUE(drag("target", {400, 300}, {600, 500}, 0, 1, false));
  EXPECT_EQ(desktop_->windows().foreground_window(), id("target"));
}

TEST_F(SendInputDragTest, ForegroundModeKeepsTheTargetActiveAndPutsTheCursorBack) {
  load();
  ASSERT_TRUE(drag("target", {400, 300}, {600, 500}, 0, 2, true));
  EXPECT_EQ(desktop_->windows().foreground_window(), id("target"));
  EXPECT_EQ(cursor(), (platform::Point{5, 5}));
  EXPECT_FALSE(left_button_down());
}

TEST_F(SendInputDragTest, EndToEndTheWindowSeesOnePressTheMovesAndOneRelease) {
  load();
  ASSERT_TRUE(drag("target", {400, 300}, {700, 600}, 30, 3, false));
  std::vector<platform::Message> mouse_messages;
  for (const platform::Message& m : desktop_->received(id("target"))) {
    if (m.message >= wm::mouse_first && m.message <= wm::mouse_last) mouse_messages.push_back(m);
  }
  // Client coordinates: the window's rectangle starts at (100, 100).
  const auto at = [](std::int32_t x, std::int32_t y) { return static_cast<std::int64_t>((y << 16) | x); };
  const std::vector<platform::Message> want{
      {id("target"), wm::mouse_move, 0, at(300, 200)},         {id("target"), wm::left_button_down, 1, at(300, 200)},
      {id("target"), wm::mouse_move, 1, at(400, 300)},         {id("target"), wm::mouse_move, 1, at(500, 400)},
      {id("target"), wm::mouse_move, 1, at(600, 500)},         {id("target"), wm::left_button_up, 0, at(600, 500)}};
  EXPECT_EQ(mouse_messages, want);
  // The input log holds exactly the records sent.
  std::vector<InputRecord> records;
  for (const SentInput& call : sent()) records.insert(records.end(), call.records.begin(), call.records.end());
  EXPECT_EQ(desktop_->input_log(), records);
}

TEST_F(SendInputDragTest, RefusalsBeforeAnythingIsSent) {
  load();
  EXPECT_EQ(drag(nullptr, {1, 1}, {2, 2}, 0, 1, false).error(), "invalid target hwnd");
  EXPECT_TRUE(drag("admin", {10, 1050}, {20, 1060}, 0, 1, false).error().starts_with("UIPI: target hwnd 0xd10"));
  EXPECT_TRUE(sent().empty());

  load({{"foreground_lock", "refuse"}});
  EXPECT_EQ(drag("target", {400, 300}, {600, 500}, 0, 1, true).error(),
            "foreground_unavailable: Windows did not activate exact target HWND 0xa10 (actual foreground HWND "
            "0xb10); no mouse input was sent");
  EXPECT_FALSE(mouse_sent());

  // The palette stays over the start point: about 150 ms of 15 ms polls.
  load();
  const Clock::Steady start = clock_.now();
  EXPECT_EQ(drag("target", {150, 150}, {600, 500}, 0, 1, true, {"ctrl"}).error(),
            "foreground_unavailable: the drag start (150,150) is covered by HWND 0xc10, not target HWND 0xa10; no "
            "mouse input was sent");
  const auto waited = clock_.now() - start;
  EXPECT_GE(waited, 150ms);
  EXPECT_LT(waited, 200ms);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(desktop_->windows().foreground_window(), id("target"));
}

TEST_F(SendInputDragTest, FailuresSendWhatTheyMustAndUndoTheRest) {
  // Key presses short: 1 of 2 went in; the key ups are sent, once when
  // they all go in, twice when the first call is short.
  for (const bool ups_short : {false, true}) {
    load();
    insert_at_most(1, 1);
    if (ups_short) insert_at_most(2, 1);
    EXPECT_EQ(drag("target", {400, 300}, {600, 500}, 0, 1, false, {"ctrl", "shift"}).error(),
              "SendInput inserted 1/2 modifier key presses; no mouse input was sent");
    const auto calls = sent();
    ASSERT_EQ(calls.size(), ups_short ? 3u : 2u);
    EXPECT_EQ(calls[1].records.size(), 2u);
    EXPECT_NE(calls[1].records[0].keyboard.flags & platform::keyboard_flags::key_up, 0u);
    EXPECT_FALSE(mouse_sent());
    EXPECT_EQ(cursor(), (platform::Point{5, 5}));
    EXPECT_EQ(ex_style("target") & platform::window_ex_style::no_activate, 0);
    EXPECT_EQ(ex_style("target") & platform::window_ex_style::topmost, 0);
  }

  // The prelude short: key ups, no release.
  load();
  insert_at_most(2, 1);
  EXPECT_EQ(drag("target", {400, 300}, {600, 500}, 0, 1, false, {"ctrl"}).error(),
            "SendInput drag-prelude inserted 1/2 events");
  auto calls = sent();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].records[0].type, InputType::keyboard);
  EXPECT_EQ(cursor(), (platform::Point{5, 5}));
  EXPECT_EQ(ex_style("target") & platform::window_ex_style::no_activate, 0);

  // The 4th of 20 moves short: moves 5 to 20 are not sent; the release and
  // the key ups are; the cursor comes back.
  load();
  insert_at_most(6, 0);  // keys, prelude, moves 1-3, then move 4
  EXPECT_EQ(drag("target", {400, 300}, {600, 500}, 200, 20, false, {"ctrl"}).error(),
            "SendInput inserted fewer drag moves than expected; the button was released.");
  calls = sent();
  ASSERT_EQ(calls.size(), 8u);
  EXPECT_EQ(calls[6].records, (std::vector<InputRecord>{mouse({600, 500}, 0xC004)}));
  EXPECT_EQ(calls[7].records[0].type, InputType::keyboard);
  EXPECT_EQ(cursor(), (platform::Point{5, 5}));
  EXPECT_FALSE(left_button_down());

  // The release refused twice: the cursor stays at the last point and the
  // button is still down.
  load();
  insert_at_most(5, 0);
  insert_at_most(6, 0);
  EXPECT_EQ(drag("target", {400, 300}, {610, 510}, 0, 3, false).error(),
            "SendInput did not insert the drag's button release after a retry; the button may still be held at "
            "screen (610,510), so the cursor was left there.");
  EXPECT_EQ(cursor(), (platform::Point{610, 510}));
  EXPECT_TRUE(left_button_down());
  EXPECT_EQ(ex_style("target") & platform::window_ex_style::no_activate, 0);

  // The last point tried is named when a move was short too.
  load();
  insert_at_most(3, 0);
  insert_at_most(4, 0);
  insert_at_most(5, 0);
  EXPECT_EQ(drag("target", {400, 300}, {700, 600}, 0, 3, false).error(),
            "SendInput did not insert the drag's button release after a retry; the button may still be held at "
            "screen (600,500), so the cursor was left there.");

  // The key releases refused twice.
  load();
  insert_at_most(5, 0);
  insert_at_most(6, 0);
  EXPECT_EQ(drag("target", {400, 300}, {600, 500}, 0, 1, false, {"ctrl"}).error(),
            "SendInput did not insert the drag's modifier key releases after a retry; modifier keys may still be "
            "held.");
  EXPECT_EQ(sent().size(), 6u);
  EXPECT_EQ(cursor(), (platform::Point{5, 5}));
  EXPECT_FALSE(left_button_down());
}

TEST_F(SendInputDragTest, DesktopTaskRunsTheBackgroundGesture) {
  load();
  const input::DesktopDragTask task{id("target"), 400, 300, 600, 500, 0, 1, "right", {"shift"}};
  ASSERT_TRUE(input::desktop_drag_task(*timeline_, task));
  const auto calls = sent();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[1].records[1], mouse({400, 300}, 0xC008));
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));
  EXPECT_EQ(input::desktop_drag_task(*timeline_, input::DesktopDragTask{}).error(), "invalid target hwnd");
}

TEST_F(SendInputDragTest, StartFrameArea) {
  load();
  struct Case {
    const char* window;
    platform::Point at;
    std::optional<std::string_view> want;
  };
  const Case cases[] = {
      {"target", {500, 120}, "caption / title bar"}, {"target", {880, 680}, "size box"},
      {"target", {104, 400}, "resize border"},       {"target", {895, 400}, "resize border"},
      {"target", {500, 104}, "resize border"},       {"target", {104, 104}, "resize border"},
      {"target", {895, 104}, "resize border"},       {"target", {500, 695}, "resize border"},
      {"target", {104, 695}, "resize border"},       {"target", {895, 695}, "resize border"},
      {"target", {500, 400}, std::nullopt},          {"child", {500, 120}, "caption / title bar"},
      {"other", {1500, 10}, std::nullopt},           {nullptr, {500, 120}, std::nullopt},
  };
  for (const Case& c : cases) {
    const WindowId window = c.window == nullptr ? WindowId{} : id(c.window);
    EXPECT_EQ(input::drag_start_frame_area(*desktop_, window, c.at.x, c.at.y), c.want)
        << (c.window ? c.window : "null") << " " << c.at.x << "," << c.at.y;
  }
  // A hung window answers nothing, after the 200 ms limit of the desktop's
  // clock.
  load(Json::object(), {{"threads", {{{"thread", 200}, {"pump", "hung"}}}}});
  const Clock::Steady start = clock_.now();
  EXPECT_EQ(input::drag_start_frame_area(*desktop_, id("target"), 500, 120), std::nullopt);
  EXPECT_EQ(clock_.now() - start, 200ms);
}

TEST(DragHitTest, LParamPacksTheLow16BitsOfEach) {
  EXPECT_EQ(input::hit_test_lparam(500, 120), (120 << 16) | 500);
  EXPECT_EQ(input::hit_test_lparam(-1, -2), static_cast<std::int32_t>(0xFFFEFFFFu));
  EXPECT_EQ(input::hit_test_lparam(-1200, 5), (5 << 16) | (-1200 & 0xFFFF));
  EXPECT_EQ(input::hit_test_lparam(70000, 0), 70000 & 0xFFFF);
}

TEST(DragHitTest, NegativeScreenPointsReachTheWindow) {
  ManualClock clock;
  auto desktop = SimDesktop::from_json(Json::parse(R"({
    "monitors": [{"rect": [-1280, -200, 0, 824]}, {"rect": [0, 0, 1920, 1080], "primary": true}],
    "processes": [{"pid": 100, "image": "C:\\Apps\\Left.exe", "threads": [200]}],
    "windows": [{"id": "left", "hwnd": "0xA10", "class": "Left", "pid": 100, "thread": 200,
                 "rect": [-1200, -150, -400, 400], "style": ["caption"]}]})"),
                                       clock);
  ASSERT_TRUE(desktop) << desktop.error();
  EXPECT_EQ(input::drag_start_frame_area(**desktop, (*desktop)->window("left"), -800, -140), "caption / title bar");
  EXPECT_EQ(input::drag_start_frame_area(**desktop, (*desktop)->window("left"), -800, 100), std::nullopt);
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::drag
