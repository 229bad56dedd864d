#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/uuid.h"
#include "driver/core/snapshot/element_token.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "driver/platform-windows/state/recording_hooks.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::state {
namespace {

// Two processes' windows with trees; the hooks read them from several
// threads at once.
constexpr const char* kRecThreadsFixture = R"({
  "monitors": [{"rect": [0, 0, 400, 300], "primary": true}],
  "processes": [{"pid": 100, "image": "C:\\app.exe"}, {"pid": 300, "image": "C:\\tool.exe"}],
  "windows": [
    {"id": "app", "hwnd": 1280, "class": "App", "title": "App", "pid": 100, "rect": [100, 50, 300, 200],
     "uia": {"control_type": "Window", "name": "App", "children": [
       {"control_type": "Button", "name": "OK", "patterns": ["Invoke"], "rect": [150, 80, 170, 100]}]}},
    {"id": "tool", "hwnd": 1424, "class": "Tool", "title": "Tool", "pid": 300, "rect": [10, 10, 60, 60],
     "uia": {"control_type": "Window", "name": "Tool", "children": [
       {"control_type": "Button", "name": "A", "patterns": ["Invoke"]}]}}
  ]})";

TEST(RecordingHooksThreads, RunOnSeveralThreadsAtOnceWithTheSameAnswers) {
  ManualClock clock;
  auto loaded = platform::sim::SimDesktop::from_text(kRecThreadsFixture, clock);
  ASSERT_TRUE(loaded) << loaded.error();
  platform::sim::SimDesktop& desktop = **loaded;

  core::session::SessionRegistry sessions{clock};
  auto store = std::make_shared<core::snapshot::SnapshotStore>("rec-threads-" + random_uuid_v4_text(), sessions,
                                                               core::snapshot::SessionCursorRemover{});
  register_session_state(store);
  std::uint32_t number = 0;
  {
    (void)desktop.accessibility().initialize_com(platform::Apartment::multithreaded);
    auto automation = desktop.accessibility().create_automation();
    ASSERT_TRUE(automation && *automation);
    auto element = (*automation)->element_from_handle(platform::WindowId{1280});
    ASSERT_TRUE(element && *element);
    std::vector<core::snapshot::SnapshotRow> rows;
    rows.emplace_back(core::snapshot::SnapshotRowPayload{std::move(*element),
                                                         core::snapshot::ElementBounds{150, 80, 170, 100, 160, 90}});
    const auto recorded = store->record_window_snapshot(100, 1280, std::move(rows), std::nullopt, {});
    ASSERT_TRUE(recorded);
    number = recorded->snapshot_number;
  }
  const Json arguments = {{"element_token", core::snapshot::format_element_token(number, 0)}};
  const RecordingHooks hooks = make_recording_hooks(desktop);

  // What one thread sees alone.
  const auto capture = (*hooks.capture)(1280, 100);
  ASSERT_TRUE(capture) << capture.error();
  const auto state = (*hooks.window_state)(std::nullopt, 300, 5000);
  ASSERT_TRUE(state);
  const auto target = (*hooks.element_target)(store->key(), 100, arguments, true);
  ASSERT_TRUE(target && target->point);
  const auto crosshair = (*hooks.crosshair)(*capture, 5, 5);
  ASSERT_TRUE(crosshair);

  constexpr int kThreads = 4;
  constexpr int kRounds = 8;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        if ((*hooks.capture)(1280, 100) != capture) ++mismatches;
        if ((*hooks.window_state)(std::nullopt, 300, 5000) != state) ++mismatches;
        const auto again = (*hooks.element_target)(store->key(), 100, arguments, true);
        if (!again || again->window_id != target->window_id || again->point != target->point) ++mismatches;
        if ((*hooks.crosshair)(*capture, 5, 5) != crosshair) ++mismatches;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(store.use_count(), 1) << "no call kept the store";
}

}  // namespace
}  // namespace zor::driver::platform_windows::state
