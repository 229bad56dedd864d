#pragma once

// What the Windows driver state adds around its snapshot store: the store
// as session-scoped state, the session-state registry (the store registry
// seen by session label), the session-end hook that retires a session's
// snapshots and its agent cursor, and the element-token lookup behind the
// runtime registry's element-token resolver.
//
// The store's own operations (recording, token resolution, retiring,
// clearing, leaving the registry) are the core's; these hooks only call
// them. None of them calls out while the store's lock is held: records that
// leave are released, and the cursor registry and the overlay are told,
// after the store has unlocked. The registry lock is held only to find an
// entry and upgrade its weak reference.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/core/session/registry.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "driver/cursor/registry.h"
#include "driver/platform-windows/state/driver_state.h"
#include "driver/platform-windows/state/runtime_registry.h"

namespace zor::driver::platform_windows::state {

// A 128-bit type identity, by which a reader confirms what kind of state a
// registry entry holds.
struct SessionStateTypeId {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  friend constexpr bool operator==(const SessionStateTypeId&, const SessionStateTypeId&) = default;
};

// State kept per session label, as the session-state registry hands it out.
class SessionScopedState {
 public:
  virtual ~SessionScopedState() = default;
  virtual SessionStateTypeId type_id() const = 0;
  // Forgets everything the state holds.
  virtual void clear() = 0;
};

inline constexpr SessionStateTypeId kSnapshotStoreTypeId{0x6f3c1d2a9b7e4c51u, 0xa84e07d3f2b9c6e8u};

// The snapshot store as session-scoped state: a strong reference to the
// store, made when a registry entry is upgraded. Clearing empties the
// store's records, read counts and retired ring.
class SnapshotStoreSessionState final : public SessionScopedState {
 public:
  explicit SnapshotStoreSessionState(std::shared_ptr<core::snapshot::SnapshotStore> store)
      : store_(std::move(store)) {}
  SessionStateTypeId type_id() const override { return kSnapshotStoreTypeId; }
  void clear() override { store_->clear_snapshot_store(); }
  const std::shared_ptr<core::snapshot::SnapshotStore>& store() const { return store_; }

 private:
  std::shared_ptr<core::snapshot::SnapshotStore> store_;
};

// ---- The session-state registry ----------------------------------------
//
// One process-wide registry serves both the connection-key view of the
// core and this session-label view: the store is registered under its own
// label, which is its key. Entries are weak: the registry never keeps a
// store alive, and a destroyed store takes away only an entry that is still
// its own, so a newer store registered under the same label stays.

// Enters the store under its label, first dropping the entries whose store
// is gone; an earlier entry for the label is replaced.
void register_session_state(const std::shared_ptr<core::snapshot::SnapshotStore>& store);

// The label's live state; null when there is none.
std::shared_ptr<SessionScopedState> lookup_session_state(std::string_view label);

// The label's state when it is a snapshot store.
std::shared_ptr<core::snapshot::SnapshotStore> session_snapshot_store(std::string_view label);

// Removes the label's entry and clears its state when it is still alive.
void reset_session_state(std::string_view label);

// ---- The session-end hook ----------------------------------------------

// Tells the overlay that a label's session ended (its remove-session-cursor
// message).
using SessionCursorRemovalSender = std::function<void(std::string label)>;

// The hook registered as "session_state" by the driver state: the ending
// label's snapshots leave the store (from every pid; pid lists left empty
// go; records without a label stay; the (number, pid) pairs join the
// retired ring in order), then, after the store has unlocked, the label's
// agent cursor leaves the cursor registry ("" and "default" never do) and
// the overlay is sent the removal (never for ""). Always succeeds. It holds
// the store and the cursor registry, not the driver state, so nothing forms
// a cycle through the hook registry.
core::session::CleanupHook session_state_end_hook(std::shared_ptr<core::snapshot::SnapshotStore> store,
                                                  std::shared_ptr<cursor::CursorRegistry> cursors,
                                                  SessionCursorRemovalSender send_removal);
// The same, sending through the overlay's remove sender.
core::session::CleanupHook session_state_end_hook(std::shared_ptr<core::snapshot::SnapshotStore> store,
                                                  std::shared_ptr<cursor::CursorRegistry> cursors);

// ---- The element-token lookup ------------------------------------------

// The process and window of the live snapshot whose number the arguments'
// "element_token" carries ("s", 8 hexadecimal digits, ":", a row; the row
// plays no part). Nothing for arguments that are not an object, a missing
// or non-text token, a token that does not parse, or a snapshot that was
// retired or cleared.
std::optional<TokenTarget> lookup_element_token_window(const WindowsDriverState& state, const Json& arguments);

// `lookup_element_token_window` as the runtime registry's resolver; it holds
// the driver state.
ElementTokenTargetResolver element_token_target_resolver(std::shared_ptr<const WindowsDriverState> state);

}  // namespace zor::driver::platform_windows::state
