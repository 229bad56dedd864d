// Several threads put input onto one desktop at once: each batch stays
// whole in the input stream (the combinations' chords, the typed
// characters' down/up pairs and surrogate pairs).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "infra/device-agent/platform/windows/input.h"
#include "platform/sim/desktop.h"

namespace zor::infra::device_agent::platform {
namespace {

namespace sim = zor::platform::sim;
namespace seam = zor::platform;

TEST(AgentInputThreadsTest, BatchesNeverInterleave) {
  ManualClock clock;
  auto loaded = sim::SimDesktop::from_text(R"({"desktop": {"held_keys": [161]},
    "processes": [{"pid": 100, "image": "C:\\Apps\\notepad.exe"}],
    "windows": [{"id": "main", "class": "Notepad", "title": "notes", "pid": 100, "rect": [0, 0, 800, 600],
                 "foreground": true}]})",
                                           clock);
  ASSERT_TRUE(loaded) << loaded.error();
  sim::SimDesktop& desktop = **loaded;
  constexpr int kRounds = 40;
  std::vector<std::thread> threads;
  // Two typists (one typing characters outside the BMP), two chord senders.
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) EXPECT_TRUE(type_text(desktop, "xy", {}));
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) EXPECT_TRUE(type_text(desktop, "\xF0\x9F\x98\x80", {}));
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) EXPECT_TRUE(key_combo_send(desktop, "ctrl+alt+t", {}));
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) EXPECT_TRUE(key_combos_send(desktop, {"shift+f5", "up"}, {}));
  });
  for (auto& thread : threads) thread.join();

  const auto log = desktop.input_log();
  const auto key = [](std::uint16_t vk, bool up) {
    const std::uint32_t extended = is_extended_key(vk) ? seam::keyboard_flags::extended_key : 0u;
    return std::pair{vk, extended | (up ? seam::keyboard_flags::key_up : 0u)};
  };
  const std::vector<std::vector<std::pair<std::uint16_t, std::uint32_t>>> chords{
      {key(0xA2, false), key(0xA4, false), key(0x54, false), key(0x54, true), key(0xA4, true), key(0xA2, true)},
      {key(0xA0, false), key(0x74, false), key(0x74, true), key(0xA0, true)},
      {key(0x26, false), key(0x26, true)},
  };
  std::size_t i = 0;
  std::size_t chords_seen = 0;
  std::size_t units_seen = 0;
  std::size_t releases = 0;
  while (i < log.size()) {
    const auto& k = log[i].keyboard;
    if ((k.flags & seam::keyboard_flags::unicode) != 0) {
      const std::size_t length = (k.scan >= 0xD800 && k.scan <= 0xDBFF) ? 4 : 2;
      ASSERT_LE(i + length, log.size());
      for (std::size_t j = 0; j < length; ++j) {
        const auto& unit = log[i + j].keyboard;
        EXPECT_EQ(unit.scan, log[i + (j / 2) * 2].keyboard.scan) << i;
        EXPECT_EQ(unit.flags, seam::keyboard_flags::unicode | (j % 2 == 1 ? seam::keyboard_flags::key_up : 0u)) << i;
      }
      if (length == 4) {
        EXPECT_EQ(log[i + 2].keyboard.scan, 0xDE00) << i;
      }
      units_seen += length;
      i += length;
      continue;
    }
    if (k.vk == 0xA1) {  // the person's right Shift: a sender that saw it held releases it
      EXPECT_EQ(k.flags, seam::keyboard_flags::key_up);
      ++releases;
      ++i;
      continue;
    }
    bool matched = false;
    for (const auto& chord : chords) {
      if (i + chord.size() > log.size()) continue;
      bool same = true;
      for (std::size_t j = 0; j < chord.size() && same; ++j) {
        same = log[i + j].keyboard.vk == chord[j].first && log[i + j].keyboard.flags == chord[j].second;
      }
      if (same) {
        matched = true;
        i += chord.size();
        ++chords_seen;
        break;
      }
    }
    ASSERT_TRUE(matched) << "a batch was cut at record " << i;
  }
  EXPECT_GE(releases, 1u);
  EXPECT_EQ(chords_seen, 3u * kRounds);
  EXPECT_EQ(units_seen, 4u * kRounds + 4u * kRounds);
}

}  // namespace
}  // namespace zor::infra::device_agent::platform
