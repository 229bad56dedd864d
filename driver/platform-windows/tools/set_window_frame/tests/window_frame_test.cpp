#include "driver/platform-windows/tools/set_window_frame/window_frame.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::tools::set_window_frame {
namespace {

using namespace std::chrono_literals;
using platform::Rect;
using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::FaultTarget;
using platform::sim::RuleId;
using platform::sim::SimDesktop;

TEST(WindowFrameDetail, WritesFramesOptionalValuesAndEscapedText) {
  WindowFrameOutcome outcome;
  outcome.requested_visible = {100, 40, 800, 600};
  outcome.requested_outer = {93, 40, 814, 607};
  outcome.observed_visible = Frame{100, 40, 800, 600};
  EXPECT_EQ(window_frame_detail(outcome),
            "requested_visible=(100, 40, 800, 600) requested_outer=(93, 40, 814, 607) "
            "observed_visible=Some((100, 40, 800, 600)) mutation_error=None");
  outcome.observed_visible.reset();
  outcome.requested_visible = {-5, 0, 1, 2147483647};
  outcome.mutation_error = "say \"no\" to C:\\x\nthen\tend\r";
  EXPECT_EQ(window_frame_detail(outcome),
            "requested_visible=(-5, 0, 1, 2147483647) requested_outer=(93, 40, 814, 607) observed_visible=None "
            "mutation_error=Some(\"say \\\"no\\\" to C:\\\\x\\nthen\\tend\\r\")");
}

TEST(OuterFrameForVisible, AddsTheMarginBackInSixtyFourBits) {
  struct Case {
    const char* label;
    Frame requested, outer, visible;
    std::optional<Frame> expected;
    const char* error;
  };
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  const std::vector<Case> cases{
      {"seven-pixel borders", {100, 40, 800, 600}, {1240, 120, 340, 540}, {1247, 120, 326, 533},
       Frame{93, 40, 814, 607}, nullptr},
      {"no margin", {5, 6, 7, 8}, {0, 0, 10, 10}, {0, 0, 10, 10}, Frame{5, 6, 7, 8}, nullptr},
      {"a visible frame wider than the window", {0, 0, 10, 10}, {0, 0, 10, 10}, {0, 0, 20, 10}, std::nullopt,
       "visible-frame adjustment produced a non-positive outer size"},
      {"past the left edge of the range", {kMin, 0, 10, 10}, {0, 0, 14, 10}, {7, 0, 7, 10},
       std::nullopt, "visible-frame adjustment exceeded Windows coordinate range"},
      {"wider than the range", {0, 0, kMax, 10}, {0, 0, 14, 10}, {7, 0, 0, 10}, std::nullopt,
       "visible-frame adjustment exceeded Windows coordinate range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto outer = outer_frame_for_visible(c.requested, c.outer, c.visible);
    if (c.expected) {
      ASSERT_TRUE(outer) << outer.error();
      EXPECT_EQ(*outer, *c.expected);
    } else {
      ASSERT_FALSE(outer);
      EXPECT_EQ(outer.error(), c.error);
    }
  }
}

// The demo's calculator frame (7 px invisible borders left, right and
// bottom) in front, another process's window, a minimised and a maximised
// window, one with a minimum size, one whose moves show at the third read,
// and one whose frame bounds cannot be read.
constexpr const char* kFrameDesktop = R"({
  "desktop": {"foreground": "calc"},
  "processes": [{"pid": 3320, "image": "C:\\frame.exe"}, {"pid": 200, "image": "C:\\other.exe"}],
  "windows": [
    {"id": "calc", "hwnd": "0x100", "class": "ApplicationFrameWindow", "title": "Calculator", "pid": 3320,
     "rect": [1240, 120, 1580, 660], "frame": [1247, 120, 1573, 653]},
    {"id": "other", "hwnd": "0x200", "class": "O", "title": "Other", "pid": 200, "rect": [0, 0, 300, 300]},
    {"id": "mini", "hwnd": "0x300", "class": "M", "title": "Mini", "pid": 3320, "minimized": true,
     "rect": [10, 10, 300, 300]},
    {"id": "big", "hwnd": "0x400", "class": "B", "title": "Big", "pid": 3320, "maximized": true,
     "rect": [0, 0, 1920, 1040]},
    {"id": "stiff", "hwnd": "0x500", "class": "S", "title": "Stiff", "pid": 3320, "rect": [0, 0, 400, 300],
     "min_size": [400, 300]},
    {"id": "late", "hwnd": "0x600", "class": "L", "title": "Late", "pid": 3320, "rect": [0, 0, 100, 100],
     "settle_reads": 3},
    {"id": "raw", "hwnd": "0x700", "class": "R", "title": "Raw", "pid": 3320, "rect": [0, 0, 100, 100],
     "frame_error": "0x80263001"}
  ]})";

class WindowFrameJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = SimDesktop::from_text(kFrameDesktop, clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
  }
  WindowId id(const char* name) const { return desktop_->window(name); }
  platform::Windows& windows() { return desktop_->windows(); }
  RuleId count(Call call) {
    return desktop_->faults().add(FaultRule{call, std::nullopt, std::nullopt, FaultAction::delay({})});
  }
  std::expected<WindowFrameOutcome, std::string> apply(const char* window, std::uint32_t pid, double x, double y,
                                                       double width, double height) {
    return apply_window_frame(*desktop_, id(window), pid, x, y, width, height);
  }

  // What a refused job must leave as it was.
  struct Picture {
    std::vector<WindowId> order;
    WindowId foreground;
    std::vector<Rect> rects;
    std::vector<bool> states;
    friend bool operator==(const Picture&, const Picture&) = default;
  };
  Picture picture() {
    Picture p;
    for (WindowId w = windows().top_window({}); w; w = windows().z_order_sibling(w, platform::ZOrderStep::next)) {
      p.order.push_back(w);
      p.rects.push_back(windows().window_rect(w).value_or(Rect{}));
      p.states.push_back(windows().is_minimized(w));
      p.states.push_back(windows().is_zoomed(w));
    }
    p.foreground = windows().foreground_window();
    return p;
  }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
};

TEST_F(WindowFrameJobTest, RefusesValuesAndWindowsItCannotSetAndLeavesTheWindowAsItWas) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  constexpr const char* kFinite = "x/y must be finite and width/height must be finite positive numbers";
  struct Case {
    const char* label;
    const char* window;
    std::uint32_t pid;
    double x, y, width, height;
    std::string error;
  };
  const std::vector<Case> cases{
      {"zero width", "calc", 3320, 0, 0, 0, 10, kFinite},
      {"negative height", "calc", 3320, 0, 0, 10, -1, kFinite},
      {"not a number", "calc", 3320, 0, nan, 10, 10, kFinite},
      {"infinite", "calc", 3320, 0, 0, 10, inf, kFinite},
      {"a width that rounds to zero", "calc", 3320, 0, 0, 0.4, 10,
       "width/height must round to positive Windows window sizes"},
      {"x rounds past the range", "calc", 3320, 2147483647.5, 0, 10, 10,
       "x is out of range for a Windows window coordinate"},
      {"x rounds below the range", "calc", 3320, -2147483648.5, 0, 10, 10,
       "x is out of range for a Windows window coordinate"},
      {"the first failing value is named", "calc", 3320, 0, 0, 1e10, 1e10,
       "width is out of range for a Windows window coordinate"},
      {"y before width", "calc", 3320, 0, 3e9, 1e10, 10, "y is out of range for a Windows window coordinate"},
      {"window 0", nullptr, 3320, 0, 0, 10, 10, "window_id 0 is closed, stale, or invalid"},
      {"another process's window", "other", 3320, 0, 0, 10, 10, "window_id 512 belongs to pid 200, not pid 3320"},
      {"minimised", "mini", 3320, 0, 0, 10, 10,
       "window_id 768 is minimized; restore it with bring_to_front before setting its frame"},
      {"maximised", "big", 3320, 0, 0, 10, 10, "window_id 1024 is maximized; restore it before setting its frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Picture before = picture();
    const auto moves = count(Call::set_window_pos);
    const WindowId window = c.window != nullptr ? id(c.window) : WindowId{0};
    const auto outcome = apply_window_frame(*desktop_, window, c.pid, c.x, c.y, c.width, c.height);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.error);
    EXPECT_EQ(desktop_->faults().hits(moves), 0u);
    EXPECT_TRUE(picture() == before);
  }

  // A closed window, by its id.
  const WindowId gone = id("other");
  ASSERT_TRUE(desktop_->destroy_window(gone));
  const auto closed = apply_window_frame(*desktop_, gone, 200, 0, 0, 10, 10);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "window_id 512 is closed, stale, or invalid");

  // 2147483647.4 rounds into the range and reaches the window.
  const auto edge = apply("raw", 3320, 2147483647.4, 0, 1, 1);
  ASSERT_TRUE(edge) << edge.error();
  EXPECT_EQ(edge->requested_visible, (Frame{2147483647, 0, 1, 1}));
}

TEST_F(WindowFrameJobTest, TheVisibleFrameIsSetAndReadBackWithoutWaiting) {
  const Picture before = picture();
  const auto sleeps = count(Call::sleep);
  const auto outcome = apply("calc", 3320, 100, 40, 800, 600);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->requested_outer, (Frame{93, 40, 814, 607}));
  EXPECT_EQ(outcome->observed_visible, (Frame{100, 40, 800, 600}));
  EXPECT_TRUE(outcome->changed);
  EXPECT_FALSE(outcome->mutation_error);
  EXPECT_EQ(*windows().window_rect(id("calc")), (Rect{93, 40, 907, 647}));
  EXPECT_EQ(desktop_->faults().hits(sleeps), 0u);
  // Neither its place in the z-order nor the foreground moved.
  const Picture after = picture();
  EXPECT_EQ(after.order, before.order);
  EXPECT_EQ(after.foreground, before.foreground);

  // Again: the window already has the frame.
  const auto again = apply("calc", 3320, 100, 40, 800, 600);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->observed_visible, (Frame{100, 40, 800, 600}));
  EXPECT_FALSE(again->changed);
}

TEST_F(WindowFrameJobTest, AFrameThatDoesNotSettleIsReadSixTimes) {
  struct Case {
    const char* label;
    double x, width;
    std::optional<Frame> observed;
    bool changed;
  };
  const std::vector<Case> cases{
      // The minimum size holds; the window moved.
      {"moved but kept its minimum size", 50, 100, Frame{50, 0, 400, 300}, true},
      // Nothing changed at all.
      {"held where it was", 0, 100, Frame{0, 0, 400, 300}, false},
      {"one pixel narrower than allowed", 0, 399, Frame{0, 0, 400, 300}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    const auto reads = count(Call::window_rect);
    const auto sleeps = count(Call::sleep);
    const auto start = clock_.now();
    const auto outcome = apply("stiff", 3320, c.x, 0, c.width, 300);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->observed_visible, c.observed);
    EXPECT_EQ(outcome->changed, c.changed);
    EXPECT_EQ(desktop_->faults().hits(reads), 7u);  // one before, six after
    EXPECT_EQ(desktop_->faults().hits(sleeps), 6u);
    EXPECT_EQ(clock_.now() - start, 240ms);
  }
}

TEST_F(WindowFrameJobTest, AMoveThatShowsLateIsConfirmedOnceItShows) {
  const auto sleeps = count(Call::sleep);
  const auto outcome = apply("late", 3320, 10, 20, 30, 40);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->observed_visible, (Frame{10, 20, 30, 40}));
  EXPECT_EQ(desktop_->faults().hits(sleeps), 2u);
}

TEST_F(WindowFrameJobTest, WithoutFrameBoundsTheRequestIsTheWindowRectangle) {
  const auto outcome = apply("raw", 3320, 10, 20, 30, 40);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->requested_outer, (Frame{10, 20, 30, 40}));
  EXPECT_EQ(outcome->observed_visible, (Frame{10, 20, 30, 40}));
  EXPECT_EQ(*windows().window_rect(id("raw")), (Rect{10, 20, 40, 60}));
}

TEST_F(WindowFrameJobTest, FailedReadsAndAFailedMoveShapeTheOutcomeOnly) {
  // The window is gone right after the move: every read-back fails.
  for (std::uint32_t nth = 2; nth <= 7; ++nth) {
    desktop_->faults().add(FaultRule{Call::window_rect, FaultTarget::window(id("calc")), nth,
                                     FaultAction::fail(platform::os_error::invalid_window_handle)});
  }
  const auto unread = apply("calc", 3320, 100, 40, 800, 600);
  ASSERT_TRUE(unread) << unread.error();
  EXPECT_FALSE(unread->observed_visible);
  EXPECT_FALSE(unread->changed);

  // The first reading fails: the job ends before the move.
  SetUp();
  const auto moves = count(Call::set_window_pos);
  desktop_->faults().add(FaultRule{Call::window_rect, FaultTarget::window(id("calc")), 1u,
                                   FaultAction::fail(platform::os_error::access_denied)});
  const auto unreadable = apply("calc", 3320, 100, 40, 800, 600);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "could not read the current window frame: Access is denied. (0x80070005)");
  EXPECT_EQ(desktop_->faults().hits(moves), 0u);

  // The move fails on a window that already has the frame.
  SetUp();
  desktop_->faults().add(FaultRule{Call::set_window_pos, std::nullopt, std::nullopt,
                                   FaultAction::fail(platform::os_error::access_denied)});
  const auto kept = apply("calc", 3320, 1247, 120, 326, 533);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->observed_visible, (Frame{1247, 120, 326, 533}));
  EXPECT_EQ(kept->mutation_error, "SetWindowPos failed: Access is denied. (0x80070005)");
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::set_window_frame
