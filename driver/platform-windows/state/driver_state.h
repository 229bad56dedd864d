#pragma once

// The Windows driver state: what the Windows tools of one driver runtime
// stand on. One shared record, complete when the build ends and never
// replaced; each member carries its own lock where it needs one. Tools that
// need platform state hold a reference to it, and so do the element-token
// resolvers.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/json.h"
#include "driver/core/browser/tools/browser_tool.h"
#include "driver/platform-windows/browser/browser_platform_state.h"
#include "driver/core/capture/registry.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "driver/core/targeting/window_target.h"
#include "driver/cursor/registry.h"
#include "driver/platform-windows/state/platform_config.h"

namespace zor::driver::platform_windows::state {

struct WindowsDriverState {
  // Window snapshots and element tokens, made for the session label current
  // at build time, or "legacy".
  std::shared_ptr<core::snapshot::SnapshotStore> snapshot_store;
  // The agent cursors by session label.
  std::shared_ptr<cursor::CursorRegistry> cursor_registry;
  std::shared_ptr<SharedPlatformConfig> platform_config;
  // The capture identifiers capturing tools hand out and clicking tools check.
  std::shared_ptr<core::capture::CaptureRegistry> capture_registry;
  // The configuration tools' record over `platform_config`.
  std::shared_ptr<LiveDriverConfig> live_config;
};

// Whose element token a call carries, through the driver state's snapshot
// store: the element resolver of the window-targeting wrappers.
class DriverStateTokenPidResolver final : public core::targeting::ElementTokenPidResolver {
 public:
  explicit DriverStateTokenPidResolver(std::shared_ptr<const WindowsDriverState> state) : state_(std::move(state)) {}
  core::snapshot::ElementTokenPidLookup resolve_element_token_pid(const Json& arguments) const override;

 private:
  std::shared_ptr<const WindowsDriverState> state_;
};

}  // namespace zor::driver::platform_windows::state
