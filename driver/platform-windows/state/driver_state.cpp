#include "driver/platform-windows/state/driver_state.h"

namespace zor::driver::platform_windows::state {

std::shared_ptr<BrowserPlatformState> windows_browser_platform_new(std::shared_ptr<cursor::CursorRegistry> cursors) {
  return std::make_shared<BrowserPlatformState>(std::move(cursors));
}

core::snapshot::ElementTokenPidLookup DriverStateTokenPidResolver::resolve_element_token_pid(
    const Json& arguments) const {
  return state_->snapshot_store->resolve_element_token_pid(arguments);
}

}  // namespace zor::driver::platform_windows::state
