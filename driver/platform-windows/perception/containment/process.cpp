#include "driver/platform-windows/perception/containment/process.h"

#include <algorithm>
#include <limits>

#include "platform/path.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::perception::containment {

using core::perception::Failure;
using core::perception::last_system_error;
using core::perception::os_error_detail;
using core::perception::perception_error;

std::u16string quote_command_line_element(std::u16string_view element) {
  const bool plain = !element.empty() && element.find_first_of(u" \t\"") == std::u16string_view::npos;
  if (plain) return std::u16string(element);
  std::u16string out = u"\"";
  std::size_t backslashes = 0;
  for (char16_t c : element) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    if (c == u'"') {
      out.append(2 * backslashes + 1, u'\\');
    } else {
      out.append(backslashes, u'\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, u'\\');
  out += u'"';
  return out;
}

std::u16string build_command_line(std::u16string_view executable, const std::vector<std::string>& arguments) {
  std::u16string line = quote_command_line_element(executable);
  for (const auto& argument : arguments) {
    line += u' ';
    line += quote_command_line_element(platform::utf8_to_utf16(argument));
  }
  return line;
}

WorkerProfileFolders worker_profile_folders(std::u16string_view private_directory) {
  WorkerProfileFolders folders;
  folders.profile = platform::join_paths(private_directory, u"profile");
  folders.roaming = platform::join_paths(platform::join_paths(folders.profile, u"AppData"), u"Roaming");
  folders.local = platform::join_paths(platform::join_paths(folders.profile, u"AppData"), u"Local");
  return folders;
}

namespace {

// Unpaired surrogates become U+FFFD, as every text written into the
// environment.
std::u16string well_formed(std::u16string_view text) {
  return platform::utf8_to_utf16(platform::utf16_to_utf8(text));
}

std::string lowered(std::u16string_view text) { return platform::ascii_lowercase(platform::utf16_to_utf8(text)); }

}  // namespace

std::u16string build_environment_block(const WorkerProfileFolders& folders, std::u16string_view private_directory,
                                       std::u16string_view windows_directory) {
  const std::u16string windows = well_formed(windows_directory);
  const std::u16string temp = well_formed(private_directory);
  std::vector<std::u16string> entries{
      u"APPDATA=" + well_formed(folders.roaming),
      u"LOCALAPPDATA=" + well_formed(folders.local),
      u"PATH=" + windows + u"\\System32",
      u"SystemRoot=" + windows,
      u"TEMP=" + temp,
      u"TMP=" + temp,
      u"USERPROFILE=" + well_formed(folders.profile),
      u"windir=" + windows,
  };
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return lowered(a) < lowered(b); });
  std::u16string block;
  for (const auto& entry : entries) {
    block += entry;
    block += u'\0';
  }
  block += u'\0';
  return block;
}

namespace {

// CreateDirectoryW of every missing folder down to `path`; an existing
// folder is no failure.
platform::OsResult<void> create_directory_all(platform::Files& files, std::u16string_view path) {
  std::vector<std::u16string> missing;
  std::u16string at(path);
  while (true) {
    if (auto opened = files.open(at, platform::LinkHandling::follow)) {
      platform::UniqueFileHandle held(files, *opened);
      break;
    }
    missing.push_back(at);
    auto parent = platform::parent_path(at);
    if (!parent || parent->empty()) break;
    at = std::u16string(*parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    auto made = files.create_directory(*it);
    if (!made && made.error().code != platform::os_error::already_exists) return std::unexpected(made.error());
  }
  return {};
}

constexpr std::size_t kWindowsDirectoryCapacity = 260;

}  // namespace

Launch<ProcessInformation> launch_contained_worker_process(platform::Platform& platform,
                                                           platform::ChildProcesses& children,
                                                           std::u16string_view executable,
                                                           const std::vector<std::string>& arguments,
                                                           std::u16string_view private_directory,
                                                           std::u16string_view desktop_name,
                                                           const StandardHandles& handles, platform::Sid app_container,
                                                           platform::SecurityDescriptor process_descriptor) {
  // 1 to 3: the application name, the command line, the current folder.
  const std::u16string application_name(executable);
  const std::u16string command_line = build_command_line(executable, arguments);
  const std::u16string current_directory(private_directory);

  // 4: the private profile folders.
  const WorkerProfileFolders folders = worker_profile_folders(private_directory);
  auto& files = platform.files();
  if (auto made = create_directory_all(files, folders.profile); !made) {
    return std::unexpected(perception_error(Failure::create_profile_directory, os_error_detail(made.error().code)));
  }
  if (auto made = create_directory_all(files, folders.roaming); !made) {
    return std::unexpected(perception_error(Failure::create_roaming_directory, os_error_detail(made.error().code)));
  }
  if (auto made = create_directory_all(files, folders.local); !made) {
    return std::unexpected(perception_error(Failure::create_local_directory, os_error_detail(made.error().code)));
  }

  // 5: the Windows directory, 1 to 259 units.
  const auto windows = platform.system().windows_directory(kWindowsDirectoryCapacity);
  if (windows.result == 0 || windows.result >= kWindowsDirectoryCapacity) {
    const std::uint32_t error = platform.errors().last_error();
    return std::unexpected(last_system_error(Failure::read_system_directory, error));
  }

  // 6: the environment.
  const std::u16string environment = build_environment_block(folders, private_directory, windows.text);

  // 7: the attribute list for two attributes.
  const std::size_t size = children.attribute_list_size(2);
  if (size == 0) {
    return std::unexpected(last_system_error(Failure::size_attribute_list, platform.errors().last_error()));
  }
  const std::size_t rounded = (size + 7) / 8 * 8;
  auto list = children.initialize_attribute_list(2, rounded);
  if (!list) return std::unexpected(last_system_error(Failure::create_attribute_list, list.error().code));
  struct ListDeleter {
    platform::ChildProcesses& children;
    platform::AttributeList list;
    ~ListDeleter() { children.delete_attribute_list(list); }
  } deleter{children, *list};

  // 8: exactly the three standard handles, and the AppContainer.
  const std::array<platform::InheritedHandle, 3> inherited{handles.input, handles.output, handles.error};
  if (auto set = children.set_handle_list(*list, inherited); !set) {
    return std::unexpected(last_system_error(Failure::restrict_handles, set.error().code));
  }
  if (auto set = children.set_security_capabilities(*list, app_container); !set) {
    return std::unexpected(last_system_error(Failure::place_in_container, set.error().code));
  }

  // 9 and 10: the startup information and the creation.
  platform::ProcessCreationW creation;
  creation.application_name = application_name;
  creation.command_line = command_line;
  creation.process_security = platform::KernelSecurityAttributes{24, process_descriptor.value, false};
  creation.thread_security = creation.process_security;
  creation.inherit_handles = true;
  creation.creation_flags = platform::process_flags::create_suspended |
                            platform::process_flags::create_unicode_environment |
                            platform::process_flags::extended_startupinfo_present |
                            platform::process_flags::create_no_window;
  creation.environment = environment;
  creation.current_directory = current_directory;
  creation.startup.size = platform::process_flags::startupinfoex_size;
  creation.startup.desktop = std::u16string(desktop_name);
  creation.startup.flags = platform::process_flags::startf_usestdhandles | platform::process_flags::startf_useshowwindow;
  creation.startup.show_window = platform::process_flags::sw_hide;
  creation.startup.standard_handles = inherited;
  creation.startup.attribute_list = *list;
  auto created = children.create_process(creation);
  if (!created) return std::unexpected(last_system_error(Failure::launch, created.error().code));

  // 11: the list goes with `deleter`.
  return ProcessInformation{created->process, created->thread, created->pid, created->pid};
}

VisualParseError missing_worker_executable_error() { return perception_error(Failure::launch, os_error_detail(2)); }

std::int64_t user_time_limit_ticks(std::chrono::nanoseconds cpu_time) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(cpu_time).count();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (seconds <= 0) return 0;
  if (seconds > kMax / 10000000) return kMax;
  return seconds * 10000000;
}

platform::JobExtendedLimits job_limits_record(const ContainmentLimits& limits) {
  platform::JobExtendedLimits record;
  record.limit_flags = kJobLimitFlags;
  record.per_process_user_time_limit = user_time_limit_ticks(limits.cpu_time);
  record.active_process_limit = limits.active_processes;
  record.job_memory_limit = limits.job_memory;
  return record;
}

Launch<platform::ChildHandle> create_worker_job_object(platform::Platform& platform, platform::ChildProcesses& children,
                                                       const ContainmentLimits& limits,
                                                       platform::SecurityDescriptor job_descriptor) {
  (void)platform;
  auto job = children.create_job_object(platform::KernelSecurityAttributes{24, job_descriptor.value, false});
  if (!job) return std::unexpected(last_system_error(Failure::create_job, job.error().code));
  if (auto set = children.set_job_limits(*job, platform::process_flags::job_extended_limit_information,
                                         job_limits_record(limits), platform::process_flags::job_extended_limit_size);
      !set) {
    const std::uint32_t error = set.error().code;
    (void)children.close(*job);
    return std::unexpected(last_system_error(Failure::job_limits, error));
  }
  if (auto set = children.set_job_ui_restrictions(*job, kJobUiRestrictions); !set) {
    const std::uint32_t error = set.error().code;
    (void)children.close(*job);
    return std::unexpected(last_system_error(Failure::job_ui_restrictions, error));
  }
  return *job;
}

Launch<platform::NullDevice> open_null_device(platform::Platform& platform, platform::ChildProcesses& children) {
  (void)platform;
  auto device = children.open_null_device(platform::KernelSecurityAttributes{24, 0, true});
  if (!device) return std::unexpected(last_system_error(Failure::open_null_device, device.error().code));
  return *device;
}

Launch<platform::ChildHandle> retain_worker_process_handle(platform::Platform& platform,
                                                           platform::ChildProcesses& children,
                                                           platform::ChildHandle process) {
  (void)platform;
  auto duplicate = children.duplicate_process_handle(process);
  if (!duplicate) return std::unexpected(last_system_error(Failure::retain_process, duplicate.error().code));
  return *duplicate;
}

Launch<desktop_session::WorkerPrivateDesktop> create_private_desktop(platform::Platform& platform,
                                                                    std::string_view launch_token,
                                                                    platform::SecurityDescriptor desktop_descriptor) {
  auto bytes = platform.security().self_relative_descriptor(desktop_descriptor);
  if (!bytes) return std::unexpected(last_system_error(Failure::create_desktop, bytes.error().code));
  auto desktop = desktop_session::create_worker_private_desktop(platform.station(), launch_token, *bytes);
  if (!desktop) return std::unexpected(last_system_error(Failure::create_desktop, desktop.error().last_error));
  return std::move(*desktop);
}

}  // namespace zor::driver::platform_windows::perception::containment
