#include "platform/sim/system.h"

#include <limits>
#include <mutex>
#include <shared_mutex>

namespace zor::platform::sim {

SystemDirectory SimSystem::system_directory(std::size_t capacity) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::system_directory, std::nullopt);
  if (gate.kind == FaultOutcome::Kind::fail) {
    (void)fail_os(gate.code);
    return {};
  }
  if (gate.kind == FaultOutcome::Kind::null_result) {
    return {};
  }
  std::shared_lock lock(world_.mutex);
  const std::u16string& directory = world_.system_directory;
  // The call's UINT: a directory that cannot be measured in it reads as a
  // failure.
  constexpr std::size_t kLimit = std::numeric_limits<std::uint32_t>::max();
  if (directory.size() >= kLimit) {
    lock.unlock();
    (void)fail_os(os_error::insufficient_buffer);
    return {};
  }
  if (directory.size() + 1 > capacity) {
    return {static_cast<std::uint32_t>(directory.size() + 1), {}};
  }
  return {static_cast<std::uint32_t>(directory.size()), directory};
}

}  // namespace zor::platform::sim
