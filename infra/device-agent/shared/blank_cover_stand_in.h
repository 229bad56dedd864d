#pragma once

// STAND-IN for the blanking half of the secret cover (the secret-cover
// module replaces it, under the same name, with the covering of each
// rectangle): while anything is to be covered, the whole picture is
// blacked out, so it covers more, never less.

#include <cstdint>
#include <span>

#include "infra/device-agent/shared/cover_stand_in.h"

namespace zor::infra::device_agent::shared {

// The screen rectangle a picture shows.
struct PictureArea {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// Blacks out what `cover` names in an RGB picture of `area`: here, every
// byte.
void blank_covered_areas(std::span<std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                         const PictureArea& area, const ScreenCover& cover);

}  // namespace zor::infra::device_agent::shared
