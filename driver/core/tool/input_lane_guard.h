#pragma once

// A hold on the desktop input lane, shared by reference. The call that took
// the lane keeps one reference in its `InputLaneHolder`; the tool gets
// another through its `CallContext` and may copy it into work that outlives
// the call. The lane is free again only when the last reference is gone.
//
// Kept apart from input_lane.h so that tool.h can carry a guard without
// pulling in the lane itself.

#include <cstdint>
#include <memory>
#include <utility>

namespace zor::driver::core::tool {

class DesktopInputLane;
class InputLaneHolder;
struct LanePermit;
void end_input_lane_call(InputLaneHolder& holder);

class InputLaneGuard {
 public:
  // An empty guard: holds nothing.
  InputLaneGuard() = default;

  // True while this reference holds the lane.
  explicit operator bool() const { return permit_ != nullptr; }
  // The acquisition this hold belongs to (1 for the lane's first); 0 when
  // empty.
  std::uint64_t generation() const;
  // Drops this reference; the last one frees the lane.
  void reset() { permit_.reset(); }

 private:
  friend class DesktopInputLane;
  friend void end_input_lane_call(InputLaneHolder& holder);
  explicit InputLaneGuard(std::shared_ptr<const LanePermit> permit) : permit_(std::move(permit)) {}

  std::shared_ptr<const LanePermit> permit_;
};

}  // namespace zor::driver::core::tool
