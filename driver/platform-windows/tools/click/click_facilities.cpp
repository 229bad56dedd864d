#include "driver/platform-windows/tools/click/click_facilities.h"

#include "driver/platform-windows/capture/window_capture.h"
#include "driver/platform-windows/desktop_session/desktop_capture.h"
#include "driver/platform-windows/uia/element_point.h"

namespace zor::driver::platform_windows::tools::click {

capture::CaptureResult<capture::CapturedWindowImage> ClickFacilities::capture_window(platform::WindowId window) {
  return capture::capture_window_image(platform_, window);
}

std::expected<std::vector<std::uint8_t>, std::string> ClickFacilities::capture_desktop() {
  return desktop_session::capture_desktop_image(platform_);
}

std::optional<bool> ClickFacilities::element_is_offscreen(const platform::ElementRef& element) {
  return uia::element_is_offscreen(platform_, element);
}

std::optional<platform::Point> ClickFacilities::element_visible_point(platform::WindowId window,
                                                                      const platform::ElementRef& element) {
  return uia::element_visible_point(platform_, element, window);
}

bool ClickFacilities::winui3_window_check(platform::WindowId window) {
  return uia::winui3_window_class_job(platform_, window);
}

uia::RepeatedInvokeOutcome ClickFacilities::winui3_repeated_invoke(const platform::ElementRef& element, bool is_msaa,
                                                                   platform::WindowId window, std::uint64_t count) {
  return uia::winui3_repeated_invoke_job(
      platform_,
      uia::Winui3RepeatedInvokeRequest{.element = element, .is_msaa = is_msaa, .window = window, .count = count});
}

}  // namespace zor::driver::platform_windows::tools::click
