#include "driver/platform-windows/win32/application_frame.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::win32 {
namespace {

using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::SimDesktop;

std::unique_ptr<SimDesktop> frames_desktop(const char* fixture) {
  auto desktop = SimDesktop::from_text(fixture);
  EXPECT_TRUE(desktop) << (desktop ? "" : desktop.error());
  return desktop ? std::move(*desktop) : std::make_unique<SimDesktop>();
}

// Windows in z-order, topmost first.
constexpr const char* kFrames = R"({
  "processes": [{"pid": 3320, "image": "C:\\Windows\\System32\\ApplicationFrameHost.exe"},
                {"pid": 100, "image": "C:\\Apps\\a.exe"}, {"pid": 200, "image": "C:\\Apps\\b.exe"}],
  "windows": [
    {"id": "own", "class": "Windows.UI.Core.CoreWindow", "title": "Own", "pid": 100},
    {"id": "minimised", "class": "ApplicationFrameWindow", "title": "A", "pid": 3320, "minimized": true,
     "children": [{"class": "Windows.UI.Core.CoreWindow", "pid": 100}]},
    {"id": "hidden", "class": "ApplicationFrameWindow", "title": "A", "pid": 3320, "visible": false,
     "children": [{"class": "Windows.UI.Core.CoreWindow", "pid": 100}]},
    {"id": "other-app", "class": "ApplicationFrameWindow", "title": "B", "pid": 3320,
     "children": [{"class": "Windows.UI.Core.CoreWindow", "pid": 200}]},
    {"id": "cased", "class": "applicationframewindow", "title": "A", "pid": 3320,
     "children": [{"class": "Windows.UI.Core.CoreWindow", "pid": 100}]},
    {"id": "upper", "class": "ApplicationFrameWindow", "title": "A", "pid": 3320,
     "children": [{"class": "ApplicationFrameTitleBarWindow",
                   "children": [{"class": "Deep", "pid": 100}]}]},
    {"id": "lower", "class": "ApplicationFrameWindow", "title": "A", "pid": 3320,
     "children": [{"class": "Windows.UI.Core.CoreWindow", "pid": 100}]}
  ]})";

TEST(ApplicationFrame, TheTopmostShownFrameHoldingThePidsWindow) {
  auto desktop = frames_desktop(kFrames);
  EXPECT_EQ(find_application_frame(*desktop, 100), desktop->window("upper"));
  EXPECT_EQ(find_application_frame(*desktop, 200), desktop->window("other-app"));
  // Any descendant counts: the upper frame's title bar belongs to the frame
  // host itself.
  EXPECT_EQ(find_application_frame(*desktop, 3320), desktop->window("upper"));
  EXPECT_EQ(find_application_frame(*desktop, 999), std::nullopt);

  // Once the upper frame is minimised the lower one answers; hidden too.
  ASSERT_TRUE(desktop->set_minimized(desktop->window("upper"), true));
  EXPECT_EQ(find_application_frame(*desktop, 100), desktop->window("lower"));
  ASSERT_TRUE(desktop->set_visible(desktop->window("lower"), false));
  EXPECT_EQ(find_application_frame(*desktop, 100), std::nullopt);
}

TEST(ApplicationFrame, PidZeroEnumeratesNothing) {
  auto desktop = frames_desktop(kFrames);
  const auto rule = desktop->faults().add({Call::enum_top_level, std::nullopt, std::nullopt, FaultAction::fail(5)});
  EXPECT_EQ(find_application_frame(*desktop, 0), std::nullopt);
  EXPECT_EQ(desktop->faults().hits(rule), 0u);
  // A class that cannot be read passes the window over.
  desktop->faults().clear();
  desktop->faults().add({Call::class_name, std::nullopt, std::nullopt, FaultAction::fail(5)});
  EXPECT_EQ(find_application_frame(*desktop, 100), std::nullopt);
}

TEST(ApplicationFrame, StepsAnswerWhetherTheWalkGoesOn) {
  auto desktop = frames_desktop(kFrames);
  FrameWindowSearch search{false, {}, 100};
  EXPECT_TRUE(application_frame_enum_proc(*desktop, desktop->window("own"), search));
  EXPECT_TRUE(application_frame_enum_proc(*desktop, desktop->window("other-app"), search));
  EXPECT_FALSE(search.found);
  EXPECT_FALSE(application_frame_enum_proc(*desktop, desktop->window("lower"), search));
  EXPECT_TRUE(search.found);
  EXPECT_EQ(search.frame, desktop->window("lower"));
  ChildPidSearch child{200, false};
  EXPECT_TRUE(frame_child_pid_enum_proc(*desktop, desktop->window("own"), child));
  EXPECT_FALSE(child.found);
}

}  // namespace
}  // namespace zor::driver::platform_windows::win32
