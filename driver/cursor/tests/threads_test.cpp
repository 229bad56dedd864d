#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "driver/cursor/appearance.h"
#include "driver/cursor/registry.h"

namespace zor::driver::cursor {
namespace {

// Writers place their cursor at (i, -i); no reader may see a point whose y
// is not the negative of its x.
TEST(CursorRegistryThreads, APositionIsNeverSeenHalfWritten) {
  const auto registry = cursor_registry_new();
  constexpr int kWriters = 4;
  constexpr int kSteps = 2000;
  std::atomic<int> torn{0};
  std::atomic<int> seen{0};
  {
    std::vector<std::jthread> threads;
    for (int w = 0; w < kWriters; ++w) {
      threads.emplace_back([&, w] {
        const std::string id = "s" + std::to_string(w % 2);  // two writers per cursor
        for (int i = 1; i <= kSteps; ++i) {
          registry->set_position(id, i * (w + 1), -i * (w + 1));
          if (i % 500 == 0) registry->set_enabled(id, i % 1000 == 0);
        }
      });
    }
    for (int r = 0; r < 2; ++r) {
      threads.emplace_back([&] {
        for (int i = 0; i < kSteps; ++i) {
          for (const std::string id : {"s0", "s1"}) {
            if (auto entry = registry->get(id); entry && entry->position) {
              seen.fetch_add(1);
              if (entry->position->y != -entry->position->x) torn.fetch_add(1);
            }
          }
          for (const CursorEntry& entry : registry->list()) {
            if (entry.position && entry.position->y != -entry.position->x) torn.fetch_add(1);
          }
        }
      });
    }
    threads.emplace_back([&] {
      for (int i = 0; i < kSteps; ++i) {
        registry->set_position("passing", 1, -1);
        registry->remove("passing");
      }
    });
  }
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(seen.load(), 0);
  for (const std::string id : {"s0", "s1"}) {
    const auto entry = registry->get(id);
    ASSERT_TRUE(entry && entry->position) << id;
    EXPECT_EQ(entry->position->y, -entry->position->x);
  }
  EXPECT_EQ(registry->list().size(), 3u);
}

// The display byte is replaced whole; saved-motion changes under the lock
// lose none of one another.
TEST(CursorAppearanceThreads, ReadersSeeWholeValuesAndNoChangeIsLost) {
  CursorAppearance appearance;
  const CursorDisplayOptions a{1, 1, kRotateHeading};
  const CursorDisplayOptions b{0, 0, kRotateLean};
  std::atomic<int> mixed{0};
  {
    std::vector<std::jthread> threads;
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) appearance.set_display_options(i % 2 ? a : b);
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        const CursorDisplayOptions seen = appearance.display_options();
        if (!(seen == a) && !(seen == b)) mixed.fetch_add(1);
      }
    });
    for (std::size_t e = 0; e < kCursorEffectNames.size(); ++e) {
      threads.emplace_back([&, e] {
        const std::string key = "cursor.motion.effects." + std::string(kCursorEffectNames[e]);
        for (int i = 0; i < 200; ++i) {
          (void)appearance.update_saved_motion([&](SavedCursorMotion& saved) {
            return validate_cursor_motion_config(saved, key, Json(i % 2 == 0));
          });
          (void)appearance.saved_motion();
        }
      });
    }
  }
  EXPECT_EQ(mixed.load(), 0);
  // Each effect's last write was false (i = 199).
  EXPECT_EQ(appearance.saved_motion().effects, (std::array<std::uint8_t, 5>{0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace zor::driver::cursor
