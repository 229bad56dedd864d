#pragma once

// Which process instance a pid names right now: the pid, its creation time
// and its executable. A pid alone proves nothing, because the system reuses
// ids; the three together tell one process from a later one under the same
// pid. `kill_app` proves the process it ends with it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace zor::driver::platform_windows::win32 {

struct ProcessInstanceIdentity {
  std::uint32_t pid = 0;
  // The raw creation time GetProcessTimes gives (100 ns since 1601).
  std::optional<std::uint64_t> creation_time;
  // The full Win32 image path; none when it cannot be read.
  std::optional<std::string> executable;

  friend bool operator==(const ProcessInstanceIdentity&, const ProcessInstanceIdentity&) = default;
};

// OpenProcess with PROCESS_QUERY_LIMITED_INFORMATION, GetProcessTimes, then
// QueryFullProcessImageNameW into 1,024 UTF-16 units (a failure there leaves
// the executable out), the handle closed on every path. Fails with
// "pid {} is outside the Windows process-id range" for 2^32 and above,
// "OpenProcess(pid={}) failed: {}" and "GetProcessTimes(pid={}) failed: {}"
// with the Windows error text. Blocking.
std::expected<ProcessInstanceIdentity, std::string> process_instance_identity(platform::Platform& platform,
                                                                             std::uint64_t pid);

}  // namespace zor::driver::platform_windows::win32
