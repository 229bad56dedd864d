#include "driver/platform-windows/state/platform_config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zor::driver::platform_windows::state {
namespace {

TEST(SharedPlatformConfigThreads, ReadersSeeWholeValuesWhileAWriterChangesThem) {
  SharedPlatformConfig shared(PlatformConfig{});
  std::atomic<bool> bad{false};
  std::atomic<int> readers_started{0};
  constexpr int kRounds = 2000;

  std::vector<std::jthread> readers;
  for (int reader = 0; reader < 3; ++reader) {
    readers.emplace_back([&] {
      ++readers_started;
      for (int round = 0; round < kRounds; ++round) {
        const auto config = shared.read();
        if (config.capture_mode != "ax" && config.capture_mode != "vision with a longer text than fits inline") {
          bad = true;
        }
        if (config.max_image_dimension != 1568 && config.max_image_dimension != 800) {
          bad = true;
        }
      }
    });
  }
  std::jthread writer([&] {
    for (int round = 0; round < kRounds; ++round) {
      const bool odd = round % 2 == 1;
      shared.set_capture_mode(odd ? "ax" : "vision with a longer text than fits inline");
      shared.set_max_image_dimension(odd ? 1568 : 800);
    }
  });
  writer.join();
  readers.clear();
  EXPECT_FALSE(bad.load());
  EXPECT_EQ(readers_started.load(), 3);
  EXPECT_EQ(shared.read(), (PlatformConfig{"ax", 1568}));
}

}  // namespace
}  // namespace zor::driver::platform_windows::state
