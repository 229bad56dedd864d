#pragma once

// The private desktop a contained perception worker runs on: a desktop of
// the process's window station that the person never sees, created for the
// worker and closed (`Station::close_desktop`) by whoever holds it.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace zor::driver::platform_windows::desktop_session {

inline constexpr std::string_view kWorkerDesktopPrefix = "zor-perception-";
inline constexpr std::string_view kWorkerDesktopFailureText =
    "failed to create the private desktop for the perception worker";

struct WorkerPrivateDesktop {
  std::u16string name;
  platform::UserObjectHandle handle;
};

// Why the desktop could not be made: the system's last error (0 when the
// call gave a null handle without one) and `kWorkerDesktopFailureText`.
struct WorkerDesktopError {
  std::uint32_t last_error = 0;
  std::string message;
};

// "<message>: <the system's text of the code>" (`windows_error_text`), or
// the message alone without a code.
std::string worker_desktop_error_text(const platform::Errors& errors, const WorkerDesktopError& error);

// Creates "zor-perception-<desktop_id>" with no device, no device mode,
// flags 0 and every access right, under `security_descriptor` (a
// self-relative descriptor) with a handle no child process inherits. Each
// call is a fresh creation: for a name that exists the system opens that
// desktop.
std::expected<WorkerPrivateDesktop, WorkerDesktopError> create_worker_private_desktop(
    platform::Station& station, std::string_view desktop_id, const std::vector<std::uint8_t>& security_descriptor);

}  // namespace zor::driver::platform_windows::desktop_session
