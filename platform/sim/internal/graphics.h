#pragma once

// The graphics facility of the simulated desktop: device creation answers
// the fixture's `graphics.d3d11_device` HRESULT (S_OK unless given); the
// fault plan's "create_d3d11_device" rule overrides it.

#include "platform/graphics.h"
#include "platform/sim/world.h"

namespace zor::platform::sim {

class SimGraphics final : public Graphics {
 public:
  explicit SimGraphics(World& world) : world_(world) {}

  HResult create_d3d11_hardware_device() override;

 private:
  World& world_;
};

}  // namespace zor::platform::sim
