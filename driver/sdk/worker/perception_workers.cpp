#include "driver/sdk/worker/perception_workers.h"

#include <algorithm>

namespace zor::driver::sdk::worker {

void release_perception_slot(PerceptionWorkerSlot& slot) {
  slot.releases.fetch_add(1);
  slot.notifier.notify_all();
  std::shared_ptr<void> dropped;
  if (std::unique_lock lock(slot.lock, std::try_to_lock); lock.owns_lock()) {
    dropped = std::move(slot.worker);
    slot.worker.reset();
  }
  // Dropped outside the slot's lock.
}

void release_perception_workers(const PerceptionWorkerHolder& holder) {
  if (const auto* single = std::get_if<std::shared_ptr<PerceptionWorkerSlot>>(&holder)) {
    if (*single) release_perception_slot(**single);
    return;
  }
  const auto& pool = std::get<std::shared_ptr<PerceptionWorkerPool>>(holder);
  if (!pool) return;
  std::lock_guard lock(pool->mutex);
  if (pool->current) release_perception_slot(*pool->current);
  std::erase_if(pool->slots, [](const std::weak_ptr<PerceptionWorkerSlot>& weak) {
    auto slot = weak.lock();
    if (!slot) return true;
    release_perception_slot(*slot);
    return false;
  });
}

}  // namespace zor::driver::sdk::worker
