#include "driver/platform-windows/uia/dpi_context.h"

namespace zor::driver::platform_windows::uia {

std::expected<void, std::string> enter_per_monitor_v2_dpi_context(platform::Platform& platform) {
  auto& dpi = platform.dpi();
  const auto set = dpi.set_thread_dpi_awareness_context(platform::dpi_context::per_monitor_aware_v2);
  if (!set) {
    const std::uint32_t code = set.error().code;
    std::string text = "SetThreadDpiAwarenessContext(PER_MONITOR_AWARE_V2) failed: ";
    if (auto message = platform::system_message_text(platform.errors(), code)) {
      text += *message + " (os error " + std::to_string(code) + ")";
    } else {
      text += "os error " + std::to_string(code);
    }
    return std::unexpected(std::move(text));
  }
  if (!dpi.are_dpi_awareness_contexts_equal(dpi.thread_dpi_awareness_context(),
                                            platform::dpi_context::per_monitor_aware_v2)) {
    return std::unexpected(std::string("the thread did not enter the PER_MONITOR_AWARE_V2 DPI context"));
  }
  return {};
}

}  // namespace zor::driver::platform_windows::uia
