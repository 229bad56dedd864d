// The launch side of the browser platform: the trusted executable, the
// isolated launch and the proofs of a spawned browser's endpoint.

#include <unistd.h>

#include <atomic>
#include <filesystem>

#include <charconv>
#include <limits>
#include <map>
#include <set>

#include "driver/core/browser/cdp/endpoints.h"
#include "driver/core/recording/child_handle.h"
#include "driver/platform-windows/browser/browser_platform_state.h"
#include "driver/platform-windows/browser/sim_browser_window.h"
#include "driver/platform-windows/browser/trusted_executable.h"
#include "platform/child_processes.h"
#include "platform/host/browser_temp.h"
#include "platform/host/exit_watch.h"
#include "platform/platform.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::state {
namespace {

using core::browser::BrowserRefusal;
using core::browser::BrowserRefusalKind;
using core::browser::EndpointOwnershipProof;

constexpr std::string_view kLaunchFailure = "could not launch an isolated browser process: ";
// The most processes a spawned browser's tree is searched through.
constexpr std::size_t kMaxTreeProcesses = 4096;
// Launches tried for a browser whose pid the desktop already holds.
constexpr int kLaunchAttempts = 8;

BrowserRefusal launch_refusal(std::string_view why) {
  return core::browser::new_browser_error(BrowserRefusalKind::route_unavailable,
                                          std::string(kLaunchFailure) + std::string(why));
}

// A launched browser under a kill-on-close job: dropping the handle closes
// the job, which ends the browser's process group; terminating ends it the
// same way.
class JobBrowserProcess final : public core::recording::BrowserProcessHandle {
 public:
  JobBrowserProcess(platform::ChildProcesses& children, platform::CreatedChild child, platform::ChildHandle job)
      : children_(children), process_(children, child), job_(job) {}
  ~JobBrowserProcess() override { (void)children_.close(job_); }

  std::uint32_t id() const override { return process_.id(); }
  std::expected<std::optional<std::uint32_t>, platform::ChildError> try_wait() override {
    return process_.try_wait();
  }
  std::expected<void, platform::ChildError> kill() override {
    if (children_.terminate_job(job_, 1)) return {};
    return process_.kill();
  }
  std::expected<std::uint32_t, platform::ChildError> wait() override { return process_.wait(); }
  std::expected<void, platform::ChildError> run_as_user(const std::function<void()>& action) override {
    return process_.run_as_user(action);
  }

 private:
  platform::ChildProcesses& children_;
  core::recording::PlainChildProcessHandle process_;
  platform::ChildHandle job_;
};

// A launched browser's end, seen as it happens: its process and windows
// leave the simulated desktop and its temporary folder goes, once, whether
// the browser died by itself or its owner ended it.
struct BrowserEndWatch {
  explicit BrowserEndWatch(std::filesystem::path folder) : temp(std::move(folder)) {}
  ~BrowserEndWatch() { cancel(); }

  // The callback runs while the watch is on: cancelling waits for it.
  void watch(pid_t process) {
    token = platform::host::ExitWatch::shared().watch(process, [this] { ended(); });
    // Gone before the watch began: ended now.
    if (!token) ended();
  }
  // The owner ended it: the watch stops and the end is done here.
  void ended_by_owner() {
    cancel();
    ended();
  }

  platform::sim::SimDesktop* desktop = nullptr;
  std::int64_t pid = 0;
  const std::filesystem::path temp;
  // Ends what is left of its tree (its job; a closed one ends nothing).
  std::function<void()> end_tree;

 private:
  void cancel() {
    if (token) platform::host::ExitWatch::shared().cancel(*token);
    token.reset();
  }
  void ended() {
    if (done.exchange(true)) return;
    if (desktop != nullptr) desktop->end_process(static_cast<platform::ProcessId>(pid));
    // Its helpers die with it before its folder goes, so none writes there
    // afterwards.
    if (end_tree) end_tree();
    platform::host::remove_browser_temp_folder(temp);
  }

  std::optional<platform::host::ExitWatch::Token> token;
  std::atomic<bool> done = false;
};

// "<prefix>A,B" among the arguments: the two numbers.
std::optional<std::pair<std::int32_t, std::int32_t>> argument_pair(const std::vector<std::string>& arguments,
                                                                   std::string_view prefix) {
  for (const auto& argument : arguments) {
    if (!argument.starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(argument).substr(prefix.size());
    const auto comma = rest.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    std::int32_t a = 0;
    std::int32_t b = 0;
    const auto first = std::from_chars(rest.data(), rest.data() + comma, a);
    const auto second = std::from_chars(rest.data() + comma + 1, rest.data() + rest.size(), b);
    if (first.ec != std::errc{} || first.ptr != rest.data() + comma || second.ec != std::errc{} ||
        second.ptr != rest.data() + rest.size()) {
      return std::nullopt;
    }
    return std::pair{a, b};
  }
  return std::nullopt;
}

// Whether the desktop holds a process of that pid: it opens, or refuses
// the right asked for.
bool desktop_holds_process(platform::sim::SimDesktop& desktop, std::int64_t pid) {
  if (pid <= 0 || pid > std::numeric_limits<platform::ProcessId>::max()) return false;
  auto& processes = desktop.processes();
  const auto opened =
      processes.open_process(static_cast<platform::ProcessId>(pid), platform::process_access::query_limited_information);
  if (!opened) return opened.error().code == platform::os_error::access_denied;
  (void)processes.close_handle(*opened);
  return true;
}

browser::SimulatedWindowBounds window_bounds(const std::vector<std::string>& arguments) {
  browser::SimulatedWindowBounds bounds{0, 0, 800, 600};
  if (const auto at = argument_pair(arguments, "--window-position=")) {
    bounds.left = at->first;
    bounds.top = at->second;
  }
  if (const auto size = argument_pair(arguments, "--window-size="); size && size->first > 0 && size->second > 0) {
    bounds.width = size->first;
    bounds.height = size->second;
  }
  return bounds;
}

}  // namespace

void BrowserPlatformState::set_managed_extension_policy(std::optional<std::string> policy) {
  std::lock_guard lock(mutex_);
  managed_extension_policy_ = std::move(policy);
}

void BrowserPlatformState::set_security_prompt_open(bool open) {
  std::lock_guard lock(mutex_);
  security_prompt_open_ = open;
}

void BrowserPlatformState::set_launch_executable_for_tests(std::optional<std::string> executable) {
  std::lock_guard lock(mutex_);
  launch_executable_for_tests_ = std::move(executable);
}

std::expected<std::string, BrowserRefusal> BrowserPlatformState::resolve_trusted_browser_executable() {
  auto found = browser::resolve_trusted_chromium();
  if (!found) return std::unexpected(core::browser::new_browser_error(BrowserRefusalKind::route_unavailable, found.error()));
  return *found;
}

std::optional<std::string> BrowserPlatformState::read_managed_extension_policy(std::string_view executable) {
  (void)executable;
  {
    std::lock_guard lock(mutex_);
    if (managed_extension_policy_) return *managed_extension_policy_;
  }
  if (auto* desktop = dynamic_cast<platform::sim::SimDesktop*>(platform_)) {
    return desktop->settings().browser_extension_policy;
  }
  return std::nullopt;
}

bool BrowserPlatformState::security_prompt_is_open() {
  {
    std::lock_guard lock(mutex_);
    if (security_prompt_open_) return *security_prompt_open_;
  }
  if (auto* desktop = dynamic_cast<platform::sim::SimDesktop*>(platform_)) {
    return desktop->settings().password_prompt_open;
  }
  return false;
}

std::expected<std::unique_ptr<core::browser::LaunchedBrowserProcess>, BrowserRefusal>
BrowserPlatformState::launch_isolated_browser_process(const core::browser::IsolatedLaunchCommand& command,
                                                      std::string_view profile_dir) {
  (void)profile_dir;  // the command names it
  if (command.environment || command.working_directory) {
    return std::unexpected(launch_refusal("a launch command may not set an environment or a working directory"));
  }
  std::optional<std::string> allowed;
  {
    std::lock_guard lock(mutex_);
    allowed = launch_executable_for_tests_;
  }
  if (!allowed) {
    auto trusted = resolve_trusted_browser_executable();
    if (!trusted) return std::unexpected(std::move(trusted.error()));
    allowed = std::move(*trusted);
  }
  if (command.executable != *allowed) {
    return std::unexpected(launch_refusal("the command does not name the trusted browser executable"));
  }

  platform::ChildCreation creation;
  creation.executable = command.executable;
  creation.arguments = command.arguments;
  // This host shows no browser window: the browser runs headless (and,
  // as root, outside the sandbox, which refuses root), its page address
  // kept last.
  std::vector<std::string> extra = {"--headless=new"};
  if (::geteuid() == 0) extra.emplace_back("--no-sandbox");
  auto at = creation.arguments.end();
  if (!creation.arguments.empty() && !creation.arguments.back().starts_with("-")) --at;
  creation.arguments.insert(at, extra.begin(), extra.end());
  creation.standard_input = platform::ChildInput::none;
  creation.standard_output = platform::ChildOutput::null_device;
  creation.standard_error = platform::ChildOutput::null_device;
  if (command.inherit_standard_error) creation.standard_error_handle = platform::InheritedHandle{STDERR_FILENO};

  // What browsers killed before left in the temporary folder goes; this
  // one gets a folder of its own.
  (void)platform::host::sweep_stale_browser_temp_folders();
  auto temp = platform::host::make_browser_temp_folder();
  if (!temp) return std::unexpected(launch_refusal("could not make the browser's temporary folder: " + temp.error()));
  creation.environment = platform::host::browser_temp_environment(*temp);
  const auto give_up = [folder = *temp](BrowserRefusal refusal) {
    platform::host::remove_browser_temp_folder(folder);
    return std::unexpected(std::move(refusal));
  };

  platform::ChildProcesses& children = platform::host_child_processes();
  auto* desktop = dynamic_cast<platform::sim::SimDesktop*>(platform_);
  for (int attempt = 1;; ++attempt) {
    auto job = children.create_kill_on_close_job();
    if (!job) return give_up(launch_refusal(job.error().message));
    auto created = children.create(creation);
    if (!created) {
      (void)children.close(*job);
      return give_up(launch_refusal(created.error().message));
    }
    if (auto assigned = children.assign_to_job(*job, created->process); !assigned) {
      (void)children.terminate(created->process, 1);
      (void)children.wait(created->process, std::nullopt);
      for (const auto handle : {created->process, created->thread}) {
        if (handle) (void)children.close(handle);
      }
      (void)children.close(*job);
      return give_up(launch_refusal(assigned.error().message));
    }
    (void)platform::host::record_browser_in_temp_folder(*temp, static_cast<pid_t>(created->pid));
    auto handle = std::make_unique<JobBrowserProcess>(children, *created, *job);
    const std::int64_t pid = created->pid;

    auto watched = std::make_shared<BrowserEndWatch>(*temp);
    if (desktop != nullptr) {
      // Shown under its own pid. This host's pids wrap around (at 32768 on
      // some machines) and may meet a pid the desktop holds for a process
      // of its own: that browser is ended and another started, which this
      // host gives a later pid.
      const bool held_before = desktop_holds_process(*desktop, pid);
      auto window = browser::register_simulated_browser(*desktop, pid, window_bounds(command.arguments));
      if (!window) {
        (void)handle->kill();
        (void)handle->wait();
        handle.reset();
        if (held_before && attempt < kLaunchAttempts) continue;
        return give_up(launch_refusal("the desktop refused the browser process: " + window.error()));
      }
      watched->desktop = desktop;
    }
    watched->pid = pid;
    watched->end_tree = [&children, job = *job] { (void)children.terminate_job(job, 1); };
    // The desktop hears of the browser's end when it happens; the handle
    // going ends the watch (the job's close ends the browser).
    watched->watch(static_cast<pid_t>(pid));
    std::function<void()> on_end = [watched] { watched->ended_by_owner(); };
    return std::make_unique<core::browser::LaunchedBrowserProcess>(std::move(handle), std::move(on_end), true);
  }
}

std::expected<std::optional<EndpointOwnershipProof>, BrowserRefusal>
BrowserPlatformState::prove_spawned_browser_endpoint(std::int64_t launcher_pid, std::string_view url,
                                                     std::stop_token stop) {
  const bool ipv6 = url.starts_with("ws://[::1]:");
  if (!ipv6 && !url.starts_with("ws://127.0.0.1:")) {
    return std::unexpected(core::browser::new_browser_error(
        BrowserRefusalKind::endpoint_owner_mismatch, "the driver-spawned browser endpoint is not loopback-only"));
  }
  const auto port = core::browser::ws_endpoint_port(url);
  if (!port || *port == 0 || launcher_pid <= 0) return std::optional<EndpointOwnershipProof>{};
  std::set<std::uint64_t> listening;
  for (const auto& listener : procfs_.loopback_listeners(ipv6, *port)) listening.insert(listener.inode);
  if (listening.empty()) return std::optional<EndpointOwnershipProof>{};

  // The launched process and its descendants through the parent chain, the
  // launcher first.
  std::map<std::int64_t, std::int64_t> parents;
  for (const auto pid : procfs_.pids()) {
    if (auto stat = procfs_.stat(pid)) parents.emplace(pid, stat->parent);
  }
  if (!parents.contains(launcher_pid)) return std::optional<EndpointOwnershipProof>{};
  std::vector<std::int64_t> tree = {launcher_pid};
  std::set<std::int64_t> in_tree = {launcher_pid};
  for (bool grew = true; grew && tree.size() < kMaxTreeProcesses;) {
    grew = false;
    for (const auto& [pid, parent] : parents) {
      if (!in_tree.contains(pid) && in_tree.contains(parent) && tree.size() < kMaxTreeProcesses) {
        in_tree.insert(pid);
        tree.push_back(pid);
        grew = true;
      }
    }
  }
  std::optional<std::int64_t> holder;
  for (const auto pid : tree) {
    if (stop.stop_requested()) return std::optional<EndpointOwnershipProof>{};
    if (procfs_.descriptor_holding(pid, listening)) {
      holder = pid;
      break;
    }
  }
  if (!holder) return std::optional<EndpointOwnershipProof>{};
  // The endpoint names itself; the flow compares that with the profile's
  // URL.
  const auto answered = browser::devtools_version_websocket_url(*port, ipv6, stop);
  if (!answered) return std::optional<EndpointOwnershipProof>{};
  EndpointOwnershipProof proof;
  proof.method = core::browser::EndpointOwnershipMethod::spawned_by_driver;
  proof.owner_pid = *holder;
  proof.listener_pid = *holder;
  proof.websocket_url = *answered;
  proof.port = *port;
  return std::optional{proof};
}

std::expected<std::optional<EndpointOwnershipProof>, BrowserRefusal>
BrowserPlatformState::discover_exact_pid_endpoint(std::int64_t pid, std::stop_token stop) {
  if (endpoint_hidden(pid)) return std::optional<core::browser::EndpointOwnershipProof>{};
  return discover_approved_devtools_endpoint(pid, std::move(stop));
}

}  // namespace zor::driver::platform_windows::state
