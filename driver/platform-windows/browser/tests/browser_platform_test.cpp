#include "driver/platform-windows/browser/browser_platform_state.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "driver/core/browser/cdp/connection.h"
#include "driver/core/browser/launch.h"
#include "platform/sim/desktop.h"
#include "tests/support/chromium.h"
#include "tests/support/chromium_desktop.h"

extern char** environ;

namespace zor::driver::platform_windows::state {
namespace {

namespace fs = std::filesystem;
using core::browser::BrowserRefusalKind;
using core::browser::ProcessIdentity;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::SimDesktop;

// A program of ours in a process group of its own; killed and reaped at the
// end unless the test reaped it.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // Reaps the child if it has ended; true when it has.
  bool reap_if_ended() {
    if (!reaped_ && waitpid(pid_, nullptr, WNOHANG) == pid_) reaped_ = true;
    return reaped_;
  }
  void mark_reaped() { reaped_ = true; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Waits at most `limit` for process `pid` (not necessarily ours) to end.
bool ended_within(pid_t pid, std::chrono::milliseconds limit) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd ended{fd, POLLIN, 0};
  const bool done = poll(&ended, 1, static_cast<int>(limit.count())) == 1;
  close(fd);
  return done;
}

// The children of `pid` as the kernel lists them.
std::vector<pid_t> children_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> found;
  for (pid_t child = 0; in >> child;) found.push_back(child);
  return found;
}

// Waits (bounded) until `pid` has `count` children.
std::vector<pid_t> wait_for_children(pid_t pid, std::size_t count) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    auto found = children_of(pid);
    if (found.size() >= count || std::chrono::steady_clock::now() > give_up) return found;
    std::this_thread::yield();
  }
}

// A successful answer without a proof.
template <class Answer>
bool no_proof(const Answer& answer) {
  return answer && !*answer;
}

class BrowserPlatformTest : public ::testing::Test {
 protected:
  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_ = std::make_unique<SimDesktop>(clock_);
  BrowserPlatformState state_{nullptr, desktop_.get()};
};

TEST_F(BrowserPlatformTest, TheSoleVisibleTitledWindowOfTheProcess) {
  ASSERT_TRUE(desktop_->start_process(Json{{"pid", 4000}, {"image", "C:\\Chromium\\chrome.exe"}}));
  ASSERT_TRUE(desktop_->start_process(Json{{"pid", 4001}, {"image", "C:\\Other\\other.exe"}}));
  // Nothing yet.
  EXPECT_EQ(state_.check_browser_windows(4000, 1, {}), false);
  auto main = desktop_->create_window(Json{{"class", "Chrome_WidgetWin_1"},
                                           {"title", "about:blank - Chromium"},
                                           {"pid", 4000},
                                           {"visible", true},
                                           {"rect", {40, 40, 940, 680}}});
  ASSERT_TRUE(main) << main.error();
  // Windows that do not count: hidden, untitled, another process's.
  for (const Json& window : {Json{{"class", "C"}, {"title", "hidden"}, {"pid", 4000}, {"visible", false}},
                             Json{{"class", "C"}, {"pid", 4000}, {"visible", true}},
                             Json{{"class", "C"}, {"title", "other"}, {"pid", 4001}, {"visible", true}}}) {
    const auto created = desktop_->create_window(window);
    ASSERT_TRUE(created) << created.error();
  }
  EXPECT_EQ(state_.check_browser_windows(4000, main->value, {}), true);
  EXPECT_EQ(state_.check_browser_windows(4001, main->value, {}), false);

  const auto proof = state_.inspect_native_window(4000, main->value, {});
  ASSERT_TRUE(proof);
  EXPECT_EQ(proof->title, "about:blank - Chromium");
  EXPECT_EQ(proof->owner_pid, 4000);
  EXPECT_TRUE(proof->bounds_known);
  EXPECT_EQ(proof->left, 40);
  EXPECT_EQ(proof->top, 40);
  EXPECT_EQ(proof->width, 900);
  EXPECT_EQ(proof->height, 640);
  const auto listed = state_.list_process_windows(4000, {});
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 3u);

  // A second titled window: no longer the only one.
  auto second = desktop_->create_window(Json{{"class", "C"}, {"title", "second"}, {"pid", 4000}, {"visible", true}});
  ASSERT_TRUE(second);
  EXPECT_EQ(state_.check_browser_windows(4000, main->value, {}), false);
  EXPECT_EQ(state_.check_browser_windows(4000, second->value, {}), false);

  // A window that is gone.
  ASSERT_TRUE(desktop_->destroy_window(*second));
  const auto gone = state_.native_window_ownership_proof(second->value, {});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, BrowserRefusalKind::binding_stale);

  // The enumeration fails.
  desktop_->faults().add(FaultRule{Call::enum_top_level, std::nullopt, std::nullopt, FaultAction::fail(5)});
  const auto failed = state_.check_browser_windows(4000, main->value, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "could not enumerate Windows browser windows: Access is denied.");
}

TEST_F(BrowserPlatformTest, CleanupRefusalsAndTheSettingItTurnsOff) {
  struct Case {
    std::int64_t pid;
    std::uint8_t product;
    std::optional<std::string> message;
    BrowserRefusalKind kind;
  };
  const std::vector<Case> cases = {
      {100, 4, "existing-profile cleanup is not implemented for 4", BrowserRefusalKind::route_unavailable},
      {4294967296LL, 4, "existing-profile cleanup is not implemented for 4", BrowserRefusalKind::route_unavailable},
      {4294967296LL, 3, "the approved browser pid is outside the Windows process-id range",
       BrowserRefusalKind::wrong_target_refused},
      {-1, 0, "the approved browser pid is outside the Windows process-id range",
       BrowserRefusalKind::wrong_target_refused},
      {4294967295LL, 3, std::nullopt, BrowserRefusalKind::route_unavailable},
  };
  for (const auto& c : cases) {
    state_.set_remote_debugging(c.pid, 7, true);
    const auto done = state_.cleanup_existing_profile_setup(c.pid, 7, c.product);
    if (c.message) {
      ASSERT_FALSE(done) << c.pid;
      EXPECT_EQ(done.error().message, *c.message);
      EXPECT_EQ(done.error().kind, c.kind);
      EXPECT_EQ(state_.remote_debugging(c.pid, 7), true);
    } else {
      EXPECT_TRUE(done) << c.pid;
      EXPECT_EQ(state_.remote_debugging(c.pid, 7), false);
      EXPECT_EQ(state_.remote_debugging(c.pid, 8), std::nullopt);
    }
  }
}

TEST_F(BrowserPlatformTest, NoticesAreKeptPerSessionLabel) {
  using core::browser::BrowserInputKind;
  state_.browser_input_notification({10.0, 20.0, "s1", "tab-a", 3, 1, BrowserInputKind::click});
  state_.browser_input_notification({std::nullopt, std::nullopt, "s2", "tab-b", 4, 0, BrowserInputKind::hover});
  state_.browser_input_notification({1.0, 2.0, "s1", "tab-c", 5, 0, BrowserInputKind::drag});
  EXPECT_EQ(state_.entry_count(), 2u);
  EXPECT_EQ(state_.kept_notice("s1"), (Json{{"binding", "tab-c"}, {"window", 5}, {"visible", false}}));
  EXPECT_EQ(state_.kept_notice("s2"), (Json{{"binding", "tab-b"}, {"window", 4}, {"visible", false}}));
  EXPECT_EQ(state_.kept_notice("s3"), std::nullopt);
}

TEST(BrowserProcessIdentityTest, RealProcessesAndAReusedPid) {
  BrowserPlatformState state(nullptr, nullptr);
  Child sleeper({"/bin/sleep", "300"});
  ASSERT_GT(sleeper.pid(), 0);
  const auto first = state.read_process_identity(sleeper.pid(), {});
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->pid, sleeper.pid());
  EXPECT_TRUE((*first)->start_time);
  // The exe link names the program itself (coreutils' sleep).
  ASSERT_TRUE((*first)->executable);
  EXPECT_EQ(fs::path(*(*first)->executable).filename(), "sleep");
  EXPECT_EQ(*state.read_process_identity(sleeper.pid(), {}), *first);
  EXPECT_EQ(*state.read_process_identity(-1, {}), std::nullopt);

  // Another process under the same pid, in a procfs of our own.
  const fs::path root = fs::temp_directory_path() / ("zor-procfs-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "4321");
  const auto write_stat = [&](const char* start) {
    std::ofstream(root / "4321" / "stat")
        << "4321 (chromium) S 1 4321 4321 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " << start << " 1000 10\n";
  };
  fs::create_symlink("/usr/lib/chromium/chromium", root / "4321" / "exe");
  write_stat("5000");
  BrowserPlatformState fake(nullptr, nullptr, root);
  const auto before = fake.read_process_identity(4321, {});
  ASSERT_TRUE(before && *before);
  EXPECT_EQ(**before, (ProcessIdentity{4321, 5000, "/usr/lib/chromium/chromium"}));
  write_stat("5001");
  EXPECT_NE(*fake.read_process_identity(4321, {}), *before);
  const auto named = fake.classify_browser_process(4321, {});
  ASSERT_TRUE(named);
  EXPECT_TRUE(named->recognized_browser);
  EXPECT_FALSE(named->approved_embedded_host);
  fs::remove_all(root);
}

// A launched process handle over a child of the test.
class ChildHandle final : public core::browser::OwnedBrowserProcess {
 public:
  explicit ChildHandle(Child& child) : child_(child) {}
  std::int64_t process_id() const override { return child_.pid(); }
  std::expected<void, std::string> kill() override {
    if (::kill(child_.pid(), SIGKILL) != 0) return std::unexpected(std::string("kill failed"));
    return {};
  }
  std::expected<void, std::string> wait(std::stop_token) override {
    waitpid(child_.pid(), nullptr, 0);
    child_.mark_reaped();
    return {};
  }
  void remove_profile(const fs::path& folder, const core::browser::ProfileMarker& expected,
                      const RemovalStep& remove) override {
    remove(folder, expected);
  }

 private:
  Child& child_;
};

TEST(BrowserReleaseTest, TheRecordedTreeEndsOnlyWhileItsIdentityHolds) {
  BrowserPlatformState state(nullptr, nullptr);
  for (const bool reused : {false, true}) {
    SCOPED_TRACE(reused ? "pid reused" : "same process");
    // A launcher whose child is the browser, in a session of its own; the
    // browser has a child in its group and one in a session of its own,
    // found only through the parent chain.
    Child launcher({"/bin/sh", "-c", "setsid /bin/sh -c 'sleep 300 & setsid sleep 300 & wait' & wait"});
    ASSERT_GT(launcher.pid(), 0);
    const auto browsers = wait_for_children(launcher.pid(), 1);
    ASSERT_EQ(browsers.size(), 1u);
    const pid_t browser = browsers[0];
    const auto children = wait_for_children(browser, 2);
    ASSERT_EQ(children.size(), 2u);
    auto identity = state.read_process_identity(browser, {});
    ASSERT_TRUE(identity && *identity);
    core::browser::OwnedBrowserLaunch launch;
    launch.identity = **identity;
    if (reused) {
      // As if the browser recorded at launch had gone and its pid passed on.
      *launch.identity->start_time -= 1;
    }
    launch.process = std::make_unique<ChildHandle>(launcher);
    launch.browser_pid = browser;
    launch.owners = {"s1"};
    core::browser::kill_isolated_browser_tree(std::move(launch), state);

    EXPECT_TRUE(launcher.reap_if_ended());
    if (reused) {
      EXPECT_EQ(::kill(browser, 0), 0);
      for (const pid_t child : children) EXPECT_EQ(::kill(child, 0), 0) << child;
      // Ending what the release left alone.
      ::kill(browser, SIGKILL);
      for (const pid_t child : children) ::kill(child, SIGKILL);
    } else {
      EXPECT_TRUE(ended_within(browser, std::chrono::seconds(10)));
      for (const pid_t child : children) EXPECT_TRUE(ended_within(child, std::chrono::seconds(10))) << child;
    }
  }
}

TEST(BrowserReleaseTest, AliveForTheOwnerOfARunningRecordedBrowser) {
  BrowserPlatformState state(nullptr, nullptr);
  core::browser::LaunchRegistry registry;
  Child browser({"/bin/sleep", "300"});
  Child other({"/bin/sleep", "300"});
  ASSERT_GT(browser.pid(), 0);
  const auto identity = state.read_process_identity(browser.pid(), {});
  ASSERT_TRUE(identity && *identity);
  core::browser::OwnedBrowserLaunch with;
  with.identity = **identity;
  with.process = std::make_unique<ChildHandle>(browser);
  with.browser_pid = browser.pid();
  with.owners = {"owner"};
  registry.add(std::move(with));
  core::browser::OwnedBrowserLaunch without;
  without.process = std::make_unique<ChildHandle>(other);
  without.browser_pid = other.pid();
  without.owners = {"owner"};
  registry.add(std::move(without));

  EXPECT_TRUE(core::browser::owned_browser_launch_alive(registry, state, "owner", browser.pid()));
  EXPECT_FALSE(core::browser::owned_browser_launch_alive(registry, state, "stranger", browser.pid()));
  EXPECT_FALSE(core::browser::owned_browser_launch_alive(registry, state, "owner", other.pid()));
  ::kill(browser.pid(), SIGKILL);
  waitpid(browser.pid(), nullptr, 0);
  browser.mark_reaped();
  EXPECT_FALSE(core::browser::owned_browser_launch_alive(registry, state, "owner", browser.pid()));
  registry.take_all();
}

// A TCP listener of this process on a loopback port.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && listen(fd_, 4) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) == 0) {
      port_ = ntohs(at.sin_port);
    }
  }
  ~Listener() { close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST(BrowserEndpointTest, ChromiumsListenerBelongsToItsMainProcess) {
  if (!infra::page::testing::Chromium::installed()) {
    GTEST_SKIP() << "Debian's chromium is not installed";
  }
  auto chromium = infra::page::testing::Chromium::start();
  ASSERT_TRUE(chromium);
  ManualClock clock;
  SimDesktop desktop(clock);
  BrowserPlatformState state(nullptr, &desktop);
  const pid_t pid = chromium->pid();

  const auto found = state.discover_approved_devtools_endpoint(pid, {});
  ASSERT_TRUE(found);
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->websocket_url, chromium->endpoint());
  EXPECT_EQ((*found)->owner_pid, pid);
  EXPECT_EQ((*found)->listener_pid, pid);
  EXPECT_EQ((*found)->method, core::browser::EndpointOwnershipMethod::listening_socket_pid);

  const auto valid = state.validate_loopback_devtools_endpoint(pid, chromium->endpoint(), {});
  ASSERT_TRUE(valid && *valid);
  EXPECT_EQ((*valid)->port, (*found)->port);
  // Not this process's listener; a URL the endpoint does not give.
  EXPECT_TRUE(no_proof(state.validate_loopback_devtools_endpoint(getpid(), chromium->endpoint(), {})));
  const std::string forged = "ws://127.0.0.1:" + std::to_string((*found)->port) + "/devtools/browser/forged";
  EXPECT_TRUE(no_proof(state.validate_loopback_devtools_endpoint(pid, forged, {})));
  // Another process's plain listener is not Chromium's.
  Listener plain;
  ASSERT_NE(plain.port(), 0);
  const std::string elsewhere = "ws://127.0.0.1:" + std::to_string(plain.port()) + "/devtools/browser/x";
  EXPECT_TRUE(no_proof(state.validate_loopback_devtools_endpoint(pid, elsewhere, {})));
  const auto remote = state.validate_loopback_devtools_endpoint(pid, "ws://10.0.0.1:9222/devtools/browser/x", {});
  ASSERT_FALSE(remote);

  // Its identity names Debian's binary, and its window on the desktop.
  const auto classified = state.classify_browser_process(pid, {});
  ASSERT_TRUE(classified);
  EXPECT_TRUE(classified->recognized_browser);
  EXPECT_EQ(classified->role, core::browser::BrowserProcessRole::top_level_browser);
  // A helper it started (its zygote or a renderer) runs its executable.
  {
    std::optional<std::int64_t> helper;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      std::getline(stat, line);
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      std::string state_letter;
      std::int64_t parent = 0;
      rest >> state_letter >> parent;
      std::error_code error;
      if (parent == pid && fs::read_symlink(entry.path() / "exe", error) == fs::read_symlink(
                                                                                 "/proc/" + std::to_string(pid) + "/exe", error)) {
        helper = std::stoll(name);
        break;
      }
    }
    ASSERT_TRUE(helper.has_value()) << "Chromium started no helper of its own executable";
    const auto as_helper = state.classify_browser_process(*helper, {});
    ASSERT_TRUE(as_helper);
    EXPECT_TRUE(as_helper->recognized_browser);
    EXPECT_EQ(as_helper->role, core::browser::BrowserProcessRole::helper_process);
  }
  // Its window on the desktop, with the bounds Chromium reports for its
  // page.
  auto loop = core::browser::start_browser_cdp_loop();
  ASSERT_TRUE(loop) << loop.error();
  auto connection = core::browser::cdp_connect_websocket(*loop, chromium->endpoint(), std::chrono::seconds(10));
  ASSERT_TRUE(connection) << connection.error();
  const auto targets =
      core::browser::cdp_send_command(**connection, "Target.getTargets", Json::object(), std::nullopt,
                                      std::chrono::seconds(20));
  ASSERT_TRUE(targets) << targets.error().text;
  std::string page;
  for (const auto& info : (*targets)["targetInfos"]) {
    if (info["type"] == "page") page = info["targetId"].get<std::string>();
  }
  ASSERT_FALSE(page.empty());
  const auto placed = core::browser::cdp_send_command(**connection, "Browser.getWindowForTarget",
                                                      Json{{"targetId", page}}, std::nullopt, std::chrono::seconds(20));
  ASSERT_TRUE(placed) << placed.error().text;
  const Json& bounds = (*placed)["bounds"];
  const infra::page::testing::BrowserWindowBounds reported{bounds["left"].get<std::int32_t>(),
                                                           bounds["top"].get<std::int32_t>(),
                                                           bounds["width"].get<std::int32_t>(),
                                                           bounds["height"].get<std::int32_t>()};
  connection->reset();
  const auto window = infra::page::testing::register_browser_window(desktop, pid, reported);
  ASSERT_TRUE(window) << window.error();
  EXPECT_EQ(state.check_browser_windows(pid, window->value, {}), true);
  const auto proof = state.inspect_native_window(pid, window->value, {});
  ASSERT_TRUE(proof);
  EXPECT_EQ(proof->owner_pid, pid);
  EXPECT_EQ(proof->title, "about:blank - Chromium");
  EXPECT_EQ(proof->width, bounds["width"].get<double>());
  EXPECT_EQ(proof->height, bounds["height"].get<double>());
  EXPECT_EQ(proof->left, bounds["left"].get<double>());
}

}  // namespace
}  // namespace zor::driver::platform_windows::state
