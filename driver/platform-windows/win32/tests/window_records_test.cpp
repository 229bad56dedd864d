#include "driver/platform-windows/win32/window_records.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::win32 {
namespace {

using namespace std::chrono_literals;
using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultTarget;
using platform::sim::SimDesktop;

// One window per case, in z-order.
constexpr const char* kDesktop = R"({
  "processes": [{"pid": 100, "image": "C:\\app.exe"}, {"pid": 200, "image": "C:\\tools.exe"}],
  "windows": [
    {"id": "plain", "class": "A", "title": "Plain", "pid": 100, "rect": [10, 20, 110, 70], "frame": [12, 20, 108, 68]},
    {"id": "hidden", "class": "A", "title": "Hidden", "pid": 100, "visible": false},
    {"id": "untitled", "class": "A", "title": "", "pid": 100},
    {"id": "spaces", "class": "A", "title": "   ", "pid": 100},
    {"id": "wide-space", "class": "A", "title": "\t\u3000\u00a0", "pid": 100},
    {"id": "nul", "class": "A", "title": "Before\u0000After", "pid": 100},
    {"id": "nul-first", "class": "A", "title": "\u0000After", "pid": 100},
    {"id": "surrogate", "class": "A", "title_units": [79, 107, 55357], "pid": 100},
    {"id": "minimized", "class": "A", "title": "Minimised", "pid": 100, "minimized": true, "rect": [0, 0, 800, 600]},
    {"id": "no-pid", "class": "A", "title": "No pid", "pid": 100, "rect": [1, 1, 2, 2]},
    {"id": "uncomposed", "class": "A", "title": "Uncomposed", "pid": 200, "rect": [5, 6, 105, 56],
     "frame_error": "0x80263001"},
    {"id": "no-bounds", "class": "A", "title": "No bounds", "pid": 200, "rect": [5, 6, 105, 56]},
    {"id": "tool", "class": "tooltips_class32", "title": "Tip", "pid": 200, "ex_style": ["tool_window"],
     "rect": [0, 0, 40, 20]},
    {"id": "overlay", "class": "Overlay", "title": "Overlay", "pid": 200,
     "ex_style": ["tool_window", "layered", "no_activate", "topmost"], "rect": [0, 0, 1920, 1080]},
    {"id": "hidden-overlay", "class": "Overlay", "title": "Hidden overlay", "pid": 200, "visible": false,
     "ex_style": ["tool_window", "layered", "no_activate"]},
    {"id": "wrapping", "class": "A", "title": "Wrapping", "pid": 200, "rect": [-2147483648, 0, 2147483647, 10]}
  ],
  "faults": [
    {"call": "thread_process", "window": "no-pid", "fail": 1400},
    {"call": "frame_bounds", "window": "no-bounds", "fail": "0x80004005"},
    {"call": "window_rect", "window": "no-bounds", "fail": 1400}
  ]})";

class Win32WindowRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = SimDesktop::from_text(kDesktop);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
  }
  WindowId id(const char* name) const { return desktop_->window(name); }
  Win32WindowRecord record(const char* name, std::string title, std::uint32_t pid, WindowBounds bounds,
                           bool minimized = false) const {
    return {std::move(title), id(name), pid, bounds, !minimized, minimized};
  }

  std::unique_ptr<SimDesktop> desktop_;
};

TEST_F(Win32WindowRecordsTest, ListsVisibleTitledWindowsInOrder) {
  const std::vector<Win32WindowRecord> expected{
      record("plain", "Plain", 100, {12, 20, 96, 48}),
      record("nul", "Before", 100, {0, 0, 0, 0}),
      record("surrogate", "Ok\xef\xbf\xbd", 100, {0, 0, 0, 0}),
      // Parked where the desktop parks minimised windows, as both calls report it.
      record("minimized", "Minimised", 100, {-32000, -32000, 160, 28}, true),
      // The pid could not be read: listed with 0.
      record("no-pid", "No pid", 0, {1, 1, 1, 1}),
      // The compositor has no frame: the window rectangle.
      record("uncomposed", "Uncomposed", 200, {5, 6, 100, 50}),
      // Neither answers: all zeros.
      record("no-bounds", "No bounds", 200, {0, 0, 0, 0}),
      // Tool windows and layered no-activate overlays are windows like any other here.
      record("tool", "Tip", 200, {0, 0, 40, 20}),
      record("overlay", "Overlay", 200, {0, 0, 1920, 1080}),
      // Width wraps as a 32-bit value.
      record("wrapping", "Wrapping", 200, {-2147483647 - 1, 0, -1, 10}),
  };
  EXPECT_EQ(enum_top_level_window_records(*desktop_), expected);
}

// A process's own records, in the same order, its minimised window
// included; a pid without windows has none.
TEST_F(Win32WindowRecordsTest, AProcesssTopLevelWindowsAreItsRecords) {
  const std::vector<Win32WindowRecord> expected{
      record("plain", "Plain", 100, {12, 20, 96, 48}),
      record("nul", "Before", 100, {0, 0, 0, 0}),
      record("surrogate", "Ok\xef\xbf\xbd", 100, {0, 0, 0, 0}),
      record("minimized", "Minimised", 100, {-32000, -32000, 160, 28}, true),
  };
  EXPECT_EQ(process_top_level_windows(*desktop_, 100), expected);
  EXPECT_TRUE(process_top_level_windows(*desktop_, 4321).empty());
}

TEST_F(Win32WindowRecordsTest, IdentityOfOneWindow) {
  struct Case {
    const char* window;
    std::optional<std::string> title;
  };
  const Case cases[] = {
      {"plain", "Plain"},     {"hidden", std::nullopt},     {"untitled", std::nullopt},
      {"spaces", std::nullopt}, {"wide-space", std::nullopt}, {"nul-first", std::nullopt},
      {"nul", "Before"},      {"no-pid", std::nullopt},      {"overlay", "Overlay"},
      {"hidden-overlay", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto identity = read_window_identity(*desktop_, id(c.window));
    ASSERT_EQ(identity.has_value(), c.title.has_value()) << c.window;
    if (identity) {
      EXPECT_EQ(identity->title, *c.title);
      EXPECT_EQ(identity->hwnd, id(c.window));
    }
  }
  EXPECT_EQ(read_window_identity(*desktop_, id("minimized")),
            record("minimized", "Minimised", 100, {-32000, -32000, 160, 28}, true));
  EXPECT_FALSE(read_window_identity(*desktop_, WindowId{}));
  EXPECT_FALSE(read_window_identity(*desktop_, WindowId{0xDEAD}));

  // A pid that reads as 0 without a failure is refused as well.
  desktop_->faults().add({Call::thread_process, FaultTarget::window(id("plain")), std::nullopt,
                          FaultAction::null_result()});
  EXPECT_FALSE(read_window_identity(*desktop_, id("plain")));
  // ...while the enumeration keeps such a window, with pid 0.
  EXPECT_EQ(enum_top_level_window_records(*desktop_).front(), record("plain", "Plain", 0, {12, 20, 96, 48}));
}

TEST_F(Win32WindowRecordsTest, AWindowDestroyedBetweenTwoCallsIsLeftOut) {
  // The enumeration has seen `plain` visible and is about to read its text
  // when the window goes.
  const WindowId plain = id("plain");
  auto& plan = desktop_->faults();
  const auto hold = plan.add({Call::text_length, FaultTarget::window(plain), std::nullopt, FaultAction::block()});
  std::vector<Win32WindowRecord> listed;
  std::thread lister([&] { listed = enum_top_level_window_records(*desktop_); });
  ASSERT_TRUE(plan.wait_until_blocked(hold, 1, 10s));
  ASSERT_TRUE(desktop_->destroy_window(plain));
  plan.release(hold);
  lister.join();
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed.front().title, "Before");
  for (const auto& r : listed) {
    EXPECT_NE(r.hwnd, plain);
  }

  // The single read: the window passes IsWindow, then goes.
  const WindowId overlay = id("overlay");
  const auto hold_identity =
      plan.add({Call::is_visible, FaultTarget::window(overlay), std::nullopt, FaultAction::block()});
  std::optional<Win32WindowRecord> identity{Win32WindowRecord{}};
  std::thread reader([&] { identity = read_window_identity(*desktop_, overlay); });
  ASSERT_TRUE(plan.wait_until_blocked(hold_identity, 1, 10s));
  ASSERT_TRUE(desktop_->destroy_window(overlay));
  plan.release(hold_identity);
  reader.join();
  EXPECT_FALSE(identity);
}

TEST_F(Win32WindowRecordsTest, ARetitledWindowIsReadIntoTheBufferSizedBefore) {
  // The title grows between the length read and the text read: the text is
  // cut to the buffer sized for the old length.
  const WindowId plain = id("plain");
  auto& plan = desktop_->faults();
  const auto hold = plan.add({Call::text, FaultTarget::window(plain), std::nullopt, FaultAction::block()});
  std::optional<Win32WindowRecord> identity;
  std::thread reader([&] { identity = read_window_identity(*desktop_, plain); });
  ASSERT_TRUE(plan.wait_until_blocked(hold, 1, 10s));
  desktop_->set_title(plain, u"Plain and longer");
  plan.release(hold);
  reader.join();
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->title, "Plain");
}

TEST_F(Win32WindowRecordsTest, AReusedHandleNamesTheNewWindow) {
  const WindowId plain = id("plain");
  ASSERT_TRUE(desktop_->destroy_window(plain));
  EXPECT_FALSE(read_window_identity(*desktop_, plain));
  ASSERT_TRUE(desktop_->create_window(
      Json{{"class", "B"}, {"title", "Newcomer"}, {"pid", 200}, {"hwnd", plain.value}, {"rect", {0, 0, 10, 10}}}));
  const auto identity = read_window_identity(*desktop_, plain);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->title, "Newcomer");
  EXPECT_EQ(identity->pid, 200u);
}

TEST_F(Win32WindowRecordsTest, AFailedEnumerationGivesWhatWasCollected) {
  desktop_->faults().add({Call::enum_top_level, std::nullopt, std::nullopt, FaultAction::fail(5)});
  EXPECT_TRUE(enum_top_level_window_records(*desktop_).empty());
}

TEST_F(Win32WindowRecordsTest, FrameRect) {
  EXPECT_EQ(window_frame_rect(*desktop_, id("plain")), (WindowBounds{12, 20, 96, 48}));
  EXPECT_EQ(window_frame_rect(*desktop_, id("uncomposed")), (WindowBounds{5, 6, 100, 50}));
  EXPECT_EQ(window_frame_rect(*desktop_, id("no-bounds")), (WindowBounds{}));
  EXPECT_EQ(window_frame_rect(*desktop_, WindowId{}), (WindowBounds{}));
}

}  // namespace
}  // namespace zor::driver::platform_windows::win32
