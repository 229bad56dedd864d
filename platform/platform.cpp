#include "platform/platform.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <memory>

#include "platform/credentials.h"
#include "platform/sim/demo_identity.h"
#include "platform/sim/desktop.h"
#include "platform/sim/settings.h"

namespace zor::platform {

Platform& default_platform() {
  // No native desktop backend exists in this build: the process runs on the
  // demo desktop. The fixture is part of the program, so a failure to load
  // it is a fault of the build, not of any input.
  //
  // Kept for the whole process and never destroyed, so threads still using
  // it while the process exits find it intact.
  static sim::SimDesktop* const desktop = [] {
    // The demo's machine GUID is this host's systemd machine id.
    Json fixture = Json::parse(sim::demo_fixture_text(), nullptr, false);
    std::ifstream machine_id_file("/etc/machine-id");
    std::string machine_id;
    std::getline(machine_id_file, machine_id);
    if (const auto guid = sim::machine_guid_from_machine_id(machine_id)) sim::add_reg_program(fixture, *guid);
    // The settings the person and the administrator made on this computer
    // (ZOR_DEMO_SETTINGS_FILE names them) over the demo's own.
    if (const char* named = std::getenv("ZOR_DEMO_SETTINGS_FILE"); named != nullptr && *named != '\0') {
      if (auto applied = sim::apply_settings_file(fixture, named); !applied) {
        std::fprintf(stderr, "zor: the demo settings file %s: %s\n", named, applied.error().c_str());
        std::fflush(stderr);
        std::_Exit(2);
      }
    }
    auto loaded = sim::SimDesktop::from_json(fixture, system_clock());
    if (!loaded) {
      std::fprintf(stderr, "zor: the built-in demo desktop fixture is invalid: %s\n", loaded.error().c_str());
      std::abort();
    }
    static sim::SimDesktop* const made = loaded->release();
    // The person's browser ends with the desktop: at the program's exit,
    // with every process of its tree, before the program's files go.
    std::atexit([] { made->end_host_browsers(); });
    return made;
  }();
  return *desktop;
}

}  // namespace zor::platform

namespace zor::platform {

OsResult<StartedProcess> Processes::create_process(const ProcessCreation&) {
  return std::unexpected(OsError{os_error::call_not_implemented});
}
OsResult<WaitAnswer> Processes::wait_for_process(ProcessHandle, std::chrono::milliseconds) {
  return std::unexpected(OsError{os_error::call_not_implemented});
}
OsResult<InputIdleAnswer> Processes::wait_for_input_idle(ProcessHandle, std::chrono::milliseconds) {
  return std::unexpected(OsError{os_error::call_not_implemented});
}
OsResult<std::uint32_t> Processes::process_exit_code(ProcessHandle) {
  return std::unexpected(OsError{os_error::call_not_implemented});
}
OsResult<void> Processes::terminate_process(ProcessHandle, std::uint32_t) {
  return std::unexpected(OsError{os_error::call_not_implemented});
}
OsResult<ProcessTimes> Processes::process_times(ProcessHandle) {
  return std::unexpected(OsError{os_error::call_not_implemented});
}
OsResult<ProcessHandle> Shell::shell_execute_ex(const ShellExecuteRequest&) {
  return std::unexpected(OsError{os_error::call_not_implemented});
}
HResult Shell::set_overlay_icon(WindowId, std::optional<std::u16string_view>) {
  return HResult{hresult::not_implemented};
}
OsResult<StartedProcess> Processes::create_process_command_line(const CommandLineCreation&) {
  return std::unexpected(OsError{os_error::call_not_implemented});
}
OsResult<StartedProcess> Processes::create_process_as_user(TokenHandle, const CommandLineCreation&) {
  return std::unexpected(OsError{os_error::call_not_implemented});
}
OsResult<ProcessId> Processes::process_id(ProcessHandle) {
  return std::unexpected(OsError{os_error::call_not_implemented});
}
OsResult<TokenElevation> Processes::current_process_token_elevation() {
  return std::unexpected(OsError{os_error::call_not_implemented});
}
OsResult<SaferLevelHandle> Processes::safer_create_level(std::uint32_t, std::uint32_t) {
  return std::unexpected(OsError{os_error::call_not_implemented});
}
OsResult<TokenHandle> Processes::safer_compute_token_from_level(SaferLevelHandle) {
  return std::unexpected(OsError{os_error::call_not_implemented});
}
OsResult<void> Processes::safer_close_level(SaferLevelHandle) {
  return std::unexpected(OsError{os_error::call_not_implemented});
}
OsResult<void> Processes::set_token_integrity_level(TokenHandle, std::uint32_t) {
  return std::unexpected(OsError{os_error::call_not_implemented});
}
OsResult<void> Processes::remove_token_privileges(TokenHandle, std::span<const std::u16string>) {
  return std::unexpected(OsError{os_error::call_not_implemented});
}
OsResult<void> Processes::close_token(TokenHandle) {
  return std::unexpected(OsError{os_error::call_not_implemented});
}
PackageIdentityAnswer Processes::package_family_name(ProcessHandle, std::size_t) {
  return {os_error::appmodel_no_package, {}};
}
PackageIdentityAnswer Processes::application_user_model_id(ProcessHandle, std::size_t) {
  return {os_error::appmodel_no_package, {}};
}

namespace {
class NoCredentials final : public Credentials {
 public:
  OsResult<GenericCredential> read(std::u16string_view) override {
    return std::unexpected(OsError{os_error::call_not_implemented});
  }
  OsResult<void> write(const GenericCredential&) override {
    return std::unexpected(OsError{os_error::call_not_implemented});
  }
  OsResult<void> remove(std::u16string_view) override { return std::unexpected(OsError{os_error::call_not_implemented}); }
};
}  // namespace

Credentials& unavailable_credentials() {
  static NoCredentials none;
  return none;
}

void Threads::sleep_for(std::chrono::nanoseconds pause) {
  const auto whole = std::chrono::ceil<std::chrono::milliseconds>(pause).count();
  sleep(static_cast<std::uint32_t>(std::clamp<std::int64_t>(whole, 0, 0xFFFFFFFEll)));
}

}  // namespace zor::platform
