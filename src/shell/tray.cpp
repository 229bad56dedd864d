#include "src/shell/tray.h"

#include <png.h>

#include <memory>

namespace zor::app::shell {

std::expected<RgbaImage, std::string> decode_png_rgba(std::span<const std::uint8_t> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
    std::string text = image.message;
    png_image_free(&image);
    return std::unexpected(text);
  }
  if (image.width > kIconSideLimit || image.height > kIconSideLimit) {
    png_image_free(&image);
    return std::unexpected("the icon is larger than 1024 × 1024 pixels");
  }
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) {
    std::string text = image.message;
    png_image_free(&image);
    return std::unexpected(text);
  }
  return out;
}

Answer<void> Tray::create(TrayIcon icon) {
  std::lock_guard lock(mutex_);
  if (icon_) return std::unexpected("a tray icon with the id " + icon.id + " is up already");
  icon_ = std::move(icon);
  return {};
}

void Tray::set_tooltip(std::string tooltip) {
  std::lock_guard lock(mutex_);
  if (icon_) icon_->tooltip = std::move(tooltip);
}

std::optional<std::string> Tray::tooltip() const {
  std::lock_guard lock(mutex_);
  if (!icon_) return std::nullopt;
  return icon_->tooltip;
}

bool Tray::deliver(const TrayEvent& event) {
  std::function<void(Shell&, const TrayEvent&)> handler;
  {
    std::lock_guard lock(mutex_);
    if (!icon_ || !icon_->handler) return false;
    handler = icon_->handler;
  }
  return shell_.run_on_main_thread([this, handler, event] { handler(shell_, event); });
}

}  // namespace zor::app::shell
