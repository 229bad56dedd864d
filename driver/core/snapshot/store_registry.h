#pragma once

// The process-wide registry of snapshot stores by connection key, and the
// element-token lookups that go through it.
//
// Each driver connection has one store, registered under the connection's
// key ("legacy" for calls that carry none). The registry holds stores
// weakly: a store lives as long as its connection's driver state, and
// leaves the registry when it is destroyed. The registry's lock comes before
// any store's lock; this code never holds both, and holds neither across a
// desktop call or a callback. A store found here is dropped after the
// registry lock is released (dropping the last reference destroys the store,
// which takes the registry lock to leave it).

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "platform/function_ref.h"
#include "platform/handles.h"

namespace zor::driver::core::snapshot {

class SnapshotStore;

// Enters the store under its key, replacing the key's earlier entry; entries
// whose store is gone are removed first.
void register_snapshot_store(const std::shared_ptr<SnapshotStore>& store);

// Removes the entry of the store's key only when it is this store's. Run by
// the store's destructor.
void unregister_snapshot_store(const SnapshotStore& store);

// The end of a connection: removes the key's entry and clears its store when
// that is still alive.
void close_connection_snapshots(std::string_view key);

// The live store registered under `key`.
std::shared_ptr<SnapshotStore> registered_snapshot_store(std::string_view key);

// A top-level window as the window listing reports it: its id, owning pid
// and the top-left corner of its frame.
struct TopLevelWindowOrigin {
  std::uint64_t window_id = 0;
  std::uint32_t pid = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// Lists the desktop's top-level windows. Called outside every lock.
using TopLevelWindowLister = platform::FunctionRef<std::vector<TopLevelWindowOrigin>()>;

struct TokenWindowPoint {
  std::uint64_t window_id = 0;
  // The element's cached centre relative to the window's top-left corner.
  std::optional<platform::Point> point;
};

// The window (and, with `want_point`, the point) of the element that
// "element_token" names, resolved in the store of `connection_key`. None for
// a pid above 32 bits, no live store, a refused token or arguments without
// one. The point is absent when the pid's listed windows do not include the
// resolved one or the row has no bounds.
std::optional<TokenWindowPoint> element_token_window_point(std::string_view connection_key, std::uint64_t pid,
                                                           const Json& arguments, bool want_point,
                                                           TopLevelWindowLister list_windows);

}  // namespace zor::driver::core::snapshot
