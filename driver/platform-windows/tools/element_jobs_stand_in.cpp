#include "driver/platform-windows/tools/element_jobs_stand_in.h"

namespace zor::driver::platform_windows::tools {

std::expected<void, std::string> expand_element_job(platform::Platform&, const platform::ElementRef&,
                                                    platform::WindowId, std::uint32_t) {
  return std::unexpected(std::string(kExpandCollapseUnavailable));
}

}  // namespace zor::driver::platform_windows::tools
