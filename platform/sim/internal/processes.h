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
  // The fixture's `self.pid`.
  ProcessId current_process_id() override;
  // The system idle process ("[System Process]", pid 0) first, then the
  // fixture's processes in the order they started (fixture order, then
  // `start_process`), each with its `exe_name` and `parent`. Fault-plan call
  // "create_toolhelp32_snapshot": a failure fails the snapshot, a null result
  // is a snapshot without a first entry; "process32_first" failing (or
  // answering null) is a snapshot without a first entry too.
  OsResult<std::vector<ProcessEntry>> process_snapshot() override;
  // The fixture's `self.integrity` and the processes' `integrity`.
  OsResult<std::uint32_t> current_process_integrity_level() override;
  OsResult<std::uint32_t> process_integrity_level(ProcessHandle handle) override;
  // Version resources: the processes' `version` fixture fields, by image
  // path (platform/sim/versions.cpp).
  OsResult<std::uint32_t> file_version_info_size(std::u16string_view path) override;
  OsResult<void> file_version_info(std::u16string_view path, std::span<std::byte> block) override;
  std::optional<VersionValue> query_version_value(std::span<const std::byte> block,
                                                  std::u16string_view sub_block) override;
  // The fixture's `programs` (platform/sim/programs.cpp).
  OsResult<ProgramRun> run_program(std::u16string_view path, std::span<const std::u16string> arguments,
                                   std::chrono::milliseconds wait, std::size_t output_limit) override;
  // Started programs (platform/sim/process_creation.cpp): a listed program
  // (by path, and by script for "-EncodedCommand" runs) on the desktop's
  // clock (the demo's PowerShell: until its script, on a thread of its own,
  // ends); "taskkill.exe" ends processes. The working folder must be a
  // folder of this host (267 otherwise). A thread for a script that cannot
  // start fails the start with 8.
  OsResult<StartedProcess> create_process(const ProcessCreation& creation) override;
  OsResult<WaitAnswer> wait_for_process(ProcessHandle process, std::chrono::milliseconds timeout) override;
  // The fixture's `input_idle`: idle from its time on, never (the whole
  // limit passes), or not a GUI process (at once); fault-plan call
  // "wait_for_input_idle".
  OsResult<InputIdleAnswer> wait_for_input_idle(ProcessHandle process, std::chrono::milliseconds timeout) override;
  OsResult<std::uint32_t> process_exit_code(ProcessHandle process) override;
  // A process of the fixture ends at once (its windows and threads go), or
  // `exit_delay_ms` of the clock later; a `protected` one refuses with
  // access denied.
  OsResult<void> terminate_process(ProcessHandle process, std::uint32_t exit_code) override;
  // The creation time of the process the handle was opened on (fixture
  // `start_time`, else the clock's wall time at its start); fault-plan call
  // "get_process_times".
  OsResult<ProcessTimes> process_times(ProcessHandle process) override;
  // The processes' `package_family_name` and `aumid` fields; fault-plan
  // calls "get_package_family_name" and "get_application_user_model_id"
  // (`fail` answers the code, `null` success with an empty text).
  PackageIdentityAnswer package_family_name(ProcessHandle process, std::size_t capacity) override;
  PackageIdentityAnswer application_user_model_id(ProcessHandle process, std::size_t capacity) override;
  // Launches for the person (platform/sim/launches.cpp): a listed program
  // by absolute path, started with the show command of its STARTUPINFOW
  // and the driver's integrity (the token's for CreateProcessAsUserW), into
  // the launch log; fault-plan calls "create_process" and
  // "create_process_as_user" (a `path` rule aims at the application),
  // "get_process_id". The elevation is the "launch" section's; the token
  // steps "get_token_elevation", "safer_create_level",
  // "safer_compute_token_from_level", "set_token_integrity_level" and
  // "adjust_token_privileges" can each fail by name.
  OsResult<StartedProcess> create_process_command_line(const CommandLineCreation& creation) override;
  OsResult<StartedProcess> create_process_as_user(TokenHandle token, const CommandLineCreation& creation) override;
  OsResult<ProcessId> process_id(ProcessHandle process) override;
  OsResult<TokenElevation> current_process_token_elevation() override;
  OsResult<SaferLevelHandle> safer_create_level(std::uint32_t scope, std::uint32_t level) override;
  OsResult<TokenHandle> safer_compute_token_from_level(SaferLevelHandle level) override;
  OsResult<void> safer_close_level(SaferLevelHandle level) override;
  OsResult<void> set_token_integrity_level(TokenHandle token, std::uint32_t level) override;
  OsResult<void> remove_token_privileges(TokenHandle token, std::span<const std::u16string> privileges) override;
  OsResult<void> close_token(TokenHandle token) override;

 private:
  PackageIdentityAnswer package_identity(ProcessHandle handle, std::size_t capacity, bool application);
  // The fault target of a call on a handle: the handle's process.
  std::optional<FaultTarget> handle_target(ProcessHandle handle) const;

  World& world_;
};

}  // namespace zor::platform::sim
