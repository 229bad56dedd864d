#include "driver/platform-windows/window_style/noactivate_style.h"

#include <utility>

#include "driver/platform-windows/uia/com.h"

namespace zor::driver::platform_windows::window_style {

NoActivateStyle apply_noactivate_style(platform::Platform& platform, platform::WindowId window) {
  platform::Windows& windows = platform.windows();
  platform::WindowId root = windows.ancestor(window, platform::Ancestor::root);
  if (!root) root = window;
  NoActivateStyle result{root, false};
  const auto style = windows.window_long(root, platform::WindowLong::ex_style);
  if (!style || (*style & platform::window_ex_style::no_activate) != 0) return result;

  // The manager is asked from the multithreaded apartment; a thread that
  // cannot join it still gets the style (the manager then cannot be made).
  (void)uia::ensure_com_mta(platform);
  if (auto manager = platform.virtual_desktops().create_manager(); manager && *manager) {
    const auto here = (*manager)->is_window_on_current_virtual_desktop(root);
    if (here && !*here) return result;
  }
  const std::int64_t bits = *style | static_cast<std::int64_t>(platform::window_ex_style::no_activate);
  (void)windows.set_window_long(root, platform::WindowLong::ex_style, bits);
  const auto now = windows.window_long(root, platform::WindowLong::ex_style);
  result.applied = now && (*now & platform::window_ex_style::no_activate) != 0;
  return result;
}

void clear_noactivate_style(platform::Platform& platform, platform::WindowId root, bool applied) {
  if (!applied) return;
  platform::Windows& windows = platform.windows();
  const auto style = windows.window_long(root, platform::WindowLong::ex_style);
  if (!style) return;
  const std::int64_t bits = *style & ~static_cast<std::int64_t>(platform::window_ex_style::no_activate);
  (void)windows.set_window_long(root, platform::WindowLong::ex_style, bits);
}

NoActivateBracket NoActivateBracket::open(platform::Platform& platform, platform::WindowId window) {
  const NoActivateStyle style = apply_noactivate_style(platform, window);
  NoActivateBracket bracket;
  bracket.platform_ = &platform;
  bracket.root_ = style.root;
  bracket.applied_ = style.applied;
  return bracket;
}

NoActivateBracket::NoActivateBracket(NoActivateBracket&& other) noexcept
    : platform_(other.platform_), root_(other.root_), applied_(std::exchange(other.applied_, false)) {}

NoActivateBracket& NoActivateBracket::operator=(NoActivateBracket&& other) noexcept {
  if (this != &other) {
    close();
    platform_ = other.platform_;
    root_ = other.root_;
    applied_ = std::exchange(other.applied_, false);
  }
  return *this;
}

void NoActivateBracket::close() {
  if (!applied_ || platform_ == nullptr) return;
  applied_ = false;
  clear_noactivate_style(*platform_, root_, true);
}

}  // namespace zor::driver::platform_windows::window_style
