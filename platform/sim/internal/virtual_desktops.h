#pragma once

// Virtual desktops of the simulated desktop: the person sees the current
// virtual desktop; a window marked `"virtual_desktop": "other"` in its
// fixture is on another one. Creating the manager needs a COM apartment on
// the calling thread; the fault plan's "create_virtual_desktop_manager" rule
// makes it fail as on a system without one. Managers hold the desktop only
// through its `WorldLink`, so they may outlive it (their calls then fail).

#include <memory>

#include "platform/sim/world.h"
#include "platform/virtual_desktops.h"

namespace zor::platform::sim {

class SimVirtualDesktops final : public VirtualDesktops {
 public:
  explicit SimVirtualDesktops(World& world) : world_(world) {}

  HrResult<std::unique_ptr<VirtualDesktopManager>> create_manager() override;

 private:
  World& world_;
};

}  // namespace zor::platform::sim
