#include "driver/core/snapshot/store_registry.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

#include "driver/core/snapshot/snapshot_store.h"

namespace zor::driver::core::snapshot {
namespace {

struct Entry {
  std::weak_ptr<SnapshotStore> store;
  // Which store the entry was made for, compared (never dereferenced) when
  // a store leaves: its weak reference has expired by then.
  const SnapshotStore* identity = nullptr;
};

struct StoreRegistry {
  std::mutex mutex;
  std::map<std::string, Entry, std::less<>> entries;
};

StoreRegistry& snapshot_store_registry() {
  // Never destroyed: stores may leave it while the process exits.
  static auto* registry = new StoreRegistry;
  return *registry;
}

}  // namespace

void register_snapshot_store(const std::shared_ptr<SnapshotStore>& store) {
  if (!store) return;
  StoreRegistry& registry = snapshot_store_registry();
  std::lock_guard lock(registry.mutex);
  std::erase_if(registry.entries, [](const auto& entry) { return entry.second.store.expired(); });
  registry.entries.insert_or_assign(store->key(), Entry{store, store.get()});
}

void unregister_snapshot_store(const SnapshotStore& store) {
  StoreRegistry& registry = snapshot_store_registry();
  std::lock_guard lock(registry.mutex);
  const auto it = registry.entries.find(store.key());
  if (it != registry.entries.end() && it->second.identity == &store) {
    registry.entries.erase(it);
  }
}

std::shared_ptr<SnapshotStore> registered_snapshot_store(std::string_view key) {
  StoreRegistry& registry = snapshot_store_registry();
  std::lock_guard lock(registry.mutex);
  const auto it = registry.entries.find(key);
  return it == registry.entries.end() ? nullptr : it->second.store.lock();
}

void close_connection_snapshots(std::string_view key) {
  std::shared_ptr<SnapshotStore> store;  // dropped after the registry lock
  {
    StoreRegistry& registry = snapshot_store_registry();
    std::lock_guard lock(registry.mutex);
    const auto it = registry.entries.find(key);
    if (it == registry.entries.end()) return;
    store = it->second.store.lock();
    registry.entries.erase(it);
  }
  if (store) {
    store->clear_snapshot_store();
  }
}

std::optional<TokenWindowPoint> element_token_window_point(std::string_view connection_key, std::uint64_t pid,
                                                           const Json& arguments, bool want_point,
                                                           TopLevelWindowLister list_windows) {
  if (pid > UINT32_MAX) {
    return std::nullopt;
  }
  const auto store_pid = static_cast<std::int32_t>(static_cast<std::uint32_t>(pid));
  const std::shared_ptr<SnapshotStore> store = registered_snapshot_store(connection_key);
  if (!store) {
    return std::nullopt;
  }
  ElementTargetResolution resolution = store->resolve_snapshot_element_target(store_pid, arguments);
  auto* target = std::get_if<ElementTarget>(&resolution);
  if (target == nullptr) {
    return std::nullopt;
  }
  TokenWindowPoint out{target->window_id, std::nullopt};
  if (!want_point || !target->row->bounds) {
    return out;
  }
  for (const TopLevelWindowOrigin& window : list_windows()) {
    if (window.window_id == target->window_id && window.pid == static_cast<std::uint32_t>(pid)) {
      const ElementBounds& bounds = *target->row->bounds;
      // Screen coordinates wrap as the desktop's 32-bit arithmetic does.
      out.point = platform::Point{
          static_cast<std::int32_t>(static_cast<std::uint32_t>(bounds.center_x) - static_cast<std::uint32_t>(window.x)),
          static_cast<std::int32_t>(static_cast<std::uint32_t>(bounds.center_y) - static_cast<std::uint32_t>(window.y))};
      break;
    }
  }
  return out;
}

}  // namespace zor::driver::core::snapshot
