#include "platform/screen_feed.h"

#include <algorithm>

#include "platform/sim/desktop.h"

namespace zor::platform {
namespace {

// The simulated screen as the encoder films it: the composed virtual
// screen, and the pointer drawn over it as a black-edged white arrow.
class SimScreenFeed final : public ScreenFeed {
 public:
  explicit SimScreenFeed(sim::SimDesktop& desktop) : desktop_(desktop) {
    auto& windows = desktop.windows();
    area_.left = windows.system_metric(system_metric::x_virtual_screen);
    area_.top = windows.system_metric(system_metric::y_virtual_screen);
    area_.right = area_.left + std::max(0, windows.system_metric(system_metric::cx_virtual_screen));
    area_.bottom = area_.top + std::max(0, windows.system_metric(system_metric::cy_virtual_screen));
  }
  std::int32_t width() const override { return area_.right - area_.left; }
  std::int32_t height() const override { return area_.bottom - area_.top; }

  void compose(std::span<std::uint32_t> frame) override {
    const auto pixels = desktop_.screen_pixels(area_);
    const std::size_t n = std::min(frame.size(), pixels.size());
    std::copy_n(pixels.begin(), n, frame.begin());
    auto pointer = desktop_.input().physical_cursor_pos();
    if (!pointer) return;
    const std::int32_t px = pointer->x - area_.left;
    const std::int32_t py = pointer->y - area_.top;
    constexpr std::int32_t kRows = 17;
    for (std::int32_t r = 0; r < kRows; ++r) {
      const std::int32_t span = r * 5 / 8;
      for (std::int32_t c = 0; c <= span; ++c) {
        const std::int32_t x = px + c;
        const std::int32_t y = py + r;
        if (x < 0 || y < 0 || x >= width() || y >= height()) continue;
        const bool edge = c == 0 || c == span || r == kRows - 1;
        const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(width()) + static_cast<std::size_t>(x);
        if (at < frame.size()) frame[at] = edge ? 0xFF000000u : 0xFFFFFFFFu;
      }
    }
  }

 private:
  sim::SimDesktop& desktop_;
  Rect area_;
};

}  // namespace

std::shared_ptr<ScreenFeed> screen_feed_of(Platform& platform) {
  if (auto* desktop = dynamic_cast<sim::SimDesktop*>(&platform)) return std::make_shared<SimScreenFeed>(*desktop);
  return nullptr;
}

}  // namespace zor::platform
