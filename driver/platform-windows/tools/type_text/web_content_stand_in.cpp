#include "driver/platform-windows/tools/type_text/web_content_stand_in.h"

#include "driver/platform-windows/uia/chromium_widget.h"

namespace zor::driver::platform_windows::tools::type_text {

bool element_is_web_content_stand_in(platform::Platform& platform, const platform::ElementRef& element, bool from_msaa,
                                     platform::WindowId target) {
  return uia::element_in_chromium_widget_job(platform, element, from_msaa, target);
}

}  // namespace zor::driver::platform_windows::tools::type_text
