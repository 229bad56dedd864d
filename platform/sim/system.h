#pragma once

// The system facts of the simulated desktop: the system directory, as the
// fixture's `desktop.system_directory` gives it.

#include "platform/sim/world.h"
#include "platform/system.h"

namespace zor::platform::sim {

class SimSystem final : public System {
 public:
  explicit SimSystem(World& world) : world_(world) {}

  SystemDirectory system_directory(std::size_t capacity) override;

 private:
  World& world_;
};

}  // namespace zor::platform::sim
