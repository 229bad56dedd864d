#include "src/update/update_slot.h"

namespace zor::app::update {

void UpdateSlot::store(PendingUpdate update) {
  std::optional<PendingUpdate> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped = std::move(pending_);
    pending_ = std::move(update);
  }
  if (ready_) ready_();
}

std::optional<PendingUpdate> UpdateSlot::take() {
  std::lock_guard lock(mutex_);
  std::optional<PendingUpdate> out = std::move(pending_);
  pending_.reset();
  return out;
}

std::optional<std::string> UpdateSlot::pending_version() const {
  std::lock_guard lock(mutex_);
  if (!pending_) return std::nullopt;
  return pending_->version;
}

std::optional<std::string> pending_update_version(const UpdateSlot& slot) { return slot.pending_version(); }

}  // namespace zor::app::update
