#include "driver/platform-windows/desktop_session/private_desktop.h"

#include "driver/platform-windows/desktop_session/session_facts.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::desktop_session {

std::string worker_desktop_error_text(const platform::Errors& errors, const WorkerDesktopError& error) {
  if (error.last_error == 0) {
    return error.message;
  }
  return error.message + ": " + windows_error_text(errors, error.last_error);
}

std::expected<WorkerPrivateDesktop, WorkerDesktopError> create_worker_private_desktop(
    platform::Station& station, std::string_view desktop_id, const std::vector<std::uint8_t>& security_descriptor) {
  WorkerPrivateDesktop desktop;
  desktop.name = platform::utf8_to_utf16(std::string(kWorkerDesktopPrefix) + std::string(desktop_id));
  platform::SecurityAttributes attributes;
  attributes.security_descriptor = security_descriptor;
  attributes.inherit_handle = false;
  auto created = station.create_desktop(desktop.name, 0, platform::kGenericAll, attributes);
  if (!created) {
    return std::unexpected(WorkerDesktopError{created.error().code, std::string(kWorkerDesktopFailureText)});
  }
  if (created->is_null()) {
    return std::unexpected(WorkerDesktopError{0, std::string(kWorkerDesktopFailureText)});
  }
  desktop.handle = *created;
  return desktop;
}

}  // namespace zor::driver::platform_windows::desktop_session
