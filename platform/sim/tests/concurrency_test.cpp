// Many threads reading the desktop while another changes it. Run under
// ThreadSanitizer (preset `tsan`) as well as in the ordinary build.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/desktop.h"

namespace zor::platform::sim {
namespace {

TEST(SimConcurrency, ReadersSeeOneStateWhileWindowsComeAndGo) {
  auto loaded = SimDesktop::from_text(R"({
    "processes": [{"pid": 100, "image": "C:\\app.exe"}],
    "windows": [{"id": "stay", "class": "Stay", "title": "AAAA", "pid": 100,
                 "children": [{"class": "Child"}, {"class": "Child"}]}]})");
  ASSERT_TRUE(loaded) << loaded.error();
  SimDesktop& desktop = **loaded;
  const WindowId stay = desktop.window("stay");
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0};

  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t) {
    readers.emplace_back([&] {
      Windows& windows = desktop.windows();
      while (!done) {
        (void)windows.enum_top_level([&](WindowId id) {
          // Every read answers from one state: a live window's text is one
          // of the titles ever set, whole; a gone window fails.
          auto text = windows.text(id, 64);
          if (text && !(text->empty() || *text == u"AAAA" || *text == u"BBBBBBBB" || *text == u"transient")) {
            ++bad_reads;
          }
          (void)windows.frame_bounds(id);
          (void)windows.enum_children(id, [&](WindowId child) { return windows.is_visible(child); });
          return true;
        });
        auto handle = desktop.processes().open_process(100, 0x1000);
        if (handle) {
          (void)desktop.processes().image_path(*handle, ImagePathForm::win32, 64);
          (void)desktop.processes().close_handle(*handle);
        }
      }
    });
  }
  for (int round = 0; round < 300; ++round) {
    auto made = desktop.create_window(
        Json{{"class", "Transient"}, {"title", "transient"}, {"pid", 100},
             {"children", Json::array({Json{{"class", "C"}}, Json{{"class", "C"}}})}});
    ASSERT_TRUE(made) << made.error();
    desktop.set_title(stay, round % 2 ? u"AAAA" : u"BBBBBBBB");
    desktop.set_minimized(*made, round % 3 == 0);
    desktop.destroy_window(*made);
  }
  done = true;
  for (auto& reader : readers) {
    reader.join();
  }
  EXPECT_EQ(bad_reads, 0);
  EXPECT_EQ(desktop.open_handles(), 0u);
}

}  // namespace
}  // namespace zor::platform::sim
