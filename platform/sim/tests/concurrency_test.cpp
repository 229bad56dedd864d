// Many threads reading the desktop while another changes it. Run under
// ThreadSanitizer (preset `tsan`) as well as in the ordinary build.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/accessibility.h"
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
  // Whatever ends the test, the readers are stopped and joined before the
  // desktop and the counters they use go.
  struct StopAndJoin {
    std::atomic<bool>& done;
    std::vector<std::thread>& threads;
    ~StopAndJoin() {
      done = true;
      for (auto& thread : threads) {
        if (thread.joinable()) thread.join();
      }
    }
  } stop_and_join{done, readers};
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

// Threads reading caches (one built before they start, shared by all, and
// their own) and the live tree, while another changes elements, removes them
// and brings whole trees with windows that come and go: cached values never
// move, live values are whole, and every reference is released in the end.
TEST(SimConcurrency, CacheReadersWhileTheTreeIsEdited) {
  auto loaded = SimDesktop::from_text(R"({
    "processes": [{"pid": 100, "image": "C:\\app.exe"}],
    "windows": [{"id": "form", "class": "Form", "title": "Form", "pid": 100,
                 "uia": {"id": 1, "children": [
                   {"id": 2, "control_type": "Pane", "raw_only": true, "children": [
                     {"id": 3, "control_type": "Button", "name": "AAAA", "patterns": ["Invoke"]}]},
                   {"id": 4, "control_type": "Edit", "name": "Edit", "value": "AAAA"}]}}]})");
  ASSERT_TRUE(loaded) << loaded.error();
  SimDesktop& desktop = **loaded;
  Accessibility& accessibility = desktop.accessibility();
  const auto whole = [](const HrResult<Variant>& value) {
    if (!value) return value.error().value == hresult::uia_element_not_available;
    const std::u16string* text = value->as_string();
    return text != nullptr && (*text == u"AAAA" || *text == u"BBBBBBBB" || *text == u"Edit" || *text == u"Form" ||
                               *text == u"Transient" || *text == u"inner" || text->empty());
  };
  const auto request_for = [](UiaAutomation& automation) {
    auto request = *automation.create_cache_request();
    (void)request->add_property(uia_property::name);
    (void)request->add_property(uia_property::value_value);
    (void)request->add_pattern(uia_pattern::invoke);
    (void)request->set_tree_scope(tree_scope::subtree);
    return request;
  };

  ElementRef shared;
  {
    (void)accessibility.initialize_com(Apartment::multithreaded);
    auto automation = *accessibility.create_automation();
    shared = *(*automation->element_from_handle(desktop.window("form")))->build_updated_cache(request_for(*automation));
    accessibility.uninitialize_com();
  }
  ASSERT_TRUE(shared);
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0};
  std::atomic<int> reads{0};

  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t, snapshot = shared] {
      (void)accessibility.initialize_com(Apartment::multithreaded);
      {
        auto automation = *accessibility.create_automation();
        auto everything = *automation->create_true_condition();
        auto request = request_for(*automation);
        auto root = *automation->root_element();
        while (!done) {
          ++reads;
          // The shared snapshot keeps its values.
          auto children = *snapshot->cached_children();
          auto button = *children->element(0);
          if (*button->cached_property(uia_property::name) != Variant::from_string(u"AAAA")) ++bad_reads;
          if (!whole(button->current_property(uia_property::name))) ++bad_reads;
          // A fresh cache of every top-level window, walked.
          auto windows = *root->find_all(tree_scope::children, everything);
          const std::int32_t count = windows->length().value_or(0);
          for (std::int32_t i = 0; i < count; ++i) {
            auto window = *windows->element(i);
            auto cached = window->build_updated_cache(request);
            if (!cached) {
              // Only a window that went may fail.
              if (cached.error().value != hresult::uia_element_not_available) ++bad_reads;
              continue;
            }
            std::vector<ElementRef> stack{*cached};
            while (!stack.empty()) {
              ElementRef next = std::move(stack.back());
              stack.pop_back();
              if (!whole(next->cached_property(uia_property::name))) ++bad_reads;
              if (!whole(next->cached_property(uia_property::value_value))) ++bad_reads;
              auto kids = next->cached_children();
              if (!kids) {
                ++bad_reads;
                continue;
              }
              if (!*kids) continue;
              for (std::int32_t k = (*kids)->length().value_or(0); k-- > 0;) stack.push_back(*(*kids)->element(k));
            }
          }
          if (t % 2 == 0) {
            auto found = *root->find_all(tree_scope::subtree, everything);
            const std::int32_t length = found->length().value_or(0);
            for (std::int32_t i = 0; i < length; ++i) {
              if (!whole((*found->element(i))->current_property(uia_property::name))) ++bad_reads;
            }
          }
        }
      }
      accessibility.uninitialize_com();
    });
  }
  for (int round = 0; round < 300; ++round) {
    const bool a = round % 2 == 0;
    // EXPECT, not ASSERT: the readers must be joined whatever happens.
    EXPECT_TRUE(desktop.change_element(3, Json{{"name", a ? "BBBBBBBB" : "AAAA"}}));
    EXPECT_TRUE(desktop.change_element(4, Json{{"value", a ? "AAAA" : "BBBBBBBB"}}));
    auto made = desktop.create_window(Json{
        {"class", "Transient"}, {"title", "Transient"}, {"pid", 100},
        {"uia", {{"id", 10}, {"children", Json::array({Json{{"id", 11}, {"name", "inner"}, {"value", "AAAA"}},
                                                         Json{{"id", 12}, {"raw_only", true}}})}}}});
    EXPECT_TRUE(made) << made.error();
    if (!made) continue;
    EXPECT_TRUE(desktop.remove_element(round % 3 == 0 ? 11 : 12));
    EXPECT_TRUE(desktop.destroy_window(*made));
  }
  done = true;
  for (auto& reader : readers) {
    reader.join();
  }
  EXPECT_GT(reads, 0);
  EXPECT_EQ(bad_reads, 0);
  shared.reset();
  EXPECT_EQ(desktop.live_accessibility_references(), 0);
}

}  // namespace
}  // namespace zor::platform::sim
