#include "driver/platform-windows/win32/target_windows.h"

#include <gtest/gtest.h>

#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::win32 {
namespace {

using core::targeting::WindowCandidate;
using platform::sim::SimDesktop;

// The pid's visible, titled windows in z-order; another process's window in
// between. Process 400 has only a hidden and a blank-titled window; the
// last process has the largest Windows process id.
constexpr const char* kTargetDesktop = R"({
  "processes": [{"pid": 100, "image": "C:\\app.exe"}, {"pid": 200, "image": "C:\\tools.exe"},
                {"pid": 400, "image": "C:\\tray.exe"}, {"pid": 4294967295, "image": "C:\\last.exe"}],
  "windows": [
    {"id": "main", "class": "A", "title": "Main", "pid": 100},
    {"id": "other", "class": "A", "title": "Other", "pid": 200},
    {"id": "hidden", "class": "A", "title": "Hidden", "pid": 100, "visible": false},
    {"id": "blank", "class": "A", "title": "  ", "pid": 100},
    {"id": "dialog", "class": "A", "title": "Save As", "pid": 100, "minimized": true},
    {"id": "tray", "class": "A", "title": "Tray", "pid": 400, "visible": false},
    {"id": "untitled", "class": "A", "title": "", "pid": 400},
    {"id": "last", "class": "A", "title": "Last", "pid": 4294967295}
  ]})";

TEST(Win32TargetWindowLister, ThePidsEligibleWindowsInEnumerationOrder) {
  auto loaded = SimDesktop::from_text(kTargetDesktop);
  ASSERT_TRUE(loaded) << loaded.error();
  SimDesktop& desktop = **loaded;
  const Win32TargetWindowLister lister(desktop);
  EXPECT_EQ(lister.list_target_windows(100),
            (std::vector<WindowCandidate>{{desktop.window("main").value, "Main", true},
                                          {desktop.window("dialog").value, "Save As", false}}));
  EXPECT_EQ(lister.list_target_windows(200).size(), 1u);
  EXPECT_TRUE(lister.list_target_windows(300).empty());
  // Only hidden or blank-titled windows: none is eligible.
  EXPECT_TRUE(lister.list_target_windows(400).empty());
  // The largest process id, and one past it.
  EXPECT_EQ(lister.list_target_windows(4294967295),
            (std::vector<WindowCandidate>{{desktop.window("last").value, "Last", true}}));
  EXPECT_TRUE(lister.list_target_windows(4294967296).empty());
  // Beyond the process-id range, including a negative pid's two's complement.
  EXPECT_TRUE(lister.list_target_windows(100 + (std::uint64_t{1} << 32)).empty());
  EXPECT_TRUE(lister.list_target_windows(static_cast<std::uint64_t>(-5)).empty());
}

}  // namespace
}  // namespace zor::driver::platform_windows::win32
