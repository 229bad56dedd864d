#include "driver/platform-windows/win32/process_identity.h"

#include <limits>

#include "driver/platform-windows/desktop_session/session_facts.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::win32 {
namespace {

constexpr std::size_t kProcessImagePathUnits = 1024;

}  // namespace

std::expected<ProcessInstanceIdentity, std::string> process_instance_identity(platform::Platform& platform,
                                                                             std::uint64_t pid) {
  if (pid > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected("pid " + std::to_string(pid) + " is outside the Windows process-id range");
  }
  const auto id = static_cast<std::uint32_t>(pid);
  auto& processes = platform.processes();
  auto opened = processes.open_process(id, platform::process_access::query_limited_information);
  if (!opened || !*opened) {
    const std::uint32_t code = opened ? platform.errors().last_error() : opened.error().code;
    return std::unexpected("OpenProcess(pid=" + std::to_string(id) +
                           ") failed: " + desktop_session::windows_error_text(platform.errors(), code));
  }
  const platform::UniqueProcessHandle handle(processes, *opened);
  auto times = processes.process_times(handle.get());
  if (!times) {
    return std::unexpected("GetProcessTimes(pid=" + std::to_string(id) + ") failed: " +
                           desktop_session::windows_error_text(platform.errors(), times.error().code));
  }
  ProcessInstanceIdentity identity;
  identity.pid = id;
  identity.creation_time = times->creation;
  if (auto path = processes.image_path(handle.get(), platform::ImagePathForm::win32, kProcessImagePathUnits);
      path && !path->empty()) {
    identity.executable = platform::utf16_to_utf8(*path);
  }
  return identity;
}

}  // namespace zor::driver::platform_windows::win32
