#pragma once

// Screenshot-like frames for the image benchmark, rendered with cairo the
// same way on every run: a desktop of overlapping windows with antialiased
// text over a gradient, the same desktop with a photo-like noisy picture in
// one window, and a 3840 x 2160 desktop. RGBA, opaque.

#include <cstdint>
#include <string>
#include <vector>

namespace zor::bench::image {

struct Frame {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

Frame desktop_frame();        // 1920 x 1080
Frame desktop_photo_frame();  // 1920 x 1080, with a noisy picture
Frame desktop_4k_frame();     // 3840 x 2160

}  // namespace zor::bench::image
