#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "infra/device-agent/platform/app_windows.h"
#include "infra/device-agent/platform/windows_platform.h"
#include "platform/sim/desktop.h"

namespace zor::infra::device_agent::platform {
namespace {

namespace sim = zor::platform::sim;
using namespace std::chrono_literals;

std::unique_ptr<sim::SimDesktop> load_busy_desktop(std::size_t windows) {
  std::string list;
  for (std::size_t i = 0; i < windows; ++i) {
    if (!list.empty()) list += ",";
    list += R"({"id": "w)" + std::to_string(i) + R"(", "class": "App", "title": "window )" + std::to_string(i) +
            R"(", "pid": )" + std::to_string(100 + i % 3) + R"(, "rect": [0, 0, 100, 100]})";
  }
  auto loaded = sim::SimDesktop::from_text(R"({"processes": [
      {"pid": 100, "image": "C:\\Apps\\one.exe", "version": {"file_description": {"040904b0": "One"}}},
      {"pid": 101, "image": "C:\\Apps\\two.exe"},
      {"pid": 102, "image": "C:\\Windows\\System32\\ApplicationFrameHost.exe"}],
    "windows": [)" + list + "]}");
  EXPECT_TRUE(loaded) << loaded.error();
  return loaded ? std::move(*loaded) : nullptr;
}

TEST(AppWindowsThreads, ListingWhileWindowsAreDestroyed) {
  constexpr std::size_t kWindows = 60;
  auto desktop = load_busy_desktop(kWindows);
  ASSERT_NE(desktop, nullptr);
  WindowsPlatform platform(*desktop);
  std::atomic<bool> done{false};
  std::vector<std::thread> listers;
  std::atomic<std::size_t> bad{0};
  for (int t = 0; t < 4; ++t) {
    listers.emplace_back([&] {
      while (!done.load()) {
        const auto records = platform.list_windows();
        if (!records || records->size() > kWindows) ++bad;
        // A window that goes between two reads may show as a record of
        // empty texts; nothing else may appear.
        for (const auto& record : *records) {
          if (!record.name.empty() && !record.name.starts_with("window ")) ++bad;
        }
        (void)platform.window_owner_map(*records);
      }
    });
  }
  for (std::size_t i = 0; i < kWindows; ++i) {
    EXPECT_TRUE(desktop->destroy_window(desktop->window("w" + std::to_string(i))));
    std::this_thread::yield();
  }
  done = true;
  for (auto& lister : listers) lister.join();
  EXPECT_EQ(bad.load(), 0u);
  EXPECT_TRUE(platform.list_windows()->empty());
}

// The walk has taken its list when a window goes: that window reads as
// empty and is left out, and nothing fails.
TEST(AppWindowsThreads, AWindowDestroyedMidListingIsLeftOut) {
  auto desktop = load_busy_desktop(3);
  ASSERT_NE(desktop, nullptr);
  const auto middle = desktop->window("w1");
  const auto rule = desktop->faults().add(
      {sim::Call::is_visible, sim::FaultTarget::window(middle), std::nullopt, sim::FaultAction::block()});
  audio::DisplayNameCache names;
  std::vector<WindowRecord> records;
  std::thread lister([&] { records = list_windows(*desktop, names); });
  ASSERT_TRUE(desktop->faults().wait_until_blocked(rule, 1, 10s));
  ASSERT_TRUE(desktop->destroy_window(middle));
  desktop->faults().release(rule);
  lister.join();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].name, "window 0");
  EXPECT_EQ(records[1].name, "window 2");
}

}  // namespace
}  // namespace zor::infra::device_agent::platform
