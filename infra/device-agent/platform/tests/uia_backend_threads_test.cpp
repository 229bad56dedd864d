#include "infra/device-agent/platform/windows/uia/uia_backend.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "infra/device-agent/platform/app_windows.h"
#include "platform/sim/desktop.h"

namespace zor::infra::device_agent::platform::uia {
namespace {

namespace sim = zor::platform::sim;

TEST(UiaBackendThreadsTest, ManyThreadsFillOneNodesChildrenOnce) {
  Json children = Json::array();
  for (int i = 0; i < 50; ++i) children.push_back({{"control_type", "Button"}, {"name", std::to_string(i)}});
  const Json fixture = {{"processes", {{{"pid", 100}, {"image", "C:\\Apps\\main.exe"}}}},
                        {"windows",
                         {{{"id", "main"},
                           {"class", "Main"},
                           {"title", "main"},
                           {"pid", 100},
                           {"rect", {0, 0, 400, 300}},
                           {"uia", {{"id", 1}, {"control_type", "Window"}, {"children", children}}}}}}};
  ManualClock clock;
  auto desktop = sim::SimDesktop::from_json(fixture, clock);
  ASSERT_TRUE(desktop) << desktop.error();
  {
    audio::DisplayNameCache names;
    UiaBackend backend(**desktop, names, clock);
    WindowRecord record;
    record.id = window_id_text((*desktop)->window("main"));
    const auto pair = backend.app_and_window(record);
    ASSERT_TRUE(pair);
    const AccessibleNode window = pair->second;
    constexpr int kThreads = 8;
    std::vector<const zor::platform::UiaElement*> firsts(kThreads, nullptr);
    std::vector<std::int32_t> counts(kThreads, -1);
    {
      std::vector<std::jthread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          counts[t] = backend.child_count(window).value_or(-1);
          auto first = backend.child_at(window, 0);
          if (first && *first) firsts[t] = win_node(**first).element().get();
        });
      }
    }
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(counts[t], 50);
      ASSERT_NE(firsts[t], nullptr);
      // Every thread reads the one list stored first.
      EXPECT_EQ(firsts[t], firsts[0]);
    }
    const auto stored = win_node(window).children();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 50u);
    EXPECT_EQ((*stored)[0].get(), firsts[0]);
  }
  EXPECT_EQ((*desktop)->live_accessibility_references(), 0);
  EXPECT_EQ((*desktop)->automation_creations(), 1u);
}

}  // namespace
}  // namespace zor::infra::device_agent::platform::uia
