#include "infra/device-agent/shared/cover.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace zor::infra::device_agent::shared {
namespace {

// A picture coordinate as an unsigned 32-bit number: negative and
// not-a-number values are 0, values past the range its largest value.
std::uint32_t saturate_u32(double value) {
  if (!(value > 0)) {
    return 0;
  }
  if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

void blank_covered_areas(std::vector<std::uint8_t>& rgb, std::uint32_t width, std::uint32_t height,
                         const CoverRect& area, const ScreenCover& cover) {
  const double w = width;
  const double h = height;
  const bool mappable = rgb.size() == std::size_t{width} * height * 3 && area.width > 0 && area.height > 0 &&
                        std::fabs((w / h) / (area.width / area.height) - 1.0) <= 0.01;
  if (!mappable || cover.whole) {
    std::fill(rgb.begin(), rgb.end(), std::uint8_t{0});
    return;
  }
  const double sx = w / area.width;
  const double sy = h / area.height;
  for (const CoverRect& r : cover.rects) {
    const std::uint32_t x0 = saturate_u32(std::floor(sx * (r.x - 6 - area.x)));
    const std::uint32_t y0 = std::min(saturate_u32(std::floor(sy * (r.y - 6 - area.y))), height);
    const std::uint32_t x1 = std::min(saturate_u32(std::ceil(sx * (r.x + r.width + 6 - area.x))), width);
    const std::uint32_t y1 = std::min(saturate_u32(std::ceil(sy * (r.y + r.height + 6 - area.y))), height);
    if (x0 >= x1 || y0 >= y1) {
      continue;
    }
    for (std::uint32_t row = y0; row < y1; ++row) {
      const auto start = rgb.begin() + static_cast<std::ptrdiff_t>((std::size_t{row} * width + x0) * 3);
      std::fill(start, start + static_cast<std::ptrdiff_t>(std::size_t{x1 - x0} * 3), std::uint8_t{0});
    }
  }
}

}  // namespace zor::infra::device_agent::shared
