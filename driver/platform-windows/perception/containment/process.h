#pragma once

// The contained worker's process and the walls around it: its command line
// and its environment of exactly eight variables, the process created
// suspended in its AppContainer on its private desktop with exactly three
// inherited handles, the job object that caps it, the null device it
// writes its errors into, and the second process handle its clean-up waits
// on.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/platform-windows/desktop_session/private_desktop.h"
#include "driver/platform-windows/perception/containment/paths.h"
#include "platform/child_processes.h"

namespace zor::driver::platform_windows::perception::containment {

// The command line: elements joined by one space; an element that is empty
// or holds a space, tab or quote is quoted, a run of n backslashes before a
// quote written as 2n+1 and before the closing quote as 2n.
std::u16string build_command_line(std::u16string_view executable, const std::vector<std::string>& arguments);
std::u16string quote_command_line_element(std::u16string_view element);

// The worker's private folders inside its private directory.
struct WorkerProfileFolders {
  std::u16string profile;  // <private>\profile
  std::u16string roaming;  // <profile>\AppData\Roaming
  std::u16string local;    // <profile>\AppData\Local
};
WorkerProfileFolders worker_profile_folders(std::u16string_view private_directory);

// The environment block: APPDATA, LOCALAPPDATA, PATH, SystemRoot, TEMP,
// TMP, USERPROFILE, windir (sorted by their texts lower-cased), each
// "NAME=value" and a NUL, then one more NUL.
std::u16string build_environment_block(const WorkerProfileFolders& folders, std::u16string_view private_directory,
                                       std::u16string_view windows_directory);

// The three standard handles, as the worker inherits them.
struct StandardHandles {
  platform::InheritedHandle input;   // the request pipe's worker end
  platform::InheritedHandle output;  // the response pipe's worker end
  platform::InheritedHandle error;   // the null device
};

struct ProcessInformation {
  platform::ChildHandle process;
  platform::ChildHandle thread;  // suspended
  std::uint32_t process_id = 0;
  std::uint32_t thread_id = 0;
};

// Starts the worker suspended (the steps in order: names, command line,
// profile folders, Windows directory, environment, attribute list with the
// handle list and the AppContainer, startup information, CreateProcessW,
// the list deleted whatever happened). The caller owns the handles.
Launch<ProcessInformation> launch_contained_worker_process(platform::Platform& platform,
                                                           platform::ChildProcesses& children,
                                                           std::u16string_view executable,
                                                           const std::vector<std::string>& arguments,
                                                           std::u16string_view private_directory,
                                                           std::u16string_view desktop_name,
                                                           const StandardHandles& handles, platform::Sid app_container,
                                                           platform::SecurityDescriptor process_descriptor);

// "failed to launch the contained perception worker", "os error 2": the
// executable went between its resolution and the launch.
VisualParseError missing_worker_executable_error();

// The job's limits, the same in every launch.
struct ContainmentLimits {
  std::chrono::nanoseconds cpu_time = std::chrono::seconds(900);
  std::uint64_t job_memory = 17179869184ULL;  // 16 GiB
  std::uint32_t active_processes = 1;
};

inline constexpr std::uint32_t kJobLimitFlags = 0x260A;
inline constexpr std::uint32_t kJobUiRestrictions = 0xFF;

// The per-process user time in 100 ns units: whole seconds times 10^7,
// saturating.
std::int64_t user_time_limit_ticks(std::chrono::nanoseconds cpu_time);
// The limit record of information class 9.
platform::JobExtendedLimits job_limits_record(const ContainmentLimits& limits);

// The unnamed job with its limits and UI restrictions; closed again when
// either is refused.
Launch<platform::ChildHandle> create_worker_job_object(platform::Platform& platform, platform::ChildProcesses& children,
                                                       const ContainmentLimits& limits,
                                                       platform::SecurityDescriptor job_descriptor);
// "NUL" for writing, inheritable.
Launch<platform::NullDevice> open_null_device(platform::Platform& platform, platform::ChildProcesses& children);
// A second handle to the worker process, the same access, not inheritable.
Launch<platform::ChildHandle> retain_worker_process_handle(platform::Platform& platform,
                                                           platform::ChildProcesses& children,
                                                           platform::ChildHandle process);

// The private desktop "zor-perception-<token>" under the desktop
// descriptor (its self-relative copy): "failed to create the private
// desktop for the perception worker" with the last error.
Launch<desktop_session::WorkerPrivateDesktop> create_private_desktop(platform::Platform& platform,
                                                                    std::string_view launch_token,
                                                                    platform::SecurityDescriptor desktop_descriptor);

}  // namespace zor::driver::platform_windows::perception::containment
