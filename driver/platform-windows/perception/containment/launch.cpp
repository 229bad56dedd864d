#include "driver/platform-windows/perception/containment/launch.h"

#include <array>
#include <cstdio>
#include <system_error>

#include "driver/core/paths/canonical.h"
#include "platform/path.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::perception::containment {

using core::perception::Failure;
using core::perception::last_system_error;
using core::perception::os_error_detail;
using core::perception::perception_error;

ContainedWorker::~ContainedWorker() {
  release_worker_containment(containment_);
  connection_.reset();
  // The job is ended: the watched process is gone or going.
  if (exit_watcher_.joinable()) exit_watcher_.join();
}

namespace {

std::string child_error_text(const platform::ChildError& error) {
  return error.message.empty() ? os_error_detail(error.code) : error.message;
}

std::string status_text(std::uint32_t status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", status);
  return text;
}

}  // namespace

std::optional<std::expected<std::uint32_t, std::string>> ContainedWorker::wait_for_exit(const ExchangeWait& wait) {
  if (exit_judged_) return exit_judged_;
  if (!exit_watch_) {
    platform::ChildProcesses* children = containment_.children;
    if (children == nullptr || !containment_.process) {
      return std::expected<std::uint32_t, std::string>(std::unexpected(std::string("the worker has no process")));
    }
    auto duplicate = children->duplicate_process_handle(*containment_.process);
    if (!duplicate) {
      return std::expected<std::uint32_t, std::string>(std::unexpected(os_error_detail(duplicate.error().code)));
    }
    auto watch = std::make_shared<ExitWatch>();
    try {
      exit_watcher_ = std::thread([children, handle = *duplicate, watch] {
        std::expected<std::uint32_t, std::string> outcome;
        auto waited = children->wait(handle, std::nullopt);
        if (!waited) {
          outcome = std::unexpected(child_error_text(waited.error()));
        } else if (*waited != platform::ChildWait::signaled) {
          outcome = std::unexpected("unexpected WaitForSingleObject status " + status_text(0x102));
        } else if (auto code = children->exit_code(handle); !code) {
          outcome = std::unexpected(child_error_text(code.error()));
        } else {
          outcome = *code;
        }
        (void)children->close(handle);
        std::lock_guard lock(watch->mutex);
        watch->outcome = std::move(outcome);
        watch->changed.notify_all();
      });
    } catch (const std::system_error& error) {
      (void)children->close(*duplicate);
      return std::expected<std::uint32_t, std::string>(
          std::unexpected("the perception worker's exit watcher could not start: " + std::string(error.what())));
    }
    exit_watch_ = std::move(watch);
  }
  std::optional<std::expected<std::uint32_t, std::string>> outcome;
  {
    std::unique_lock lock(exit_watch_->mutex);
    if (!wait.clock.wait_until(lock, exit_watch_->changed, wait.deadline, wait.stop,
                               [&] { return exit_watch_->outcome.has_value(); })) {
      return std::nullopt;
    }
    outcome = exit_watch_->outcome;
  }
  if (*outcome) {
    if (auto& state = containment_.cleanup) {
      state->exited = true;
      if (state->process) {
        (void)state->children->close(*state->process);
        state->process.reset();
      }
      if (auto failed = run_cleanup_pass(*state)) {
        outcome = std::unexpected(*failed);
      } else if (state->done()) {
        state.reset();
      }
    }
  }
  exit_judged_ = outcome;
  return outcome;
}

std::optional<std::u16string> temporary_directory(platform::Platform& platform) {
  for (std::u16string_view name : {u"TMP", u"TEMP", u"USERPROFILE"}) {
    if (auto value = platform.system().environment_variable(name); value && !value->empty()) return *value;
  }
  const auto windows = platform.system().windows_directory(260);
  if (windows.result > 0 && windows.result < 260) return windows.text;
  return std::nullopt;
}

namespace {

// The private directory: "zor-perception-" and 6 random characters in the
// temporary folder.
Launch<std::u16string> make_private_directory(platform::Platform& platform) {
  auto temp = temporary_directory(platform);
  if (!temp) return std::unexpected(perception_error(Failure::private_directory, os_error_detail(2)));
  static constexpr char16_t kChars[] = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uint32_t last = 0;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::array<std::uint8_t, 6> random{};
    if (!platform.random().rtl_gen_random(random)) {
      return std::unexpected(perception_error(Failure::private_directory, os_error_detail(std::nullopt)));
    }
    std::u16string name = u"zor-perception-";
    for (auto byte : random) name += kChars[byte % 62];
    const std::u16string path = platform::join_paths(*temp, name);
    auto made = platform.files().create_directory(path);
    if (made) return path;
    last = made.error().code;
    if (last != platform::os_error::already_exists) break;
  }
  return std::unexpected(perception_error(Failure::private_directory, os_error_detail(last)));
}

std::u16string wide(const std::filesystem::path& path) { return platform::utf8_to_utf16(path.string()); }

// What the launch has built; dropping it releases every part still held.
struct LaunchParts {
  platform::Platform& platform;
  platform::ChildProcesses& children;
  std::optional<std::u16string> private_directory;
  std::unique_ptr<AclCleanupState> cleanup;
  std::optional<LaunchDescriptors> descriptors;
  std::optional<core::perception::LaunchPipes> pipes;
  std::optional<platform::NullDevice> null_device;
  std::optional<platform::ChildHandle> job;
  std::optional<desktop_session::WorkerPrivateDesktop> desktop;
  std::optional<ProcessInformation> process;

  ~LaunchParts() {
    if (process) {
      (void)children.terminate(process->process, 1);
      (void)children.wait(process->process, std::nullopt);
      (void)children.close(process->thread);
      (void)children.close(process->process);
    }
    if (null_device) (void)children.close(null_device->handle);
    if (job) (void)children.close(*job);
    if (desktop) (void)platform.station().close_desktop(desktop->handle);
    pipes.reset();
    descriptors.reset();
    if (cleanup) {
      // The drop rule; the private directory goes once the grants are back.
      cleanup->private_directory = private_directory;
      private_directory.reset();
      cleanup.reset();
    }
    if (private_directory) (void)remove_directory_tree(platform.files(), *private_directory);
  }
};

}  // namespace

Waited<std::unique_ptr<ContainedWorker>> start_contained_worker(platform::Platform& platform,
                                                                platform::ChildProcesses& children,
                                                                platform::NamedPipes& pipes,
                                                                const PerceptionInstallation& installation,
                                                                const ExchangeWait& wait,
                                                                const core::perception::LaunchTokenSource& tokens) {
  using Result = Waited<std::unique_ptr<ContainedWorker>>;
  auto fail = [](VisualParseError error) -> Result { return std::unexpected(std::move(error)); };
  LaunchParts parts{platform, children};

  // Preparation (1 to 7).
  auto made = make_private_directory(platform);
  if (!made) return fail(made.error());
  parts.private_directory = *made;
  SandboxPolicy policy;
  if (installation.acl_lease) policy.lease = wide(*installation.acl_lease);
  auto private_directory = resolve_sandbox_directory(platform, *parts.private_directory);
  if (!private_directory) return fail(private_directory.error());
  auto executable = resolve_worker_executable(platform, wide(installation.worker_executable));
  if (!executable) return fail(executable.error());
  std::vector<std::string> arguments;
  for (const auto& argument : installation.worker_arguments) arguments.push_back(argument.string());
  auto lists = sandbox_directories(platform, *private_directory, *executable, arguments);
  if (!lists) return fail(lists.error());
  executable = resolve_worker_executable(platform, wide(installation.worker_executable));
  if (!executable) return fail(executable.error());
  private_directory = resolve_sandbox_directory(platform, *parts.private_directory);
  if (!private_directory) return fail(private_directory.error());
  auto mapped = map_worker_arguments(platform, arguments);
  if (!mapped) return fail(mapped.error());

  // 8: the executable still a file.
  if (auto status = core::paths::target_status(platform, *executable);
      !status || status->is_directory() || status->is_symlink()) {
    return fail(missing_worker_executable_error());
  }
  // 9 to 13: identity, lease and recovery, journal and profile, grants.
  auto user = read_driver_user_identity(platform);
  if (!user) return fail(user.error());
  parts.cleanup = std::make_unique<AclCleanupState>(platform, children);
  AclCleanupState& cleanup = *parts.cleanup;
  if (policy.lease) {
    auto lease = acquire_acl_coordination_lease(platform, *policy.lease);
    if (!lease) return fail(lease.error());
    cleanup.lease = std::move(*lease);
    const std::u16string journal = journal_path_for_lease(*policy.lease);
    if (auto failed = recover_from_journal(platform, journal)) return fail(*failed);
  }
  const Uuid profile_uuid = tokens();
  const std::string profile_name = make_profile_name(profile_uuid);
  if (policy.lease) {
    auto journal = persist_recovery_journal(platform, journal_path_for_lease(*policy.lease), profile_name);
    if (!journal) return fail(journal.error());
    cleanup.journal = *journal;
  }
  auto container = create_worker_app_container(platform, profile_name);
  if (!container) return fail(container.error());
  cleanup.profile = *container;
  auto grants = grant_worker_filesystem_access(platform, *private_directory, lists->read, lists->write,
                                               user->user_sid, container->sid);
  if (!grants) return fail(grants.error());
  cleanup.grants = std::move(*grants);

  // 14 to 20: token, descriptors, pipes, null device, job, desktop.
  const Uuid token_uuid = tokens();
  const std::string token = core::perception::launch_token_text(token_uuid);
  auto descriptors = create_launch_descriptors(platform.security(), user->user_sid, container->sid);
  if (!descriptors) return fail(descriptors.error());
  parts.descriptors = std::move(*descriptors);
  auto launch_pipes = core::perception::create_launch_pipes(
      pipes, parts.descriptors->process.descriptor().value, [&token_uuid] { return token_uuid; },
      wait.stop);
  if (!launch_pipes) return fail(launch_pipes.error());
  parts.pipes = std::move(*launch_pipes);
  auto input = pipes.inheritable_handle(parts.pipes->request.worker_end());
  auto output = pipes.inheritable_handle(parts.pipes->response.worker_end());
  if (!input || !output) return fail(perception_error(Failure::open_pipe_end, os_error_detail(6)));
  auto null = open_null_device(platform, children);
  if (!null) return fail(null.error());
  parts.null_device = *null;
  auto job = create_worker_job_object(platform, children, policy.limits, parts.descriptors->job.descriptor());
  if (!job) return fail(job.error());
  parts.job = *job;
  auto desktop = create_private_desktop(platform, token, parts.descriptors->desktop.descriptor());
  if (!desktop) return fail(desktop.error());
  parts.desktop = std::move(*desktop);

  // 21 to 25: the process, assigned, the driver's copies closed, retained,
  // resumed.
  auto process = launch_contained_worker_process(platform, children, *executable, *mapped, *private_directory,
                                                 parts.desktop->name, {*input, *output, null->inherited},
                                                 container->sid, parts.descriptors->process.descriptor());
  if (!process) return fail(process.error());
  parts.process = *process;
  if (auto assigned = children.assign_to_job(*parts.job, process->process); !assigned) {
    return fail(last_system_error(Failure::assign_job, assigned.error().code));
  }
  parts.pipes->request.close_worker_end();
  parts.pipes->response.close_worker_end();
  (void)children.close(parts.null_device->handle);
  parts.null_device.reset();
  auto retained = retain_worker_process_handle(platform, children, process->process);
  if (!retained) return fail(retained.error());
  cleanup.process = *retained;
  if (auto resumed = children.resume_thread(process->thread); !resumed) {
    return fail(last_system_error(Failure::resume, resumed.error().code));
  }
  (void)children.close(process->thread);
  parts.descriptors.reset();

  // The worker is assembled: from here its drop is the containment's.
  auto worker = std::make_unique<ContainedWorker>();
  worker->process_id_ = process->process_id;
  worker->containment_.platform = &platform;
  worker->containment_.children = &children;
  worker->containment_.job = *parts.job;
  parts.job.reset();
  worker->containment_.desktop = std::move(parts.desktop);
  parts.desktop.reset();
  worker->containment_.process = process->process;
  parts.process.reset();
  parts.cleanup->private_directory = *parts.private_directory;
  parts.private_directory.reset();
  worker->private_directory_ = *parts.cleanup->private_directory;
  worker->containment_.cleanup = std::move(parts.cleanup);
  worker->connection_ = std::make_unique<core::perception::WorkerConnection>(
      pipes, parts.pipes->response.release_server(), parts.pipes->request.release_server(), &platform.errors());
  parts.pipes.reset();

  // 26 and 27: the health round.
  auto health = core::perception::run_health_exchange(*worker->connection_, installation, wait);
  if (!health) return std::nullopt;
  if (!*health) return fail(health->error());
  worker->last_use = wait.clock.now();
  worker->use_count = 0;
  return worker;
}

Waited<std::unique_ptr<core::perception::LaunchedWorker>> ContainedWorkerLauncher::launch(
    const PerceptionInstallation& installation, const ExchangeWait& wait) {
  auto started = start_contained_worker(platform_, children_, pipes_, installation, wait);
  if (!started) return std::nullopt;
  if (!*started) return std::unexpected(started->error());
  return std::unique_ptr<core::perception::LaunchedWorker>(std::move(**started));
}

}  // namespace zor::driver::platform_windows::perception::containment
