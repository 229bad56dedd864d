#include "platform/sim/internal/processes.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "platform/sim/programs.h"

namespace zor::platform::sim {
namespace {

using Kind = FaultOutcome::Kind;

// "C:\dir\file.exe" as the kernel names it: the drive letter becomes its
// volume device. A path without a drive letter is kept.
std::u16string native_path(const std::u16string& path) {
  if (path.size() >= 3 && path[1] == u':' && path[2] == u'\\') {
    char16_t letter = path[0];
    if (letter >= u'a' && letter <= u'z') letter = static_cast<char16_t>(letter - u'a' + u'A');
    if (letter >= u'A' && letter <= u'Z') {
      std::u16string out = u"\\Device\\HarddiskVolume";
      const int volume = letter - u'A' + 1;
      if (volume >= 10) out.push_back(static_cast<char16_t>(u'0' + volume / 10));
      out.push_back(static_cast<char16_t>(u'0' + volume % 10));
      out.append(path, 2);
      return out;
    }
  }
  return path;
}

}  // namespace

std::optional<FaultTarget> SimProcesses::handle_target(ProcessHandle handle) const {
  std::shared_lock lock(world_.mutex);
  auto it = world_.handles.find(handle.value);
  if (it == world_.handles.end()) {
    return std::nullopt;
  }
  return FaultTarget::process(it->second.pid);
}

OsResult<ProcessHandle> SimProcesses::open_process(ProcessId pid, std::uint32_t access) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::open_process, FaultTarget::process(pid));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return ProcessHandle{};
  (void)running_program_entries(world_);  // processes past their end leave the table first
  std::unique_lock lock(world_.mutex);
  auto it = world_.processes.find(pid);
  if (pid == 0 || it == world_.processes.end()) {
    lock.unlock();
    return fail_os(os_error::invalid_parameter);
  }
  if ((it->second.denied_access & access) != 0) {
    lock.unlock();
    return fail_os(os_error::access_denied);
  }
  const ProcessHandle handle{world_.next_handle};
  world_.next_handle += 4;
  world_.handles.emplace(handle.value, HandleState{pid, access, it->second.image, it->second.integrity,
                                                   it->second.started, it->second.creation_time,
                                                   it->second.package_family_name, it->second.aumid});
  return handle;
}

OsResult<void> SimProcesses::close_handle(ProcessHandle handle) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::close_handle, handle_target(handle));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  // A close answered with a null result reports success and leaves the
  // handle open: the leak a test can then see.
  if (gate.kind == Kind::null_result) return {};
  std::unique_lock lock(world_.mutex);
  if (world_.handles.erase(handle.value) == 0) {
    lock.unlock();
    return fail_os(os_error::invalid_handle);
  }
  return {};
}

OsResult<std::u16string> SimProcesses::image_path(ProcessHandle handle, ImagePathForm form, std::size_t capacity) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::image_path, handle_target(handle));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return std::u16string();
  std::shared_lock lock(world_.mutex);
  auto it = world_.handles.find(handle.value);
  if (it == world_.handles.end()) {
    lock.unlock();
    return fail_os(os_error::invalid_handle);
  }
  if ((it->second.access & (process_access::query_information | process_access::query_limited_information)) == 0) {
    lock.unlock();
    return fail_os(os_error::access_denied);
  }
  std::u16string path = form == ImagePathForm::native ? native_path(it->second.image) : it->second.image;
  lock.unlock();
  if (path.size() + 1 > capacity) {
    return fail_os(os_error::insufficient_buffer);
  }
  return path;
}

OsResult<std::uint32_t> SimProcesses::current_process_integrity_level() {
  CallScope scope(world_);
  ProcessId self = 0;
  {
    std::shared_lock lock(world_.mutex);
    self = world_.self_pid;
  }
  const auto opened = world_.faults.enter(Call::open_process_token, FaultTarget::process(self));
  if (opened.kind == Kind::fail) return fail_os(opened.code);
  const auto read = world_.faults.enter(Call::token_integrity_level, FaultTarget::process(self));
  if (read.kind == Kind::fail) return fail_os(read.code);
  if (opened.kind == Kind::null_result || read.kind == Kind::null_result) return integrity_level::untrusted;
  std::shared_lock lock(world_.mutex);
  return world_.self_integrity;
}

OsResult<std::uint32_t> SimProcesses::process_integrity_level(ProcessHandle handle) {
  CallScope scope(world_);
  const auto target = handle_target(handle);
  const auto opened = world_.faults.enter(Call::open_process_token, target);
  if (opened.kind == Kind::fail) return fail_os(opened.code);
  std::uint32_t level = 0;
  {
    std::shared_lock lock(world_.mutex);
    auto it = world_.handles.find(handle.value);
    if (it == world_.handles.end()) {
      lock.unlock();
      return fail_os(os_error::invalid_handle);
    }
    if ((it->second.access & (process_access::query_information | process_access::query_limited_information)) == 0) {
      lock.unlock();
      return fail_os(os_error::access_denied);
    }
    level = it->second.integrity;
  }
  const auto read = world_.faults.enter(Call::token_integrity_level, target);
  if (read.kind == Kind::fail) return fail_os(read.code);
  if (opened.kind == Kind::null_result || read.kind == Kind::null_result) return integrity_level::untrusted;
  return level;
}

OsResult<std::vector<ProcessEntry>> SimProcesses::process_snapshot() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::create_toolhelp32_snapshot, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return std::vector<ProcessEntry>{};
  (void)running_program_entries(world_);  // started programs past their end leave the table first
  std::vector<std::pair<std::uint64_t, ProcessEntry>> started;
  {
    std::shared_lock lock(world_.mutex);
    started.reserve(world_.processes.size());
    for (const auto& [pid, process] : world_.processes) {
      // szExeFile holds MAX_PATH units with its terminator.
      started.emplace_back(process.started,
                           ProcessEntry{process.exe_name.substr(0, 259), pid, process.parent});
    }
  }
  std::sort(started.begin(), started.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Process32FirstW: a failure leaves the walk without entries.
  const auto first = world_.faults.enter(Call::process32_first, std::nullopt);
  if (first.kind != Kind::proceed) return std::vector<ProcessEntry>{};
  std::vector<ProcessEntry> entries;
  entries.reserve(started.size() + 1);
  // The system idle process heads every snapshot.
  entries.push_back(ProcessEntry{u"[System Process]", 0, 0});
  for (auto& [order, entry] : started) {
    entries.push_back(std::move(entry));
  }
  return entries;
}

ProcessId SimProcesses::current_process_id() {
  CallScope scope(world_);
  std::shared_lock lock(world_.mutex);
  return world_.self_pid;
}

// GetPackageFamilyName and GetApplicationUserModelId: the identity the
// process had when the handle was opened.
PackageIdentityAnswer SimProcesses::package_identity(ProcessHandle handle, std::size_t capacity, bool application) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(
      application ? Call::get_application_user_model_id : Call::get_package_family_name, handle_target(handle));
  if (gate.kind == Kind::fail) return {gate.code, {}};
  if (gate.kind == Kind::null_result) return {os_error::success, {}};
  std::shared_lock lock(world_.mutex);
  auto it = world_.handles.find(handle.value);
  if (it == world_.handles.end()) return {os_error::invalid_handle, {}};
  if ((it->second.access & (process_access::query_information | process_access::query_limited_information)) == 0) {
    return {os_error::access_denied, {}};
  }
  if (!it->second.package_family_name) return {os_error::appmodel_no_package, {}};
  if (application && !it->second.aumid) return {os_error::appmodel_no_application, {}};
  const std::u16string& text = application ? *it->second.aumid : *it->second.package_family_name;
  if (text.size() + 1 > capacity) return {os_error::insufficient_buffer, {}};
  return {os_error::success, text};
}

PackageIdentityAnswer SimProcesses::package_family_name(ProcessHandle process, std::size_t capacity) {
  return package_identity(process, capacity, false);
}

PackageIdentityAnswer SimProcesses::application_user_model_id(ProcessHandle process, std::size_t capacity) {
  return package_identity(process, capacity, true);
}

}  // namespace zor::platform::sim
