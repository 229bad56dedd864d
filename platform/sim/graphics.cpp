#include "platform/sim/internal/graphics.h"

#include <shared_mutex>

namespace zor::platform::sim {

HResult SimGraphics::create_d3d11_hardware_device() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::create_d3d11_device, std::nullopt);
  if (gate.kind == FaultOutcome::Kind::fail) return HResult{static_cast<std::int32_t>(gate.code)};
  if (gate.kind == FaultOutcome::Kind::null_result) return HResult{0};
  std::shared_lock lock(world_.mutex);
  return world_.d3d11_device;
}

}  // namespace zor::platform::sim
