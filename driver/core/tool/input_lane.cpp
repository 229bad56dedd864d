#include "driver/core/tool/input_lane.h"

#include <utility>

namespace zor::driver::core::tool {

bool BusyTargetSet::insert(std::uint64_t key) {
  std::lock_guard lock(mutex_);
  return keys_.insert(key).second;
}

void BusyTargetSet::remove(std::uint64_t key) {
  std::lock_guard lock(mutex_);
  keys_.erase(key);
}

bool BusyTargetSet::contains(std::uint64_t key) const {
  std::lock_guard lock(mutex_);
  return keys_.contains(key);
}

BusyTargetSet& busy_targets() {
  // Never destroyed: calls may still release claims while the process exits.
  static auto* set = new BusyTargetSet;
  return *set;
}

std::uint64_t InputLane::take(State* previous) {
  std::lock_guard lock(mutex_);
  // Drawn under the mutex so the token order is the order the lane was taken.
  const std::uint64_t token = ++counter_;
  if (previous != nullptr) {
    *previous = state_;
  }
  state_.holder_token = token;
  state_.phase = Phase::held;
  return token;
}

void InputLane::release(std::uint64_t token) {
  std::lock_guard lock(mutex_);
  if (state_.phase == Phase::held && state_.holder_token == token) {
    state_.phase = Phase::released;
    state_.released_at = clock_.now();
  }
}

InputLane::State InputLane::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

LaneLease::LaneLease(LaneLease&& other) noexcept
    : targets_(other.targets_), busy_key_(std::exchange(other.busy_key_, std::nullopt)),
      hold_(std::exchange(other.hold_, std::nullopt)) {}

LaneLease& LaneLease::operator=(LaneLease&& other) noexcept {
  if (this != &other) {
    release();
    targets_ = other.targets_;
    busy_key_ = std::exchange(other.busy_key_, std::nullopt);
    hold_ = std::exchange(other.hold_, std::nullopt);
  }
  return *this;
}

void LaneLease::release() {
  if (busy_key_) {
    targets_->remove(*busy_key_);
    busy_key_.reset();
  }
  if (hold_) {
    LaneHold hold = std::move(*hold_);
    hold_.reset();
    hold.lane->release(hold.token);
  }
}

}  // namespace zor::driver::core::tool
