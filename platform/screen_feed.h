#pragma once

// Raw screen frames for a screen video on a desktop whose screen the video
// encoder cannot grab itself (the simulated desktop): the size of the
// virtual screen and its composed image with the pointer drawn in.

#include <cstdint>
#include <memory>
#include <span>

namespace zor::platform {

class Platform;

class ScreenFeed {
 public:
  virtual ~ScreenFeed() = default;
  virtual std::int32_t width() const = 0;
  virtual std::int32_t height() const = 0;
  // One frame, width * height pixels, rows top down, each pixel the
  // desktop's blue, green, red and alpha bytes in memory order.
  virtual void compose(std::span<std::uint32_t> frame) = 0;
};

// The feed of `platform`; null when its encoder grabs the desktop itself.
std::shared_ptr<ScreenFeed> screen_feed_of(Platform& platform);

}  // namespace zor::platform
