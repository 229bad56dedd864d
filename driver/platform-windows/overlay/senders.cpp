#include "driver/platform-windows/overlay/senders.h"

#include "platform/platform.h"

namespace zor::driver::platform_windows::overlay {

std::atomic<std::uint64_t>& published_overlay_window() { return overlay_host().window_handle(); }

std::uint64_t overlay_window_handle() { return published_overlay_window().load(std::memory_order_acquire); }

void overlay_post_command(std::string label, OverlayCommand command) {
  overlay_host().post_command(std::move(label), std::move(command));
}

void overlay_request(std::string_view label, std::optional<OverlayBounds> bounds, OverlayPoint point,
                     std::stop_token stop) {
  overlay_host().request(label, bounds, point, std::move(stop));
}

void overlay_remove_session_cursor(std::string label) { overlay_host().post_remove(std::move(label)); }

void overlay_revive_session_label(std::string label) { overlay_host().post_revive(std::move(label)); }

void set_high_resolution_timer(bool on) { overlay_host().set_high_resolution_timer(on); }

std::size_t overlay_pending_replies() { return overlay_host().pending_reply_count(); }

std::optional<std::pair<platform::WindowId, double>> window_root_and_scale(platform::Platform& platform,
                                                                          platform::WindowId window) {
  if (window.is_null()) return std::nullopt;
  platform::WindowId root = platform.windows().ancestor(window, platform::Ancestor::root);
  if (root.is_null()) root = window;
  const std::uint32_t dpi = platform.dpi().dpi_for_window(window);
  const double scale = dpi == 0 ? 1.0 : static_cast<double>(dpi) / 96.0;
  return std::pair{root, scale};
}

}  // namespace zor::driver::platform_windows::overlay
