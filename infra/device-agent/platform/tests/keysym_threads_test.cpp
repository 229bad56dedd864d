// Two viewers' keysyms at once: a modifier's bookkeeping and the event it
// governs go out together, so every character in the input stream is a key
// exactly when Control is down at that point of the stream.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/clock.h"
#include "infra/device-agent/platform/windows_platform.h"
#include "platform/sim/desktop.h"

namespace zor::infra::device_agent::platform {
// Named rather than anonymous: the tests are built as one unit.
namespace keysym_threads_test {

namespace sim = zor::platform::sim;
namespace seam = zor::platform;

TEST(AgentKeysymThreadsTest, ModifiersAndTheKeysTheyGovernNeverInterleave) {
  ManualClock clock;
  auto loaded = sim::SimDesktop::from_text(R"({"self": {"layout": "en-US"},
    "processes": [{"pid": 100, "image": "C:\\Apps\\notepad.exe"}],
    "windows": [{"id": "main", "class": "Notepad", "title": "notes", "pid": 100, "rect": [0, 0, 800, 600],
                 "foreground": true}]})",
                                           clock);
  ASSERT_TRUE(loaded) << loaded.error();
  sim::SimDesktop& desktop = **loaded;
  WindowsPlatform platform(desktop);
  constexpr int kRounds = 200;
  std::thread chords([&] {
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_TRUE(platform.keysym_event(0xFFE3, true));
      EXPECT_TRUE(platform.keysym_event(0x63, true));
      EXPECT_TRUE(platform.keysym_event(0x63, false));
      EXPECT_TRUE(platform.keysym_event(0xFFE3, false));
    }
  });
  std::thread letters([&] {
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_TRUE(platform.keysym_event(0x62, true));
      EXPECT_TRUE(platform.keysym_event(0x62, false));
    }
  });
  chords.join();
  letters.join();

  bool control = false;
  std::size_t keys = 0;
  std::size_t units = 0;
  for (const auto& record : desktop.input_log()) {
    const auto& k = record.keyboard;
    if ((k.flags & seam::keyboard_flags::unicode) != 0) {
      EXPECT_FALSE(control) << "a character went out as text while Control was down";
      ++units;
    } else if (k.vk == 0xA2) {
      control = (k.flags & seam::keyboard_flags::key_up) == 0;
    } else {
      EXPECT_TRUE(control) << "a character went out as a key with Control up: " << k.vk;
      ++keys;
    }
  }
  EXPECT_EQ(keys + units, 4u * kRounds);
  EXPECT_GE(keys, 2u * kRounds);
  EXPECT_TRUE(platform.held_modifiers().empty());
}

}  // namespace keysym_threads_test
}  // namespace zor::infra::device_agent::platform
