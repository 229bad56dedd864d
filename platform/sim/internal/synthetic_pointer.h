#pragma once

// The simulated desktop's synthetic pointer devices: a pen or touch frame
// goes to the window under its point (plus the virtual desktop's origin);
// the up frame of a contact makes a tap there: a left click, or a right
// click with the pen's barrel button, read through the window's thread's
// queue as pen input.

#include "platform/pointer.h"
#include "platform/sim/world.h"

namespace zor::platform::sim {

class SimSyntheticPointer final : public SyntheticPointer {
 public:
  explicit SimSyntheticPointer(World& world) : world_(world) {}

  OsResult<SyntheticPointerDevice> create_device(PointerType type, std::uint32_t max_contacts,
                                                 std::uint32_t feedback) override;
  OsResult<void> inject(SyntheticPointerDevice device, std::span<const PointerFrame> frames) override;
  void destroy_device(SyntheticPointerDevice device) override;

 private:
  World& world_;
};

}  // namespace zor::platform::sim
