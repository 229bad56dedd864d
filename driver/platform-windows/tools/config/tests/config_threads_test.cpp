#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "driver/core/home/config_file.h"
#include "driver/core/window_state/defaults.h"
#include "driver/cursor/registry.h"
#include "driver/platform-windows/tools/config/config_tools.h"

namespace zor::driver::platform_windows::tools::config {
namespace {

// Calls that write different keys at once, with readers of the report and
// of the file beside them: every write survives, and the file is always
// whole.
TEST(ConfigToolsThreads, ConcurrentWritesOfDifferentKeysAllSurvive) {
  const auto home = std::filesystem::temp_directory_path() / ("zor-config-threads-" + std::to_string(::getpid()));
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  const std::string path = (home / ".zor-driver" / "config.json").string();
  core::home::MapEnvironment environment{{"HOME", home.string()}};
  cursor::CursorAppearance appearance;
  core::hints::FastPathSwitch fast_path;
  fast_path.store(core::hints::FastPathMode::off);
  core::window_state::store_window_state_defaults({});
  auto state = std::make_shared<state::WindowsDriverState>();
  state->cursor_registry = cursor::cursor_registry_new();
  state->platform_config = std::make_shared<state::SharedPlatformConfig>(state::PlatformConfig{});
  state->live_config = std::make_shared<state::LiveDriverConfig>(state->platform_config);
  const ConfigToolsEnv env{state, &environment, &appearance, &fast_path};

  constexpr int kRounds = 40;
  const std::vector<std::function<Json(int)>> writers = {
      [](int round) { return Json{{"cursor.motion.style", round % 2 == 0 ? "magnetic" : "classic"}}; },
      [](int round) { return Json{{"cursor.motion.timing", round % 2 == 0 ? "calm" : "fitts"}}; },
      [](int round) { return Json{{"cursor.badges", round % 2 == 0 ? "off" : "verbose"}}; },
      [](int round) { return Json{{"cursor.rotate", round % 2 == 0 ? "lean" : "off"}}; },
      [](int round) { return Json{{"capture_mode", "mode-" + std::to_string(round)}}; },
      [](int round) { return Json{{"max_image_dimension", round}}; },
      [](int round) { return Json{{"get_window_state.max_elements", round + 1}}; },
  };
  std::atomic<int> failures{0};
  std::atomic<bool> writing{true};
  std::vector<std::thread> threads;
  for (const auto& writer : writers) {
    threads.emplace_back([&, writer] {
      for (int round = 0; round < kRounds; ++round) {
        if (set_config_run(env, writer(round)).is_error.value_or(false)) failures.fetch_add(1);
      }
    });
  }
  std::atomic<int> half_files{0};
  std::thread reader([&] {
    while (writing.load()) {
      if (get_config_run(env, Json::object()).is_error.value_or(false)) failures.fetch_add(1);
      if (std::filesystem::exists(path) && !core::home::read_driver_config_document(path)) half_files.fetch_add(1);
    }
  });
  for (auto& thread : threads) thread.join();
  writing.store(false);
  reader.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(half_files.load(), 0);
  const auto document = core::home::read_driver_config_document(path);
  ASSERT_TRUE(document.has_value());
  const int last = kRounds - 1;  // odd
  EXPECT_EQ(compact(document->at("cursor").at("motion")), R"({"style":"classic","timing":"fitts"})");
  EXPECT_EQ(document->at("cursor").at("badges"), "verbose");
  EXPECT_EQ(document->at("cursor").at("rotate"), "off");
  EXPECT_EQ(document->at("capture_mode"), "mode-" + std::to_string(last));
  EXPECT_EQ(document->at("max_image_dimension"), last);
  EXPECT_EQ(document->at("get_window_state").at("max_elements"), last + 1);
  // The live values end as the file does.
  EXPECT_EQ(appearance.saved_motion().style, static_cast<std::uint8_t>(cursor::MotionStyle::classic));
  EXPECT_EQ(appearance.saved_motion().timing, static_cast<std::uint8_t>(cursor::MotionTiming::fitts));
  EXPECT_EQ(appearance.badge_mode(), cursor::CursorBadgeMode::verbose);
  EXPECT_EQ(appearance.display_options().rotate, cursor::kRotateOff);
  EXPECT_EQ(state->platform_config->read(),
            (state::PlatformConfig{"mode-" + std::to_string(last), static_cast<std::uint32_t>(last)}));
  EXPECT_EQ(core::window_state::saved_window_state_max_elements(), static_cast<std::uint64_t>(last + 1));

  std::filesystem::remove_all(home);
  core::window_state::store_window_state_defaults({});
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::config
