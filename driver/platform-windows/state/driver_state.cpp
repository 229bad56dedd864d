#include "driver/platform-windows/state/driver_state.h"

namespace zor::driver::platform_windows::state {

core::snapshot::ElementTokenPidLookup DriverStateTokenPidResolver::resolve_element_token_pid(
    const Json& arguments) const {
  return state_->snapshot_store->resolve_element_token_pid(arguments);
}

}  // namespace zor::driver::platform_windows::state
