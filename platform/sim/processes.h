#pragma once

// The processes facility of the simulated desktop.

#include "platform/processes.h"
#include "platform/sim/world.h"

namespace zor::platform::sim {

class SimProcesses final : public Processes {
 public:
  explicit SimProcesses(World& world) : world_(world) {}

  OsResult<ProcessHandle> open_process(ProcessId pid, std::uint32_t access) override;
  OsResult<void> close_handle(ProcessHandle handle) override;
  OsResult<std::u16string> image_path(ProcessHandle handle, ImagePathForm form, std::size_t capacity) override;

 private:
  // The fault target of a call on a handle: the handle's process.
  std::optional<FaultTarget> handle_target(ProcessHandle handle) const;

  World& world_;
};

}  // namespace zor::platform::sim
