#include "driver/core/window_state/defaults.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

namespace zor::driver::core::window_state {
namespace {

// Two settings changed at once by two callers: the read-modify-writes of the
// shared file are serialised, so neither change is lost.
TEST(WindowStateDefaultsThreads, ConcurrentChangesBothSurvive) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("zor-defaults-threads-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  const std::string path = (folder / "config.json").string();
  for (int round = 0; round < 20; ++round) {
    std::thread elements([&] {
      EXPECT_TRUE(persist_window_state_defaults(Json{{"get_window_state.max_elements", 100 + round}}, {}, path));
    });
    std::thread depth([&] {
      EXPECT_TRUE(persist_window_state_defaults(Json{{"get_window_state.max_depth", 1 + round}}, {}, path));
    });
    elements.join();
    depth.join();
    const LoadedWindowStateDefaults loaded = load_window_state_defaults(path);
    EXPECT_EQ(loaded.max_elements, static_cast<std::uint64_t>(100 + round));
    EXPECT_EQ(loaded.max_depth, static_cast<std::uint64_t>(1 + round));
    EXPECT_EQ(window_state_defaults_report()["saved"]["max_depth"], 1 + round);
  }
  std::filesystem::remove_all(folder);
  store_window_state_defaults({});
}

}  // namespace
}  // namespace zor::driver::core::window_state
