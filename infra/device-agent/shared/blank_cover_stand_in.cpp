#include "infra/device-agent/shared/blank_cover_stand_in.h"

#include <algorithm>

namespace zor::infra::device_agent::shared {

void blank_covered_areas(std::span<std::uint8_t> rgb, std::uint32_t, std::uint32_t, const PictureArea&,
                         const ScreenCover&) {
  std::fill(rgb.begin(), rgb.end(), std::uint8_t{0});
}

}  // namespace zor::infra::device_agent::shared
