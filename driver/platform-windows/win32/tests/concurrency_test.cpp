// Many threads listing and classifying windows while another creates and
// destroys them. Run under ThreadSanitizer (preset `tsan`) as well as in the
// ordinary build.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "driver/platform-windows/win32/window_classification.h"
#include "driver/platform-windows/win32/window_records.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::win32 {
namespace {

TEST(Win32WindowConcurrency, ListingWhileWindowsComeAndGo) {
  auto loaded = platform::sim::SimDesktop::from_text(platform::sim::demo_fixture_text());
  ASSERT_TRUE(loaded) << loaded.error();
  platform::sim::SimDesktop& desktop = **loaded;
  std::atomic<bool> done{false};
  std::atomic<int> broken{0};

  std::vector<std::thread> listers;
  for (int t = 0; t < 6; ++t) {
    listers.emplace_back([&, t] {
      while (!done) {
        for (const auto& record : enum_top_level_window_records(desktop)) {
          if (record.title.empty() || record.is_on_screen == record.minimized) {
            ++broken;
          }
          if (t % 2 == 0) {
            (void)is_xaml_app_window(desktop, record.hwnd);
            (void)is_chromium_widget_window(desktop, record.hwnd);
          } else {
            (void)read_window_identity(desktop, record.hwnd);
          }
        }
      }
    });
  }
  for (int round = 0; round < 300; ++round) {
    auto made = desktop.create_window(Json{{"class", "ApplicationFrameWindow"},
                                           {"title", "Transient"},
                                           {"pid", 5208},
                                           {"minimized", round % 2 == 0},
                                           {"children", Json::array({Json{{"class", "Windows.UI.Core.CoreWindow"}}})}});
    ASSERT_TRUE(made) << made.error();
    desktop.set_title(desktop.window("notepad"), round % 3 == 0 ? u"  " : u"notes.txt - Notepad");
    desktop.destroy_window(*made);
  }
  done = true;
  for (auto& lister : listers) {
    lister.join();
  }
  EXPECT_EQ(broken, 0);
  EXPECT_EQ(desktop.open_handles(), 0u);
}

}  // namespace
}  // namespace zor::driver::platform_windows::win32
