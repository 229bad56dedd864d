#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "driver/core/browser/prepare/profiles.h"
#include "driver/platform-windows/browser/browser_platform_state.h"
#include "driver/platform-windows/browser/sim_browser_window.h"
#include "driver/platform-windows/browser/trusted_executable.h"
#include "lib/devtools/port_file.h"
#include "platform/host/browser_temp.h"
#include "platform/host/files.h"
#include "platform/sim/desktop.h"
#include "tests/support/chromium.h"

extern char** environ;

namespace zor::driver::platform_windows::state {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::browser::BrowserRefusalKind;
using platform::sim::SimDesktop;

const char* kNoTrusted = "no vendor-signed protected Chromium executable is available for isolated launch";

// A folder beside the test program (whose parent folders are the build
// tree's, not the shared temporary folder that everyone may write into).
// Whether no account but this one and root can change `folder` or any
// folder above it.
bool safe_ancestry(const fs::path& folder) {
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    struct stat info {};
    if (::stat(at.c_str(), &info) != 0) return false;
    if ((info.st_uid != 0 && info.st_uid != ::geteuid()) || (info.st_mode & 022) != 0) return false;
    if (at == at.root_path()) break;
  }
  return true;
}

// A folder made for the test beside the program, else in the home folder
// (a checkout under /tmp has a folder above it that everyone can write to);
// empty when neither lies under folders only this account and root can
// change.
class LocalFolder {
 public:
  LocalFolder() {
    std::vector<fs::path> places{fs::read_symlink("/proc/self/exe").parent_path()};
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') places.emplace_back(home);
    for (const fs::path& place : places) {
      if (!safe_ancestry(place)) continue;
      std::string pattern = (place / "zor-trusted-XXXXXX").string();
      if (mkdtemp(pattern.data()) == nullptr) continue;
      path_ = pattern;
      fs::permissions(path_, fs::perms(0755));
      return;
    }
  }
  ~LocalFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "zor-launch-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, const std::string& text, fs::perms mode) {
  {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  fs::permissions(path, mode);
}

TEST(TrustedChromiumTest, DebiansBinaryIsTheTrustedOne) {
  if (!infra::page::testing::Chromium::installed()) GTEST_SKIP() << "Debian's chromium is not installed";
  EXPECT_EQ(browser::resolve_trusted_chromium(), "/usr/lib/chromium/chromium");
  ManualClock clock;
  SimDesktop desktop(clock);
  BrowserPlatformState state(nullptr, &desktop);
  EXPECT_EQ(state.resolve_trusted_browser_executable(), std::string("/usr/lib/chromium/chromium"));
}

TEST(TrustedChromiumTest, AnotherOwnerALinkOrAWritableFolderIsNotTrusted) {
  LocalFolder base;
  if (base.path().empty()) GTEST_SKIP() << "no folder here lies under folders only this account and root can change";
  const fs::path prefix = base.path() / "usr";
  fs::create_directories(prefix / "lib" / "chromium");
  for (const auto& folder : {prefix, prefix / "lib", prefix / "lib" / "chromium"}) {
    fs::permissions(folder, fs::perms(0755));
  }
  const fs::path binary = prefix / "lib" / "chromium" / "chromium";
  write_file(binary, "#!/bin/sh\n", fs::perms(0755));
  const uid_t me = ::geteuid();
  const auto as_me = [&] { return browser::resolve_trusted_chromium(prefix.string(), me); };
  // Beside the program the tree is trusted only when every folder up to the
  // root is this account's or root's own, as for root in CI.
  if (me == 0) {
    EXPECT_EQ(as_me(), binary.string());
  }
  // Another account's tree.
  EXPECT_EQ(browser::resolve_trusted_chromium(prefix.string(), me + 1), std::unexpected(std::string(kNoTrusted)));

  // A copy owned by another user.
  if (me == 0) {
    ASSERT_EQ(::chown(binary.c_str(), 65534, 65534), 0);
    EXPECT_EQ(as_me(), std::unexpected(std::string(kNoTrusted)));
    ASSERT_EQ(::chown(binary.c_str(), 0, 0), 0);
    EXPECT_EQ(as_me(), binary.string());
  }
  struct Change {
    const char* what;
    fs::path path;
    fs::perms broken;
    fs::perms fixed;
  };
  const std::vector<Change> changes = {
      {"a parent folder writable by group", prefix / "lib", fs::perms(0775), fs::perms(0755)},
      {"the prefix writable by others", prefix, fs::perms(0757), fs::perms(0755)},
      {"the binary writable by group", binary, fs::perms(0775), fs::perms(0755)},
      {"the binary not executable", binary, fs::perms(0644), fs::perms(0755)},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.what);
    fs::permissions(change.path, change.broken);
    EXPECT_EQ(as_me(), std::unexpected(std::string(kNoTrusted)));
    fs::permissions(change.path, change.fixed);
  }
  // A link in place of the binary, or of a folder on the way.
  fs::rename(binary, prefix / "lib" / "chromium" / "real");
  fs::create_symlink("real", binary);
  EXPECT_EQ(as_me(), std::unexpected(std::string(kNoTrusted)));
  fs::remove(binary);
  fs::rename(prefix / "lib" / "chromium" / "real", binary);
  fs::rename(prefix / "lib", prefix / "lib-real");
  fs::create_directory_symlink("lib-real", prefix / "lib");
  EXPECT_EQ(as_me(), std::unexpected(std::string(kNoTrusted)));
  // A relative or dotted prefix names no one entry.
  EXPECT_EQ(browser::resolve_trusted_chromium("usr", me), std::unexpected(std::string(kNoTrusted)));
  EXPECT_EQ(browser::resolve_trusted_chromium("/usr/../usr", 0), std::unexpected(std::string(kNoTrusted)));
}

TEST(SimulatedBrowserTest, APidTheDesktopHoldsIsRefused) {
  ManualClock clock;
  SimDesktop desktop(clock);
  const auto first = browser::register_simulated_browser(desktop, 4242, {40, 40, 900, 640});
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(browser::register_simulated_browser(desktop, 4242, {0, 0, 10, 10}));
  const auto rect = desktop.windows().window_rect(*first);
  ASSERT_TRUE(rect);
  EXPECT_EQ(rect->left, 40);
  EXPECT_EQ(rect->top, 40);
  EXPECT_EQ(rect->right, 940);
  EXPECT_EQ(rect->bottom, 680);
}

// Waits (at most 20 s) for the browser's port file in `folder`: the
// endpoint it names.
std::optional<std::string> wait_for_port_file(const fs::path& folder) {
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return std::nullopt;
  if (inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
    ::close(watch);
    return std::nullopt;
  }
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::optional<std::string> endpoint;
  for (;;) {
    endpoint = devtools::read_devtools_endpoint(folder);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    if (endpoint || left.count() <= 0) break;
    pollfd changed{watch, POLLIN, 0};
    if (::poll(&changed, 1, static_cast<int>(left.count())) > 0) {
      char events[4096];
      while (::read(watch, events, sizeof events) > 0) {
      }
    }
  }
  ::close(watch);
  return endpoint;
}

std::optional<std::int64_t> parent_of(std::int64_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 2));
  char state = 0;
  std::int64_t parent = 0;
  rest >> state >> parent;
  return parent;
}

class IsolatedLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!infra::page::testing::Chromium::installed()) GTEST_SKIP() << "Debian's chromium is not installed";
    environment_.set("ZOR_DRIVER_BROWSER_PROFILE_ROOT", (temp_.path() / "profiles").string());
  }

  core::browser::ProfileHost host() { return {files_, environment_, ""}; }

  // A fresh throw-away profile and the command for it.
  std::pair<core::browser::IsolatedProfileDir, core::browser::IsolatedLaunchCommand> prepared(
      const std::string& executable) {
    auto dir = core::browser::prepare_isolated_profile_dir(host(), {core::browser::ProfileMode::isolated_new, {}});
    EXPECT_TRUE(dir) << dir.error().message;
    auto command = core::browser::build_isolated_launch_command(host(), executable,
                                                                (temp_.path() / "profiles").string(), dir.value(), false);
    EXPECT_TRUE(command) << command.error().message;
    return {*dir, command.value()};
  }

  TempFolder temp_;
  platform::host::HostFiles files_;
  core::home::MapEnvironment environment_;
  ManualClock clock_;
  SimDesktop desktop_{clock_};
  BrowserPlatformState state_{nullptr, &desktop_};
};

TEST_F(IsolatedLaunchTest, TheLaunchedBrowserIsProvenShownAndEnded) {
  const auto [dir, command] = prepared("/usr/lib/chromium/chromium");
  auto launched = state_.launch_isolated_browser_process(command, dir.path);
  ASSERT_TRUE(launched) << launched.error().message;
  auto& browser = **launched;
  const std::int64_t pid = browser.process_id();
  ASSERT_GT(pid, 0);

  // The desktop shows it under its pid, with the command's bounds.
  const auto windows = state_.list_process_windows(pid, {});
  ASSERT_TRUE(windows);
  ASSERT_EQ(windows->size(), 1u);
  const auto& window = windows->front();
  EXPECT_EQ(window.title, "about:blank - Chromium");
  EXPECT_EQ(window.left, 40);
  EXPECT_EQ(window.top, 40);
  EXPECT_EQ(window.width, 900);
  EXPECT_EQ(window.height, 640);

  const auto endpoint = wait_for_port_file(dir.path);
  ASSERT_TRUE(endpoint) << "no DevToolsActivePort in " << dir.path;
  const auto status = browser.try_status();
  ASSERT_TRUE(status) << status.error();
  EXPECT_FALSE(*status);
  const auto proof = state_.prove_spawned_browser_endpoint(pid, *endpoint, {});
  ASSERT_TRUE(proof) << proof.error().message;
  ASSERT_TRUE(*proof);
  EXPECT_EQ((*proof)->websocket_url, *endpoint);
  EXPECT_EQ((*proof)->owner_pid, pid);
  EXPECT_EQ((*proof)->listener_pid, std::optional<std::int64_t>(pid));
  EXPECT_EQ((*proof)->method, core::browser::EndpointOwnershipMethod::spawned_by_driver);
  EXPECT_EQ("ws://127.0.0.1:" + std::to_string((*proof)->port), endpoint->substr(0, endpoint->find('/', 5)));
  // Another process tree's listener is not its own.
  pid_t other = -1;
  char sleep_name[] = "sleep";
  char sleep_time[] = "30";
  char* sleep_argv[] = {sleep_name, sleep_time, nullptr};
  ASSERT_EQ(posix_spawnp(&other, "sleep", nullptr, nullptr, sleep_argv, environ), 0);
  const auto foreign = state_.prove_spawned_browser_endpoint(other, *endpoint, {});
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  ASSERT_TRUE(foreign);
  EXPECT_FALSE(*foreign);
  // The exact-pid discovery finds it too.
  const auto exact = state_.discover_exact_pid_endpoint(pid, {});
  ASSERT_TRUE(exact && *exact);
  EXPECT_EQ((*exact)->websocket_url, *endpoint);

  ASSERT_TRUE(browser.terminate());
  const auto code = browser.wait_exit();
  ASSERT_TRUE(code) << code.error();
  EXPECT_FALSE(desktop_.windows().is_window(platform::WindowId{window.window_id}));
  const auto after = state_.list_process_windows(pid, {});
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->empty());
  // The pid is free on the desktop again.
  const auto again = browser::register_simulated_browser(desktop_, pid, {0, 0, 10, 10});
  EXPECT_TRUE(again) << again.error();
}

TEST_F(IsolatedLaunchTest, ADroppedHandleEndsTheBrowserAndItsDesktopEntry) {
  const auto [dir, command] = prepared("/usr/lib/chromium/chromium");
  auto launched = state_.launch_isolated_browser_process(command, dir.path);
  ASSERT_TRUE(launched) << launched.error().message;
  const std::int64_t pid = (*launched)->process_id();
  const auto windows = state_.list_process_windows(pid, {});
  ASSERT_TRUE(windows);
  ASSERT_EQ(windows->size(), 1u);
  launched->reset();
  EXPECT_FALSE(desktop_.windows().is_window(platform::WindowId{windows->front().window_id}));
  EXPECT_TRUE(browser::register_simulated_browser(desktop_, pid, {0, 0, 10, 10}));
}

// The TMPDIR of a launched browser: the folder of its own it was given.
fs::path temp_folder_of(std::int64_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string variable;
  while (std::getline(in, variable, '\0')) {
    if (variable.starts_with("TMPDIR=")) return variable.substr(7);
  }
  return {};
}

// A browser that dies by itself (SIGKILL from outside) leaves the desktop
// as it dies, and what it left in its temporary folder goes; folders that
// killed browsers left before (this program's own end among them) are
// swept at the next launch, and nothing else.
TEST_F(IsolatedLaunchTest, AKilledBrowserLeavesTheDesktopAtOnceAndItsFoldersGo) {
  // What a browser killed with an earlier run of the driver left: its
  // folder, marked, its browser gone; and a folder that is not ours.
  auto left = platform::host::make_browser_temp_folder();
  ASSERT_TRUE(left) << left.error();
  pid_t gone = -1;
  char true_name[] = "/bin/true";
  char* true_argv[] = {true_name, nullptr};
  ASSERT_EQ(posix_spawn(&gone, true_name, nullptr, nullptr, true_argv, environ), 0);
  ::waitpid(gone, nullptr, 0);
  // Its maker is this test, still running; its browser ran and is gone.
  {
    std::ofstream marker(*left / ".zor-browser-temp", std::ios::binary | std::ios::trunc);
    marker << "{\"schema\":\"zor-browser-temp-v1\",\"maker\":{\"pid\":" << ::getpid()
           << ",\"start\":" << *platform::host::running_process_start(::getpid()) << "},\"browser\":{\"pid\":" << gone
           << ",\"start\":1}}";
  }
  fs::create_directory(*left / "org.chromium.Chromium.abc123");
  const fs::path foreign = temp_.path().parent_path() / ("zor-browser-not-marked-" + std::to_string(::getpid()));
  fs::create_directory(foreign);

  const auto [dir, command] = prepared("/usr/lib/chromium/chromium");
  auto launched = state_.launch_isolated_browser_process(command, dir.path);
  ASSERT_TRUE(launched) << launched.error().message;
  EXPECT_FALSE(fs::exists(*left));
  EXPECT_TRUE(fs::exists(foreign));
  fs::remove(foreign);
  const std::int64_t pid = (*launched)->process_id();
  ASSERT_TRUE(wait_for_port_file(dir.path));
  const fs::path temp = temp_folder_of(pid);
  ASSERT_FALSE(temp.empty());
  EXPECT_TRUE(temp.filename().string().starts_with("zor-browser-")) << temp;
  // Chromium keeps its own folders there, not in the shared one.
  EXPECT_FALSE(fs::is_empty(temp));
  const auto windows = state_.list_process_windows(pid, {});
  ASSERT_TRUE(windows && windows->size() == 1u);

  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  const auto killed = std::chrono::steady_clock::now();
  while (desktop_.windows().is_window(platform::WindowId{windows->front().window_id}) &&
         std::chrono::steady_clock::now() - killed < 10s) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 1s);
  EXPECT_FALSE(desktop_.windows().is_window(platform::WindowId{windows->front().window_id}));
  const auto after = state_.list_process_windows(pid, {});
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->empty());
  // Its record still holds the handle: dropping it now changes nothing more.
  launched->reset();
  // After the next launch nothing of it is left.
  const auto [next_dir, next_command] = prepared("/usr/lib/chromium/chromium");
  auto next = state_.launch_isolated_browser_process(next_command, next_dir.path);
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_FALSE(fs::exists(temp));
  ASSERT_TRUE(wait_for_port_file(next_dir.path));
  const fs::path next_temp = temp_folder_of((*next)->process_id());
  ASSERT_FALSE(next_temp.empty());
  next->reset();
  EXPECT_FALSE(fs::exists(next_temp));
}

TEST_F(IsolatedLaunchTest, AForkingWrapperLeavesTheListenerWithADescendant) {
  const fs::path wrapper = temp_.path() / "wrapper";
  // No exec: the shell forks Chromium and waits for it.
  write_file(wrapper, "#!/bin/sh\n/usr/lib/chromium/chromium \"$@\"\nexit $?\n", fs::perms(0755));
  state_.set_launch_executable_for_tests(wrapper.string());
  const auto [dir, command] = prepared(wrapper.string());
  auto launched = state_.launch_isolated_browser_process(command, dir.path);
  ASSERT_TRUE(launched) << launched.error().message;
  auto& browser = **launched;
  const std::int64_t launcher = browser.process_id();
  const auto endpoint = wait_for_port_file(dir.path);
  ASSERT_TRUE(endpoint);
  const auto proof = state_.prove_spawned_browser_endpoint(launcher, *endpoint, {});
  ASSERT_TRUE(proof) << proof.error().message;
  ASSERT_TRUE(*proof);
  ASSERT_TRUE((*proof)->listener_pid);
  EXPECT_NE(*(*proof)->listener_pid, launcher);
  EXPECT_EQ((*proof)->owner_pid, *(*proof)->listener_pid);
  EXPECT_EQ(parent_of(*(*proof)->listener_pid), std::optional<std::int64_t>(launcher));
  ASSERT_TRUE(browser.terminate());
  EXPECT_TRUE(browser.wait_exit());
}

// This host's pids wrap around and may meet one the desktop holds for a
// process of its own: the launch ends that browser and starts another,
// shown under a pid of its own, and the desktop's own processes stay as
// they were. The pids this host hands out next are taken on the desktop
// first, so on a quiet machine the first launch meets one of them.
TEST_F(IsolatedLaunchTest, ABrowserWhosePidTheDesktopHoldsIsLaunchedAgain) {
  std::ifstream last_file("/proc/sys/kernel/ns_last_pid");
  std::int64_t last = 0;
  if (!(last_file >> last)) GTEST_SKIP() << "this host does not say which pid it handed out last";
  std::ifstream max_file("/proc/sys/kernel/pid_max");
  std::int64_t pid_max = 32768;
  max_file >> pid_max;
  const fs::path fake = temp_.path() / "browser";
  write_file(fake, "#!/bin/sh\nexec sleep 60\n", fs::perms(0755));
  state_.set_launch_executable_for_tests(fake.string());
  const auto [dir, command] = prepared(fake.string());
  std::vector<std::int64_t> reserved;
  for (std::int64_t next = last + 1; reserved.size() < 6; ++next) {
    const std::int64_t pid = next < pid_max ? next : 300 + (next - pid_max);
    if (desktop_.start_process(Json{{"pid", pid}, {"image", "C:\\Windows\\System32\\svchost.exe"}})) {
      reserved.push_back(pid);
    }
  }

  auto launched = state_.launch_isolated_browser_process(command, dir.path);
  ASSERT_TRUE(launched) << launched.error().message;
  const std::int64_t pid = (*launched)->process_id();
  EXPECT_EQ(std::find(reserved.begin(), reserved.end(), pid), reserved.end()) << pid;
  const auto windows = state_.list_process_windows(pid, {});
  ASSERT_TRUE(windows);
  EXPECT_EQ(windows->size(), 1u);
  for (const std::int64_t held : reserved) {
    SCOPED_TRACE(held);
    const auto theirs = state_.list_process_windows(held, {});
    ASSERT_TRUE(theirs);
    EXPECT_TRUE(theirs->empty());
    const auto opened = desktop_.processes().open_process(static_cast<platform::ProcessId>(held),
                                                          platform::process_access::query_limited_information);
    ASSERT_TRUE(opened);
    (void)desktop_.processes().close_handle(*opened);
  }
  launched->reset();
  EXPECT_TRUE(state_.list_process_windows(pid, {})->empty());
}

TEST_F(IsolatedLaunchTest, CommandsTheLaunchRefuses) {
  auto [dir, command] = prepared("/usr/lib/chromium/chromium");
  const std::string prefix = "could not launch an isolated browser process: ";
  struct Case {
    const char* what;
    core::browser::IsolatedLaunchCommand command;
    std::string message;
  };
  auto with_environment = command;
  with_environment.environment = std::vector<std::pair<std::string, std::string>>{{"HOME", "/"}};
  auto with_folder = command;
  with_folder.working_directory = "/";
  auto launcher = command;
  launcher.executable = "/usr/bin/chromium";
  auto shell = command;
  shell.executable = "/bin/sh";
  const std::vector<Case> cases = {
      {"an environment", with_environment,
       prefix + "a launch command may not set an environment or a working directory"},
      {"a working folder", with_folder, prefix + "a launch command may not set an environment or a working directory"},
      {"the package's launcher script", launcher, prefix + "the command does not name the trusted browser executable"},
      {"another program", shell, prefix + "the command does not name the trusted browser executable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto launched = state_.launch_isolated_browser_process(c.command, dir.path);
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error().message, c.message);
  }
  // Nothing was started: the desktop holds no process window.
  std::size_t windows = 0;
  (void)desktop_.windows().enum_top_level([&](platform::WindowId) {
    ++windows;
    return true;
  });
  EXPECT_EQ(windows, 0u);
}

TEST(SpawnedEndpointTest, OnlyALoopbackUrlIsConsidered) {
  BrowserPlatformState state(nullptr, nullptr);
  for (const char* url : {"ws://localhost:9222/devtools/browser/x", "ws://10.0.0.1:9222/devtools/browser/x",
                          "wss://127.0.0.1:9222/devtools/browser/x", "ws://127.0.0.2:9222/devtools/browser/x",
                          "ws://[::2]:9222/devtools/browser/x", ""}) {
    SCOPED_TRACE(url);
    const auto proof = state.prove_spawned_browser_endpoint(::getpid(), url, {});
    ASSERT_FALSE(proof);
    EXPECT_EQ(proof.error().message, "the driver-spawned browser endpoint is not loopback-only");
  }
  // Loopback, but nothing of this process listens there.
  const auto nothing = state.prove_spawned_browser_endpoint(::getpid(), "ws://127.0.0.1:1/devtools/browser/x", {});
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
}

// On the simulated desktop the two inputs are the desktop's settings,
// which a test's own value replaces.
TEST(PlatformDefaultsTest, ThePasswordPromptAndTheExtensionPolicyAreTheDesktopsSettings) {
  ManualClock clock;
  SimDesktop desktop(clock);
  BrowserPlatformState state(nullptr, &desktop);
  EXPECT_FALSE(state.security_prompt_is_open());
  EXPECT_EQ(state.read_managed_extension_policy("/usr/lib/chromium/chromium"), std::nullopt);
  desktop.set_settings(platform::sim::DesktopSettings{false, "ExtensionInstallForcelist: abc", true});
  EXPECT_TRUE(state.security_prompt_is_open());
  EXPECT_EQ(state.read_managed_extension_policy("/usr/lib/chromium/chromium"),
            std::optional<std::string>("ExtensionInstallForcelist: abc"));
  state.set_security_prompt_open(false);
  state.set_managed_extension_policy(std::nullopt);
  EXPECT_FALSE(state.security_prompt_is_open());
  EXPECT_EQ(state.read_managed_extension_policy("/usr/lib/chromium/chromium"), std::nullopt);
}

TEST(PlatformDefaultsTest, StandInsAnswerTheDesktopDefaultsUntilSet) {
  BrowserPlatformState state(nullptr, nullptr);
  EXPECT_FALSE(state.security_prompt_is_open());
  EXPECT_EQ(state.read_managed_extension_policy("/usr/lib/chromium/chromium"), std::nullopt);
  EXPECT_EQ(state.frontmost_application_name(), std::nullopt);
  EXPECT_EQ(state.frontmost_application_pid(), std::nullopt);
  EXPECT_EQ(state.take_activation_guard(1), nullptr);
  EXPECT_EQ(state.take_space_activation_guard(1, 2), nullptr);
  EXPECT_FALSE(state.restore_frontmost_application(1, 2));
  state.set_security_prompt_open(true);
  state.set_managed_extension_policy("ExtensionInstallForcelist");
  EXPECT_TRUE(state.security_prompt_is_open());
  EXPECT_EQ(state.read_managed_extension_policy("/usr/lib/chromium/chromium"),
            std::optional<std::string>("ExtensionInstallForcelist"));

  // Without a pid the owned endpoint is the shared core's business; a pid
  // without a listener needs setup.
  const auto pid_free = state.prepare_owned_endpoint({}, {});
  ASSERT_FALSE(pid_free);
  EXPECT_EQ(pid_free.error().message, "pid-free isolated launch is handled by shared core");
  core::browser::OwnedEndpointRequest request;
  request.pid = ::getpid();
  const auto none = state.prepare_owned_endpoint(request, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, BrowserRefusalKind::requires_setup);
  EXPECT_EQ(none.error().message,
            "No owned endpoint is available. Acting setup is handled by shared core only for a verified "
            "driver-owned isolated profile.");
}

}  // namespace
}  // namespace zor::driver::platform_windows::state
