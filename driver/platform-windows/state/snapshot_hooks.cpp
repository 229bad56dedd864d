#include "driver/platform-windows/state/snapshot_hooks.h"

#include <expected>
#include <utility>

#include "driver/core/snapshot/store_registry.h"
#include "driver/platform-windows/overlay/senders.h"

namespace zor::driver::platform_windows::state {

void register_session_state(const std::shared_ptr<core::snapshot::SnapshotStore>& store) {
  core::snapshot::register_snapshot_store(store);
}

std::shared_ptr<SessionScopedState> lookup_session_state(std::string_view label) {
  // The registry lock is held only inside the lookup; the state is made
  // after it.
  auto store = core::snapshot::registered_snapshot_store(label);
  if (!store) {
    return nullptr;
  }
  return std::make_shared<SnapshotStoreSessionState>(std::move(store));
}

std::shared_ptr<core::snapshot::SnapshotStore> session_snapshot_store(std::string_view label) {
  const auto state = lookup_session_state(label);
  if (!state || state->type_id() != kSnapshotStoreTypeId) {
    return nullptr;
  }
  return static_cast<const SnapshotStoreSessionState&>(*state).store();
}

void reset_session_state(std::string_view label) { core::snapshot::close_connection_snapshots(label); }

core::session::CleanupHook session_state_end_hook(std::shared_ptr<core::snapshot::SnapshotStore> store,
                                                  std::shared_ptr<cursor::CursorRegistry> cursors,
                                                  SessionCursorRemovalSender send_removal) {
  return [store = std::move(store), cursors = std::move(cursors),
          send_removal = std::move(send_removal)](std::string_view label) -> std::expected<void, std::string> {
    // Retiring locks the store, moves the records out, unlocks and only then
    // releases them.
    store->retire_session_snapshots(label);
    cursors->remove(label);
    if (!label.empty() && send_removal) {
      send_removal(std::string(label));
    }
    return {};
  };
}

core::session::CleanupHook session_state_end_hook(std::shared_ptr<core::snapshot::SnapshotStore> store,
                                                  std::shared_ptr<cursor::CursorRegistry> cursors) {
  return session_state_end_hook(std::move(store), std::move(cursors), overlay::overlay_remove_session_cursor);
}

std::optional<TokenTarget> lookup_element_token_window(const WindowsDriverState& state, const Json& arguments) {
  if (!state.snapshot_store) {
    return std::nullopt;
  }
  const auto window = state.snapshot_store->element_token_window(arguments);
  if (!window) {
    return std::nullopt;
  }
  // The store keeps the desktop's 32-bit pids in signed form, bit for bit.
  return TokenTarget{static_cast<std::uint32_t>(window->pid), window->window_id};
}

ElementTokenTargetResolver element_token_target_resolver(std::shared_ptr<const WindowsDriverState> state) {
  return [state = std::move(state)](const Json& arguments) { return lookup_element_token_window(*state, arguments); };
}

}  // namespace zor::driver::platform_windows::state
