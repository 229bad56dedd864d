#include "driver/platform-windows/win32/window_classification.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::win32 {
namespace {

using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultTarget;
using platform::sim::SimDesktop;

constexpr const char* kClassificationDesktop = R"({
  "processes": [
    {"pid": 10, "image": "C:\\Windows\\System32\\notepad.exe"},
    {"pid": 11, "image": "C:\\Program Files\\WindowsApps\\Microsoft.WindowsNotepad_11.0_x64__8wekyb3d8bbwe\\Notepad\\Notepad.exe"},
    {"pid": 12, "image": "c:/program files/WINDOWSAPPS/pkg/notepad.exe"},
    {"pid": 13, "image": "C:\\Windows\\System32\\ApplicationFrameHost.exe"},
    {"pid": 14, "image": "D:/Apps/Calc/CalculatorApp.EXE"},
    {"pid": 15, "image": "C:\\Windows\\explorer.exe"},
    {"pid": 16, "image": "C:\\Windows\\System32\\locked.exe", "deny_access": true},
    {"pid": 17, "image": "CalculatorApp.exe"},
    {"pid": 18, "image": "C:\\Tools\\WindowsApps\\editor.exe"},
    {"pid": 19, "image_units": [67, 58, 92, 55296, 92, 110, 111, 116, 101, 112, 97, 100, 46, 101, 120, 101]}
  ],
  "windows": [
    {"id": "frame-by-class", "class": "ApplicationFrameWindow", "pid": 16},
    {"id": "core-locked", "class": "Windows.UI.Core.CoreWindow", "pid": 16},
    {"id": "winui", "class": "WinUIDesktopWin32WindowClass", "pid": 15},
    {"id": "bridge", "class": "Microsoft.UI.Content.DesktopChildSiteBridge", "pid": 15},
    {"id": "frame-lower-classic", "class": "applicationframewindow", "pid": 10},
    {"id": "frame-lower-host", "class": "applicationframewindow", "pid": 13},
    {"id": "calculator", "class": "Calc", "pid": 14},
    {"id": "calculator-bare-path", "class": "Calc", "pid": 17},
    {"id": "notepad-classic", "class": "Notepad", "pid": 10, "children": [{"class": "Edit"}]},
    {"id": "notepad-packaged", "class": "Notepad", "pid": 11},
    {"id": "notepad-slashes", "class": "Notepad", "pid": 12},
    {"id": "notepad-xaml-child", "class": "Notepad", "pid": 10,
     "children": [{"class": "Edit"}, {"class": "Pane", "children": [{"class": "Microsoft.UI.Content.DesktopChildSiteBridge"}]}]},
    {"id": "notepad-lower-child", "class": "Notepad", "pid": 10, "children": [{"class": "windows.ui.core.corewindow"}]},
    {"id": "explorer-xaml-child", "class": "CabinetWClass", "pid": 15,
     "children": [{"class": "Windows.UI.Core.CoreWindow"}]},
    {"id": "locked", "class": "Notepad", "pid": 16},
    {"id": "windowsapps-not-notepad", "class": "Editor", "pid": 18},
    {"id": "orphan", "class": "Notepad", "pid": 4000},
    {"id": "surrogate-path", "class": "Notepad", "pid": 19},
    {"id": "chrome", "class": "Chrome_WidgetWin_1", "pid": 15},
    {"id": "cef", "class": "CefBrowserWindow", "pid": 15},
    {"id": "chrome-short", "class": "Chrome_WidgetWin", "pid": 15},
    {"id": "chrome-lower", "class": "chrome_widgetwin_1", "pid": 15},
    {"id": "cef-exact", "class": "CefBrowser", "pid": 15}
  ]})";

class Win32WindowClassificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = SimDesktop::from_text(kClassificationDesktop);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
  }
  WindowId id(const char* name) const { return desktop_->window(name); }

  std::unique_ptr<SimDesktop> desktop_;
};

TEST_F(Win32WindowClassificationTest, XamlApplicationWindows) {
  struct Case {
    const char* window;
    bool xaml;
  };
  const Case cases[] = {
      {"frame-by-class", true},        // by class, though its process cannot be opened
      {"core-locked", true},
      {"winui", true},
      {"bridge", true},
      {"frame-lower-classic", false},  // the class match is case-sensitive; the process decides
      {"frame-lower-host", true},
      {"calculator", true},            // any folder, any letter case
      {"calculator-bare-path", true},  // a path without a folder is its own file name
      {"notepad-classic", false},
      {"notepad-packaged", true},
      {"notepad-slashes", true},
      {"notepad-xaml-child", true},    // a XAML class anywhere below
      {"notepad-lower-child", false},
      {"explorer-xaml-child", false},  // only notepad's children are looked at
      {"locked", false},               // the process cannot be opened
      {"windowsapps-not-notepad", false},
      {"orphan", false},               // no such process
      {"surrogate-path", false},       // "C:\<U+FFFD>\notepad.exe": a notepad, not packaged, no children
      {"chrome", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_xaml_app_window(*desktop_, id(c.window)), c.xaml) << c.window;
  }
  EXPECT_FALSE(is_xaml_app_window(*desktop_, WindowId{}));
  // Every handle opened on the way was closed.
  EXPECT_EQ(desktop_->open_handles(), 0u);
}

TEST_F(Win32WindowClassificationTest, ChromiumWidgetWindows) {
  struct Case {
    const char* window;
    bool chromium;
  };
  const Case cases[] = {
      {"chrome", true},        {"cef", true},           {"cef-exact", true},
      {"chrome-short", false}, {"chrome-lower", false}, {"frame-by-class", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_chromium_widget_window(*desktop_, id(c.window)), c.chromium) << c.window;
  }
  EXPECT_FALSE(is_chromium_widget_window(*desktop_, WindowId{}));
  // A class name that cannot be read.
  desktop_->faults().add({Call::class_name, FaultTarget::window(id("chrome")), std::nullopt, FaultAction::fail(1400)});
  EXPECT_FALSE(is_chromium_widget_window(*desktop_, id("chrome")));
}

TEST_F(Win32WindowClassificationTest, ProcessImagePath) {
  EXPECT_EQ(window_process_image_path(*desktop_, id("calculator")), "D:/Apps/Calc/CalculatorApp.EXE");
  EXPECT_EQ(window_process_image_path(*desktop_, id("surrogate-path")), "C:\\\xef\xbf\xbd\\notepad.exe");
  EXPECT_FALSE(window_process_image_path(*desktop_, id("locked")));
  EXPECT_FALSE(window_process_image_path(*desktop_, id("orphan")));
  EXPECT_FALSE(window_process_image_path(*desktop_, WindowId{}));

  auto& plan = desktop_->faults();
  // The query fails, or answers an empty path: absent, and the handle is closed.
  plan.add({Call::image_path, FaultTarget::process(14), 1u, FaultAction::fail(31)});
  plan.add({Call::image_path, FaultTarget::process(14), 2u, FaultAction::null_result()});
  EXPECT_FALSE(window_process_image_path(*desktop_, id("calculator")));
  EXPECT_FALSE(window_process_image_path(*desktop_, id("calculator")));
  EXPECT_EQ(desktop_->open_handles(), 0u);
  // A pid that reads as 0, and an open that hands back a null handle.
  plan.add({Call::thread_process, FaultTarget::window(id("calculator")), 1u, FaultAction::null_result()});
  plan.add({Call::open_process, FaultTarget::process(14), 1u, FaultAction::null_result()});
  EXPECT_FALSE(window_process_image_path(*desktop_, id("calculator")));
  EXPECT_FALSE(window_process_image_path(*desktop_, id("calculator")));
  EXPECT_TRUE(window_process_image_path(*desktop_, id("calculator")));
  EXPECT_EQ(desktop_->open_handles(), 0u);
}

TEST(Win32WindowNames, ClassesHostsAndPaths) {
  EXPECT_TRUE(is_xaml_window_class("Windows.UI.Core.CoreWindow"));
  EXPECT_FALSE(is_xaml_window_class("Windows.UI.Core.CoreWindow "));
  EXPECT_FALSE(is_xaml_window_class(""));
  for (const char* host : {"calc.exe", "PHOTOS.EXE", "CalculatorApp.exe", "SystemSettings.exe",
                           "ApplicationFrameHost.exe"}) {
    EXPECT_TRUE(is_xaml_host_process_name(host)) << host;
  }
  for (const char* other : {"calc", "xcalc.exe", "calc.exe ", "notepad.exe"}) {
    EXPECT_FALSE(is_xaml_host_process_name(other)) << other;
  }
  EXPECT_TRUE(is_notepad_process_name("NotePad.EXE"));
  EXPECT_FALSE(is_notepad_process_name("notepad++.exe"));
  EXPECT_TRUE(is_windowsapps_install_path("C:\\Program Files\\WindowsApps\\x\\notepad.exe"));
  EXPECT_TRUE(is_windowsapps_install_path("c:/program files/windowsapps/x/notepad.exe"));
  EXPECT_FALSE(is_windowsapps_install_path("C:\\WindowsApps"));          // no separator after it
  EXPECT_FALSE(is_windowsapps_install_path("C:\\MyWindowsApps\\x.exe"));  // not the whole folder name
  EXPECT_FALSE(is_windowsapps_install_path("C:\\WindowsApps/x.exe"));      // mixed separators
}

}  // namespace
}  // namespace zor::driver::platform_windows::win32
