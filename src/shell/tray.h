#pragma once

// The tray icon: its id, tooltip, RGBA image and the handler of its events,
// which run on the main thread. The icon's picture is a PNG decoded with
// libpng; the desktop's own tray is not drawn here, so tests (and the
// simulated desktop's person) deliver the events.

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "src/shell/shell.h"

namespace zor::app::shell {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width × height × 4, rows top first
};

// The widest and tallest picture taken.
inline constexpr std::uint32_t kIconSideLimit = 1024;

// 8-bit RGBA pixels of a PNG. Errors: libpng's own text for damaged data,
// "the icon is larger than 1024 × 1024 pixels".
std::expected<RgbaImage, std::string> decode_png_rgba(std::span<const std::uint8_t> png);

// The program's tray picture (36 × 36).
std::span<const std::uint8_t> tray_icon_png();

struct TrayRect {
  PhysicalPosition position;
  PhysicalSize size;
};

struct TrayEvent {
  enum class Kind { click, double_click, enter, move, leave };
  enum class Button { left, right, middle };
  enum class Units { physical, logical };
  Kind kind = Kind::click;
  Button button = Button::left;
  bool up = true;  // click: the button went up (else down)
  Units units = Units::physical;
  TrayRect rect;   // the icon's rectangle on the screen
};

struct TrayIcon {
  std::string id;
  std::string tooltip;
  RgbaImage image;
  std::function<void(Shell&, const TrayEvent&)> handler;
};

class Tray {
 public:
  explicit Tray(Shell& shell) : shell_(shell) {}
  // Puts the icon up; a second icon with the same id is refused.
  Answer<void> create(TrayIcon icon);
  void set_tooltip(std::string tooltip);
  std::optional<std::string> tooltip() const;
  // Hands an event to the icon's handler on the main thread; false when
  // there is no icon or the loop is ending.
  bool deliver(const TrayEvent& event);

 private:
  Shell& shell_;
  mutable std::mutex mutex_;
  std::optional<TrayIcon> icon_;
};

}  // namespace zor::app::shell
