#pragma once

// The claims a call holds on input targets while it runs, and their release.
//
// - The busy-target set: the process ids some call is typing into. A second
//   call for a present id is refused (`lane_busy_refusal`).
// - An input lane, one per target and shared by reference: the token of the
//   call holding it and the instant it was last released (or the held marker
//   while a call holds it).
//
// A call keeps both in its `LaneLease`; dropping the lease releases them,
// whatever way the call ended. Taking a lane (waiting, settle delay, refusal)
// is the lane step's business; this file only keeps the state it works on.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "common/clock.h"

namespace zor::driver::core::tool {

class BusyTargetSet {
 public:
  // False when the key is already present.
  bool insert(std::uint64_t key);
  void remove(std::uint64_t key);
  bool contains(std::uint64_t key) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::uint64_t> keys_;
};

// The process-wide set.
BusyTargetSet& busy_targets();

class InputLane {
 public:
  enum class Phase : std::uint8_t { never_held, held, released };
  struct State {
    std::uint64_t holder_token = 0;
    Phase phase = Phase::never_held;
    Clock::Steady released_at{};  // meaningful in phase `released`
  };

  explicit InputLane(Clock& clock) : clock_(clock) {}

  // Marks the lane held by a new holder and returns the holder's token. The
  // state before the call is written to `previous` when given, so the lane
  // step can wait out the settle delay after the previous release.
  std::uint64_t take(State* previous = nullptr);

  // Sets the release instant to now when `token` is still the lane's holder
  // and the lane is held; a hold overtaken by a later call changes nothing.
  void release(std::uint64_t token);

  State state() const;

 private:
  Clock& clock_;
  mutable std::mutex mutex_;
  std::uint64_t counter_ = 0;  // the last token handed out
  State state_;
};

struct LaneHold {
  std::shared_ptr<InputLane> lane;
  std::uint64_t token = 0;
};

// A call's claims. Movable; released when destroyed or by `release`.
class LaneLease {
 public:
  explicit LaneLease(BusyTargetSet& targets = busy_targets()) : targets_(&targets) {}
  LaneLease(LaneLease&& other) noexcept;
  LaneLease& operator=(LaneLease&& other) noexcept;
  LaneLease(const LaneLease&) = delete;
  LaneLease& operator=(const LaneLease&) = delete;
  ~LaneLease() { release(); }

  // Records the busy-target key the call inserted.
  void hold_busy_target(std::uint64_t key) { busy_key_ = key; }
  // Records the lane hold the call took.
  void hold_lane(LaneHold hold) { hold_ = std::move(hold); }

  bool holds_busy_target() const { return busy_key_.has_value(); }
  bool holds_lane() const { return hold_.has_value(); }

  // Removes the busy-target key, then releases the lane hold. Each takes only
  // its own lock. Safe to call more than once.
  void release();

 private:
  BusyTargetSet* targets_;
  std::optional<std::uint64_t> busy_key_;
  std::optional<LaneHold> hold_;
};

}  // namespace zor::driver::core::tool
