#include "driver/platform-windows/uia/expand_job.h"

#include "driver/platform-windows/uia/com.h"
#include "driver/platform-windows/uia/accelerator_invoke.h"
#include "platform/accessibility.h"

namespace zor::driver::platform_windows::uia {

std::expected<void, std::string> uia_expand_element_job(platform::Platform& platform, const ExpandRequest& request) {
  const std::string row = std::to_string(request.row);
  if (!request.cached) return std::unexpected("element [" + row + "] is not in the UIA cache");
  if (request.msaa) return std::unexpected("element [" + row + "] is not a UIA element");
  const auto unavailable = [&](platform::HResult code) {
    return std::unexpected("ExpandCollapsePattern unavailable: " + com_error_text(platform.errors(), code));
  };
  if (!request.element) return unavailable(platform::HResult{platform::hresult::invalid_pointer});
  (void)ensure_com_mta(platform);
  auto pattern = request.element->current_pattern(platform::uia_pattern::expand_collapse);
  if (!pattern) return unavailable(pattern.error());
  if (!*pattern) return unavailable(platform::HResult{platform::hresult::ok});
  auto expand = (*pattern)->query_expand_collapse();
  if (!expand) return unavailable(expand.error());
  if (!*expand) return unavailable(platform::HResult{platform::hresult::ok});
  platform::HrResult<void> expanded;
  {
    const auto suppressed = suppress_root_activation(platform, request.window);
    expanded = (*expand)->expand();
  }
  if (!expanded) {
    return std::unexpected("ExpandCollapse.Expand failed: " + com_error_text(platform.errors(), expanded.error()));
  }
  return {};
}

}  // namespace zor::driver::platform_windows::uia
