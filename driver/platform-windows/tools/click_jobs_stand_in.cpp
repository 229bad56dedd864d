#include "driver/platform-windows/tools/click_jobs_stand_in.h"

#include "platform/accessibility.h"

namespace zor::driver::platform_windows::tools {

std::optional<bool> element_is_offscreen(const platform::ElementRef& element) {
  if (!element) return std::nullopt;
  auto value = element->current_property(platform::uia_property::is_offscreen);
  if (!value) return std::nullopt;
  return value->as_bool();
}

std::optional<platform::Point> scroll_element_into_view(platform::Platform&, platform::WindowId,
                                                        const platform::ElementRef&) {
  return std::nullopt;
}

}  // namespace zor::driver::platform_windows::tools
