// The preparation flow on a manual clock, with a fake platform whose
// "browser" writes port files when the test says, a real loopback listener
// for the probe, and real profile folders under a temporary root.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>

#include "common/clock.h"
#include "driver/core/browser/prepare/flow.h"
#include "driver/core/browser/tools/prepare_call.h"
#include "driver/core/home/environment.h"
#include "platform/host/browser_profiles.h"
#include "platform/host/files.h"
#include "driver/core/browser/tests/quiet_platform.h"

namespace zor::driver::core::browser {
namespace flow_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "zor-flow-XXXXXX").string();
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

// A loopback listener that accepts nothing by itself (the probe's connect
// completes in the backlog).
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 64);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// What the fake browser does, per read of its port file (attempt from 0).
struct Script {
  // The port file's text written before attempt N (none: never).
  std::optional<std::size_t> port_file_at;
  std::string port_file;
  // The launcher's exit code from attempt N on.
  std::optional<std::size_t> exit_at;
  std::uint32_t exit_code = 0;
  // The security prompt opens at attempt N.
  std::optional<std::size_t> prompt_at;
  // The socket's owner as the proof reports it.
  std::int64_t owner_pid = 4100;
  std::optional<std::int64_t> listener_pid;
};

struct Launched {
  std::size_t launches = 0;
  std::size_t reads = 0;
  bool killed = false;
  bool waited = false;
  std::string profile_dir;
};

class FakeHandle final : public recording::BrowserProcessHandle {
 public:
  FakeHandle(const Script& script, Launched& launched, bool& prompt) : script_(script), launched_(launched), prompt_(prompt) {}
  std::uint32_t id() const override { return 4100; }
  std::expected<std::optional<std::uint32_t>, platform::ChildError> try_wait() override {
    if (launched_.killed) return std::optional<std::uint32_t>(1);
    if (script_.exit_at && launched_.reads >= *script_.exit_at) return std::optional<std::uint32_t>(script_.exit_code);
    return std::optional<std::uint32_t>{};
  }
  std::expected<void, platform::ChildError> kill() override {
    launched_.killed = true;
    return {};
  }
  std::expected<std::uint32_t, platform::ChildError> wait() override {
    launched_.waited = true;
    return 1u;
  }
  std::expected<void, platform::ChildError> run_as_user(const std::function<void()>& action) override {
    const std::size_t attempt = launched_.reads++;
    if (script_.prompt_at && attempt + 1 >= *script_.prompt_at) prompt_ = true;
    if (script_.port_file_at && attempt >= *script_.port_file_at && !launched_.profile_dir.empty() &&
        fs::exists(launched_.profile_dir)) {
      std::ofstream(fs::path(launched_.profile_dir) / "DevToolsActivePort") << script_.port_file;
    }
    action();
    return {};
  }

 private:
  const Script& script_;
  Launched& launched_;
  bool& prompt_;
};

class LaunchPlatform final : public testing::QuietBrowserPlatform {
 public:
  LaunchPlatform() { running = {{4100, ProcessIdentity{4100, 77, "/usr/lib/chromium/chromium"}}}; }

  Script script;
  Launched launched;
  bool prompt = false;
  std::optional<BrowserRefusal> owned_endpoint_refusal =
      new_browser_error(BrowserRefusalKind::requires_setup, "No owned endpoint is available.");

  std::expected<std::string, BrowserRefusal> resolve_trusted_browser_executable() override {
    return std::string("/usr/lib/chromium/chromium");
  }
  bool security_prompt_is_open() override { return prompt; }
  std::expected<std::unique_ptr<LaunchedBrowserProcess>, BrowserRefusal> launch_isolated_browser_process(
      const IsolatedLaunchCommand& command, std::string_view profile_dir) override {
    launched = Launched{launched.launches + 1};
    launched.profile_dir = std::string(profile_dir);
    last_command = command;
    return std::make_unique<LaunchedBrowserProcess>(std::make_unique<FakeHandle>(script, launched, prompt));
  }
  std::expected<std::optional<EndpointOwnershipProof>, BrowserRefusal> prove_spawned_browser_endpoint(
      std::int64_t, std::string_view url, std::stop_token) override {
    EndpointOwnershipProof proof;
    proof.websocket_url = std::string(url);
    proof.port = ws_endpoint_port(url).value_or(0);
    proof.owner_pid = script.owner_pid;
    proof.listener_pid = script.listener_pid;
    return std::optional{proof};
  }
  std::expected<PrepareSuccess, BrowserRefusal> prepare_owned_endpoint(const OwnedEndpointRequest&,
                                                                       std::stop_token) override {
    if (owned_endpoint_refusal) return std::unexpected(*owned_endpoint_refusal);
    PrepareSuccess success;
    success.action = PrepareAction::already_prepared;
    return success;
  }

  IsolatedLaunchCommand last_command;
};

class PrepareFlowTest : public ::testing::Test {
 protected:
  PrepareFlowTest() {
    environment_.set("ZOR_DRIVER_BROWSER_PROFILE_ROOT", root().string());
    state_->launched_processes = std::make_shared<consent::LaunchedProcessRegistry>();
  }

  fs::path root() const { return temp_.path() / "profiles"; }
  std::string port_file() const {
    return std::to_string(listener_.port()) + "\n/devtools/browser/0b4a\n";
  }

  PrepareRequest isolated(ProfileMode mode = ProfileMode::isolated_new, std::optional<std::string> name = {}) {
    PrepareRequest request;
    request.session = "s1";
    request.allow_launch = true;
    request.profile = ProfileRequest{mode, std::move(name)};
    return request;
  }

  PrepareOutcome run(const PrepareRequest& request, PrepareFlowOptions options = {}) {
    const ProfileHost host{files_, environment_, (temp_.path() / "local").string()};
    return execute_browser_prepare(*state_, request, PrepareContext{host, {}, {}, std::move(options)});
  }

  std::size_t profile_folders() const {
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(root(), error)) count += entry.is_directory();
    return count;
  }

  TempFolder temp_;
  Listener listener_;
  platform::host::HostFiles files_;
  home::MapEnvironment environment_;
  ManualClock clock_;
  std::shared_ptr<LaunchPlatform> platform_ = std::make_shared<LaunchPlatform>();
  std::shared_ptr<BrowserToolState> state_ = make_browser_tool_state(platform_, clock_);
};

TEST_F(PrepareFlowTest, PortFileLines) {
  const fs::path dir = temp_.path() / "port";
  fs::create_directory(dir);
  fs::permissions(dir, fs::perms::owner_all);
  struct Case {
    const char* text;
    std::optional<std::string> endpoint;
  };
  const Case cases[] = {
      {"+9222\n/devtools/browser/ab\n", "ws://127.0.0.1:9222/devtools/browser/ab"},
      {"9222\r\n/devtools/browser/ab\r\n", "ws://127.0.0.1:9222/devtools/browser/ab"},
      {"65535\n/devtools/browser/ab", "ws://127.0.0.1:65535/devtools/browser/ab"},
      {"-9222\n/devtools/browser/ab\n", std::nullopt},
      {"65536\n/devtools/browser/ab\n", std::nullopt},
      {"70000\n/devtools/browser/ab\n", std::nullopt},
      {"\n/devtools/browser/ab\n", std::nullopt},
      {"9222\n/devtools/page/ab\n", std::nullopt},
      {"9222\n/devtools/browserx\n", std::nullopt},
      {"9222\n", std::nullopt},
  };
  for (const auto& c : cases) {
    std::ofstream(dir / "DevToolsActivePort", std::ios::trunc) << c.text;
    EXPECT_EQ(read_isolated_endpoint(dir.string()), c.endpoint) << c.text;
  }
}

TEST_F(PrepareFlowTest, AnIsolatedLaunchIsProvenAndOwnedByTheSession) {
  platform_->script.port_file_at = 3;
  platform_->script.port_file = port_file();
  auto request = isolated();
  request.transport_session_id = "s1";  // the same as the label: one key
  const auto outcome = run(request);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->action, PrepareAction::launched_isolated_browser);
  EXPECT_EQ(outcome->prepared_pid, std::optional<std::int64_t>(4100));
  ASSERT_TRUE(outcome->endpoint_ownership);
  EXPECT_EQ(outcome->endpoint_ownership->method, EndpointOwnershipMethod::spawned_by_driver);
  EXPECT_EQ(outcome->endpoint_ownership->detail,
            std::optional<std::string>("driver-owned profile port file plus live loopback socket owner"));
  EXPECT_TRUE(outcome->side_effects.launched_browser);
  EXPECT_TRUE(outcome->side_effects.created_profile);
  EXPECT_FALSE(outcome->side_effects.reused_driver_profile);
  EXPECT_EQ(outcome->message, "Launched a separate driver-owned isolated Chromium process; no existing browser "
                              "process was modified or terminated.");
  EXPECT_EQ(platform_->launched.reads, 4u);
  EXPECT_FALSE(platform_->launched.killed);

  // Registered once, under one key; the driver-owned process recorded.
  EXPECT_EQ(state_->launches.size(), 1u);
  EXPECT_TRUE(state_->launches.owned_identity("s1", 4100));
  EXPECT_TRUE(state_->launched_processes->has_launched_pid("s1", 4100));
  auto taken = state_->launches.take_owned_by("s1");
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].owners, (std::vector<std::string>{"s1"}));
  EXPECT_TRUE(taken[0].remove_profile_on_release);
  EXPECT_EQ(state_->backoff.snapshot().consecutive_failures, 0u);
}

TEST_F(PrepareFlowTest, ALauncherThatExitsCleanlyHandsOverToAPromotedBrowser) {
  platform_->script.exit_at = 1;
  platform_->script.exit_code = 0;
  platform_->script.port_file_at = 5;
  platform_->script.port_file = port_file();
  platform_->script.owner_pid = 4100;
  platform_->script.listener_pid = 4222;
  const auto outcome = run(isolated());
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->endpoint_ownership->detail,
            std::optional<std::string>("driver-owned profile port file plus live loopback socket owner promoted "
                                       "from a short-lived launcher process"));
  EXPECT_EQ(outcome->endpoint_ownership->listener_pid, std::optional<std::int64_t>(4222));
}

TEST_F(PrepareFlowTest, FailuresEndTheBrowserRemoveTheFolderAndCount) {
  struct Case {
    const char* what;
    std::function<void(Script&)> setup;
    std::string message;
  };
  const Case cases[] = {
      {"nothing in 20 s", [](Script&) {},
       "isolated browser did not expose a loopback DevTools endpoint before timeout"},
      {"exit code 1",
       [](Script& s) {
         s.exit_at = 2;
         s.exit_code = 1;
       },
       "isolated browser exited before exposing DevTools (exit code: 1)"},
      {"launcher exits cleanly, nothing after",
       [](Script& s) {
         s.exit_at = 0;
         s.exit_code = 0;
       },
       "isolated browser launcher exited cleanly, but its process tree did not expose a loopback DevTools endpoint "
       "before timeout"},
  };
  std::uint32_t failures = 0;
  for (const auto& c : cases) {
    platform_->script = Script{};
    c.setup(platform_->script);
    const auto started = clock_.now();
    const auto outcome = run(isolated());
    ASSERT_FALSE(outcome) << c.what;
    EXPECT_EQ(outcome.error().message, c.message) << c.what;
    EXPECT_TRUE(platform_->launched.killed) << c.what;
    EXPECT_TRUE(platform_->launched.waited) << c.what;
    EXPECT_EQ(profile_folders(), 0u) << c.what;
    EXPECT_EQ(state_->backoff.snapshot().consecutive_failures, ++failures) << c.what;
    if (failures == 1) {
      // Every 100 ms for 20 s: 201 reads, the last at the deadline; then
      // the folder's removal, also as the browser's user.
      EXPECT_EQ(platform_->launched.reads, 202u);
      EXPECT_EQ(clock_.now() - started, 20s);
    }
  }
  // The third failure in a row waits 30 s: the next call launches nothing.
  EXPECT_EQ(state_->backoff.snapshot().retry_not_before, std::optional(clock_.now() + 30s));
  const auto launches = platform_->launched.launches;
  const auto refused = run(isolated());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail->at("reason"), "isolated_launch_backoff");
  EXPECT_EQ(platform_->launched.launches, launches);
  EXPECT_EQ(state_->launches.size(), 0u);
}

TEST_F(PrepareFlowTest, APromptDuringTheWaitStopsTheBrowserAndTheNextLaunch) {
  platform_->script.prompt_at = 3;
  const auto outcome = run(isolated());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().detail, std::optional<Json>(Json{{"reason", "security_prompt_appeared"}}));
  EXPECT_TRUE(platform_->launched.killed);
  EXPECT_EQ(profile_folders(), 0u);
  platform_->prompt = false;
  const auto launches = platform_->launched.launches;
  const auto next = run(isolated());
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().detail->at("reason"), "isolated_launch_backoff");
  EXPECT_EQ(platform_->launched.launches, launches);
  // An open prompt refuses before any launch, and counts nothing.
  clock_.advance(31s);
  platform_->prompt = true;
  const auto before = state_->backoff.snapshot().consecutive_failures;
  const auto open = run(isolated());
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().detail, std::optional<Json>(Json{{"reason", "security_prompt_open"}}));
  EXPECT_EQ(platform_->launched.launches, launches);
  EXPECT_EQ(state_->backoff.snapshot().consecutive_failures, before);
}

TEST_F(PrepareFlowTest, ACallAbandonedAfterTheLaunchLeavesNothingRunning) {
  platform_->script.port_file_at = 0;
  platform_->script.port_file = port_file();
  PrepareFlowOptions options;
  options.after_launch = [] { return true; };
  const auto outcome = run(isolated(), std::move(options));
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(platform_->launched.killed);
  EXPECT_TRUE(platform_->launched.waited);
  EXPECT_EQ(profile_folders(), 0u);
  EXPECT_EQ(state_->launches.size(), 0u);
}

// Before it prepares its folder, a launch removes the throw-away folders a
// killed program left (their browser's pid has no identity now); a named
// profile stays whatever its lock says.
TEST_F(PrepareFlowTest, ALaunchFirstSweepsTheFoldersOfAKilledProgram) {
  const std::string dead_lock = platform::host::browser_lock_host_name() + "-77777";
  const fs::path stale = root() / "isolated-0f0f0f0f-1111-4222-8333-444444444444";
  const fs::path named = root() / "work";
  fs::create_directories(stale / "Default");
  std::ofstream(stale / ".zor-driver-owned-profile.json")
      << R"({"schema":"zor-driver-browser-profile-v1","mode":"isolated_new"})";
  fs::create_symlink(dead_lock, stale / "SingletonLock");
  fs::create_directories(named);
  std::ofstream(named / ".zor-driver-owned-profile.json")
      << R"({"schema":"zor-driver-browser-profile-v1","mode":"isolated_named","name":"work"})";
  fs::create_symlink(dead_lock, named / "SingletonLock");
  platform_->script.port_file_at = 0;
  platform_->script.port_file = port_file();
  const auto outcome = run(isolated());
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_FALSE(fs::exists(fs::symlink_status(stale)));
  EXPECT_TRUE(fs::exists(named / ".zor-driver-owned-profile.json"));
  EXPECT_EQ(profile_folders(), 2u);
  EXPECT_TRUE(fs::exists(platform_->launched.profile_dir));
}

TEST_F(PrepareFlowTest, ANamedProfileIsCreatedOnceAndKept) {
  platform_->script.port_file_at = 0;
  platform_->script.port_file = port_file();
  const auto first = run(isolated(ProfileMode::isolated_named, "work"));
  ASSERT_TRUE(first) << first.error().message;
  const auto first_dir = platform_->launched.profile_dir;
  const auto second = run(isolated(ProfileMode::isolated_named, "work"));
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(first->side_effects.created_profile);
  EXPECT_FALSE(second->side_effects.created_profile);
  EXPECT_TRUE(second->side_effects.reused_driver_profile);
  EXPECT_EQ(platform_->launched.profile_dir, first_dir);
  auto taken = state_->launches.take_owned_by("s1");
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_FALSE(taken[0].remove_profile_on_release);
}

TEST_F(PrepareFlowTest, RouteDecision) {
  // The existing-profile strategy goes to its attachment (no window: refused).
  auto existing = isolated();
  existing.pid = 4100;
  existing.strategy = StrategyRequest{};
  const auto attached = run(existing);
  ASSERT_FALSE(attached);
  EXPECT_EQ(attached.error().kind, BrowserRefusalKind::consent_required);
  EXPECT_EQ(platform_->launched.launches, 0u);

  // A pid without an owned endpoint and no launch allowed: the flow's own
  // message, not the platform's.
  PrepareRequest plain;
  plain.session = "s1";
  plain.pid = 4100;
  const auto no_endpoint = run(plain);
  ASSERT_FALSE(no_endpoint);
  EXPECT_EQ(no_endpoint.error().kind, BrowserRefusalKind::requires_setup);
  EXPECT_EQ(no_endpoint.error().message,
            "no owned endpoint is available; pass allow_launch=true with an isolated profile and verified approval");

  // Launch allowed without a profile.
  plain.allow_launch = true;
  const auto no_profile = run(plain);
  ASSERT_FALSE(no_profile);
  EXPECT_EQ(no_profile.error().message, "acting setup requires profile.mode=isolated_new or isolated_named");

  // A pid of a Firefox process: its route description.
  platform_->running[5100] = ProcessIdentity{5100, 9, "/usr/lib/firefox-esr/firefox-esr"};
  auto firefox = isolated();
  firefox.pid = 5100;
  const auto route = run(firefox);
  ASSERT_FALSE(route);
  EXPECT_EQ(route.error().kind, BrowserRefusalKind::route_unavailable);
  EXPECT_EQ(route.error().detail->at("operation"), "prepare_isolated_profile");
  EXPECT_EQ(platform_->launched.launches, 0u);

  // A pid of a Chromium process: launched from that process's executable.
  platform_->running[5200] = ProcessIdentity{5200, 9, "/opt/other/chromium"};
  platform_->script.port_file_at = 0;
  platform_->script.port_file = port_file();
  auto same = isolated();
  same.pid = 5200;
  const auto launched = run(same);
  ASSERT_TRUE(launched) << launched.error().message;
  EXPECT_EQ(platform_->last_command.executable, "/opt/other/chromium");

  // The platform's owned endpoint, when there is one, is the answer.
  platform_->owned_endpoint_refusal.reset();
  const auto owned = run(plain);
  ASSERT_TRUE(owned);
  EXPECT_EQ(owned->action, PrepareAction::already_prepared);
}

TEST_F(PrepareFlowTest, TheLifecycleIsOnlyForALiveSessionOfTheCallersTransport) {
  ::setenv("ZOR_DRIVER_BROWSER_PROFILE_ROOT", root().c_str(), 1);
  state_->profile_files = std::make_shared<platform::host::HostFiles>();
  session::SessionRegistry sessions(clock_);
  state_->sessions = &sessions;
  {
    auto locked = sessions.lock();
    ASSERT_TRUE(locked.bind_session_call(session::binding_code::create, "s1", "pub", "t1", false,
                                         session::transport_kind::daemon, session::client_kind::direct,
                                         std::chrono::minutes(15)));
  }
  platform_->script.port_file_at = 0;
  platform_->script.port_file = port_file();
  auto call = [&](const char* transport) {
    Json arguments{{"session", "s1"}, {"profile", {{"mode", "isolated_new"}}}, {"allow_launch", true}};
    if (transport != nullptr) arguments["_transport_session_id"] = transport;
    return run_browser_prepare(*state_, tool::CallContext{}, std::move(arguments));
  };
  const auto owned = call("t1");
  ASSERT_TRUE(owned.structured_content) << std::get<contract::TextContent>(owned.content.at(0)).text;
  EXPECT_EQ(owned.structured_content->at("lifecycle").dump(),
            R"({"owner":"session","idle_expires_in_seconds":900,"process_ends_with_session":true,)"
            R"("profile_persists_after_session":false})");
  // Another transport's call, or one whose key is the label (not the
  // session's owner): no lifecycle.
  EXPECT_FALSE(call("t2").structured_content->contains("lifecycle"));
  EXPECT_FALSE(call(nullptr).structured_content->contains("lifecycle"));
  // An ended session: none either.
  ASSERT_TRUE(sessions.finish_session_end("s1", 0, true, std::nullopt, std::nullopt));
  EXPECT_FALSE(call("t1").structured_content->contains("lifecycle"));
  ::unsetenv("ZOR_DRIVER_BROWSER_PROFILE_ROOT");
}

}  // namespace flow_test
}  // namespace zor::driver::core::browser
