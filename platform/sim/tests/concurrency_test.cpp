// Many threads reading the desktop while another changes it. Run under
// ThreadSanitizer (preset `tsan`) as well as in the ordinary build.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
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

// Threads resolving paths (through links, relative to the current folder)
// while another thread retargets the links, moves the current folder and
// adds and removes entries: every answer is one of the states the volume
// went through, whole.
TEST(SimConcurrency, ResolversSeeOneVolumeWhileLinksAreRetargeted) {
  auto loaded = SimDesktop::from_text(R"({
    "volume": {
      "drives": [{"letter": "C"}, {"letter": "D"}],
      "current_directory": "C:\\A",
      "entries": [
        {"path": "C:\\A", "kind": "directory"},
        {"path": "C:\\A\\report.txt", "kind": "file"},
        {"path": "D:\\B", "kind": "directory"},
        {"path": "D:\\B\\report.txt", "kind": "file"},
        {"path": "C:\\flip", "kind": "directory_symlink", "target": "A"},
        {"path": "C:\\hop", "kind": "file_symlink", "target": "flip\\report.txt"},
        {"path": "C:\\gate", "kind": "junction", "target": "C:\\flip"}
      ]}})");
  ASSERT_TRUE(loaded) << loaded.error();
  SimDesktop& desktop = **loaded;
  const std::u16string in_a = u"\\\\?\\C:\\A\\report.txt";
  const std::u16string in_b = u"\\\\?\\D:\\B\\report.txt";
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0};
  std::atomic<int> reads{0};

  std::vector<std::thread> resolvers;
  for (int t = 0; t < 6; ++t) {
    resolvers.emplace_back([&, t] {
      Files& files = desktop.files();
      const std::u16string_view paths[] = {u"C:\\flip\\report.txt", u"c:/HOP", u"C:\\gate\\REPORT.TXT",
                                           u"report.txt", u"C:\\flip\\extra"};
      while (!done) {
        const std::u16string_view path = paths[(t + reads) % 5];
        auto opened = files.open(path, LinkHandling::follow);
        ++reads;
        if (!opened) {
          // Only the entry that comes and goes may be missing.
          if (path != u"C:\\flip\\extra" || opened.error().code != os_error::file_not_found) ++bad_reads;
          continue;
        }
        UniqueFileHandle handle(files, *opened);
        auto final = files.final_path(handle.get(), 64);
        const bool extra = path == u"C:\\flip\\extra";
        if (!final) {
          // The entry that comes and goes may go once opened.
          if (!extra || final.error().code != os_error::file_not_found) ++bad_reads;
        } else if (!(final->text == (extra ? u"\\\\?\\C:\\A\\extra" : in_a) ||
                     final->text == (extra ? u"\\\\?\\D:\\B\\extra" : in_b))) {
          ++bad_reads;
        }
        (void)files.attribute_tag(handle.get());
        (void)files.current_directory(64);
      }
    });
  }
  for (int round = 0; round < 400; ++round) {
    const bool to_b = round % 2 == 0;
    // EXPECT, not ASSERT: the resolvers must be joined whatever happens.
    EXPECT_TRUE(desktop.retarget_link(u"C:\\flip", to_b ? u"D:\\B" : u"A"));
    EXPECT_TRUE(desktop.set_current_directory(to_b ? u"D:\\B" : u"C:\\A"));
    if (round % 3 == 0) {
      EXPECT_TRUE(desktop.add_entry(Json{{"path", to_b ? "D:\\B\\extra" : "C:\\A\\extra"}, {"kind", "file"}}));
    } else {
      desktop.remove_entry(u"C:\\A\\extra");
      desktop.remove_entry(u"D:\\B\\extra");
    }
  }
  done = true;
  for (auto& resolver : resolvers) {
    resolver.join();
  }
  EXPECT_GT(reads, 0);
  EXPECT_EQ(bad_reads, 0);
  EXPECT_EQ(desktop.open_handles(), 0u);
}

}  // namespace
}  // namespace zor::platform::sim
