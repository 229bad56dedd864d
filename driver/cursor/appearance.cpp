#include "driver/cursor/appearance.h"

#include <mutex>

namespace zor::driver::cursor {

std::uint8_t pack_cursor_display_options(const CursorDisplayOptions& options) {
  const CursorDisplayOptions defaults;
  const std::uint8_t float_bit = options.float_enabled <= 1 ? options.float_enabled : defaults.float_enabled;
  const std::uint8_t rotate = options.rotate <= kRotateHeading ? options.rotate : defaults.rotate;
  const std::uint8_t halo = options.halo <= 1 ? options.halo : defaults.halo;
  return static_cast<std::uint8_t>(float_bit | (rotate << 1) | (halo << 3));
}

CursorDisplayOptions unpack_cursor_display_options(std::uint8_t packed) {
  CursorDisplayOptions options;
  options.float_enabled = packed & 1u;
  const std::uint8_t rotate = (packed >> 1) & 3u;
  options.rotate = rotate <= kRotateHeading ? rotate : CursorDisplayOptions{}.rotate;
  options.halo = (packed >> 3) & 1u;
  return options;
}

CursorAppearance::CursorAppearance()
    : badge_mode_(static_cast<std::uint8_t>(CursorBadgeMode::minimal)),
      display_options_(pack_cursor_display_options(CursorDisplayOptions{})) {}

SavedCursorMotion CursorAppearance::saved_motion() const {
  std::shared_lock lock(motion_mutex_);
  return saved_motion_;
}

void CursorAppearance::set_saved_motion(const SavedCursorMotion& saved) {
  std::unique_lock lock(motion_mutex_);
  saved_motion_ = saved;
}

std::expected<void, std::string> CursorAppearance::update_saved_motion(
    const std::function<std::expected<void, std::string>(SavedCursorMotion&)>& change) {
  std::unique_lock lock(motion_mutex_);
  SavedCursorMotion next = saved_motion_;
  auto changed = change(next);
  if (changed) saved_motion_ = next;
  return changed;
}

CursorBadgeMode CursorAppearance::badge_mode() const {
  const std::uint8_t mode = badge_mode_.load(std::memory_order_acquire);
  return mode <= static_cast<std::uint8_t>(CursorBadgeMode::off) ? static_cast<CursorBadgeMode>(mode)
                                                                  : CursorBadgeMode::minimal;
}

void CursorAppearance::set_badge_mode(CursorBadgeMode mode) {
  const std::uint8_t byte = static_cast<std::uint8_t>(mode);
  badge_mode_.store(byte <= static_cast<std::uint8_t>(CursorBadgeMode::off)
                        ? byte
                        : static_cast<std::uint8_t>(CursorBadgeMode::minimal),
                    std::memory_order_release);
}

CursorDisplayOptions CursorAppearance::display_options() const {
  return unpack_cursor_display_options(display_options_.load(std::memory_order_acquire));
}

void CursorAppearance::set_display_options(const CursorDisplayOptions& options) {
  display_options_.store(pack_cursor_display_options(options), std::memory_order_release);
}

void CursorAppearance::set_display_option(CursorVisualOption option, std::uint8_t value) {
  std::uint8_t current = display_options_.load(std::memory_order_acquire);
  for (;;) {
    CursorDisplayOptions options = unpack_cursor_display_options(current);
    switch (option) {
      case CursorVisualOption::float_enabled: options.float_enabled = value; break;
      case CursorVisualOption::halo: options.halo = value; break;
      case CursorVisualOption::rotate: options.rotate = value; break;
    }
    if (display_options_.compare_exchange_weak(current, pack_cursor_display_options(options),
                                               std::memory_order_acq_rel, std::memory_order_acquire)) {
      return;
    }
  }
}

CursorAppearance& live_cursor_appearance() {
  static auto* appearance = new CursorAppearance();
  return *appearance;
}

SavedCursorMotion live_saved_cursor_motion() { return live_cursor_appearance().saved_motion(); }
CursorBadgeMode live_badge_mode() { return live_cursor_appearance().badge_mode(); }
CursorDisplayOptions live_cursor_effects() { return live_cursor_appearance().display_options(); }

}  // namespace zor::driver::cursor
