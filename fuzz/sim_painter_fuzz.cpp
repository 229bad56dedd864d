// Feeds arbitrary bytes as a simulated desktop's fixture and paints what
// loads: the screen and every window's own picture, into buffers with a
// guard band that nothing may touch. Hostile trees (huge names, broken
// UTF-16, many elements, empty, inverted and far-away rectangles) must
// paint within bounds and never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "platform/sim/fixture.h"
#include "platform/sim/world.h"

namespace sim = zor::platform::sim;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = zor::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed || !parsed->is_object()) return 0;
  zor::Json fixture = *parsed;
  // A bare world holds no packages, programs or what opens them; the
  // painter reads none of them.
  fixture.erase("packages");
  fixture.erase("programs");
  fixture.erase("launch");
  zor::ManualClock clock;
  sim::World world{clock};
  if (!sim::load_fixture(world, fixture)) return 0;
  constexpr sim::ScreenPixel kGuard = 0x5A5A5A5Au;
  constexpr std::size_t kWidth = 320;
  constexpr std::size_t kHeight = 200;
  constexpr std::size_t kStride = kWidth + 8;
  const zor::platform::Rect area{-20, -20, static_cast<std::int32_t>(kWidth) - 20, static_cast<std::int32_t>(kHeight) - 20};
  std::vector<sim::ScreenPixel> out(kStride * kHeight + 8, kGuard);
  const auto guarded = [&] {
    for (std::size_t y = 0; y < kHeight; ++y) {
      for (std::size_t x = kWidth; x < kStride; ++x) {
        if (out[y * kStride + x] != kGuard) std::abort();
      }
    }
    for (std::size_t i = kStride * kHeight; i < out.size(); ++i) {
      if (out[i] != kGuard) std::abort();
    }
  };
  world.compose_screen(area, out, kStride);
  guarded();
  for (const auto& [id, window] : world.windows) {
    world.render_window(id, area, out, kStride);
    guarded();
  }
  return 0;
}
