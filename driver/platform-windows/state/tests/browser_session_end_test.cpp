// The browser tools' session end on the simulated desktop with a real
// headless Chromium: a session that holds an existing-profile grant on the
// browser's DevTools endpoint and owns the launch of that browser ends, and
// neither a Chromium process nor its profile folder is left. Through the
// call pipeline, `end_session` of a session holding a grant on a person's
// Chromium and the launch of another lets go of both at once.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "driver/core/browser/cdp/connection.h"
#include "driver/core/browser/grants/release.h"
#include "driver/core/browser/prepare/flow.h"
#include "driver/core/home/environment.h"
#include "driver/core/pipeline/pipeline.h"
#include "driver/core/pipeline/tests/entry_fixture.h"
#include "platform/host/files.h"
#include "driver/platform-windows/browser/browser_platform_state.h"
#include "driver/platform-windows/state/build.h"
#include "driver/platform-windows/state/registration_table.h"
#include "lib/devtools/socket.h"
#include "platform/sim/desktop.h"
#include "tests/support/chromium.h"

namespace zor::driver::platform_windows::state {
namespace {

using namespace std::chrono_literals;
namespace browser = core::browser;

// The launched browser's handle, over the test's Chromium: ends its process
// group (the browser and the helpers it started) and reaps it.
class ChromiumHandle final : public browser::OwnedBrowserProcess {
 public:
  explicit ChromiumHandle(pid_t pid) : pid_(pid) {}
  std::int64_t process_id() const override { return pid_; }
  std::expected<void, std::string> kill() override {
    if (::kill(-pid_, SIGKILL) != 0) return std::unexpected(std::string("kill failed"));
    return {};
  }
  std::expected<void, std::string> wait(std::stop_token) override {
    waitpid(pid_, nullptr, 0);
    return {};
  }
  void remove_profile(const std::filesystem::path& folder, const browser::ProfileMarker& expected,
                      const RemovalStep& remove) override {
    remove(folder, expected);
  }

 private:
  pid_t pid_;
};

// The processes of group `group`, from procfs.
std::vector<pid_t> group_members(pid_t group) {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    long parent = 0, pgrp = 0;
    rest >> state >> parent >> pgrp;
    if (pgrp == group) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

TEST(BrowserSessionEndTest, EndingTheSessionLeavesNoChromiumAndNoProfile) {
  if (!infra::page::testing::Chromium::installed()) GTEST_SKIP() << "no Chromium";
  auto chromium = infra::page::testing::Chromium::start();
  ASSERT_TRUE(chromium.has_value());
  const pid_t pid = chromium->pid();
  const std::filesystem::path folder = chromium->folder();

  auto desktop = platform::sim::SimDesktop::from_text("{}");
  ASSERT_TRUE(desktop.has_value()) << desktop.error();
  SystemClock clock;
  core::session::SessionRegistry sessions(clock);
  ToolFactories no_tools;
  DriverBuildInputs inputs;
  inputs.sessions = &sessions;
  inputs.clock = &clock;
  inputs.platform = desktop->get();
  inputs.factories = &no_tools;
  inputs.register_browser_tools = [](core::tool::ToolRegistry&, const std::shared_ptr<browser::BrowserToolState>&) {};
  auto registry = build_windows_driver_state(nullptr, std::nullopt, inputs);
  const auto state = registry->browser_state;
  ASSERT_NE(state, nullptr);

  // The launch the session owns, on a throw-away profile carrying the
  // driver's marker.
  {
    std::ofstream marker(folder / ".zor-driver-owned-profile.json");
    marker << R"({"schema":"zor-driver-browser-profile-v1","mode":"isolated_new","name":null})";
  }
  const auto identity = state->platform->read_process_identity(pid, {});
  ASSERT_TRUE(identity && *identity);
  browser::OwnedBrowserLaunch launch;
  launch.identity = **identity;
  launch.profile_dir = folder;
  launch.marker = browser::ProfileMarker{};
  launch.owners = {"s1"};
  launch.process = std::make_unique<ChromiumHandle>(pid);
  launch.browser_pid = pid;
  launch.remove_profile_on_release = true;
  state->launches.add(std::move(launch));

  // A grant of the same session, holding a live connection to the browser.
  auto loop = browser::start_browser_cdp_loop();
  ASSERT_TRUE(loop) << loop.error();
  auto connection = browser::cdp_connect_websocket(*loop, chromium->endpoint(), 10s, clock);
  ASSERT_TRUE(connection) << connection.error();
  browser::NewExistingProfileGrant request;
  request.session = "s1";
  request.approved_pid = pid;
  request.identity = **identity;
  request.endpoint_url = chromium->endpoint();
  const auto grant = browser::create_existing_profile_grant(state->grants, clock, request);
  {
    auto held = state->endpoints.lock(clock);
    ASSERT_TRUE(held);
    browser::SharedEndpointEntry entry;
    entry.connection = std::move(*connection);
    entry.attachment = browser::SharedEndpointEntry::Attachment{{grant.connection_generation}, clock.now()};
    browser::register_shared_browser_endpoint(state->grants.claims, *held, chromium->endpoint(), std::move(entry));
  }

  // Every process of the browser's group, watched through a descriptor
  // that becomes readable once it has ended.
  std::vector<int> watched;
  for (const pid_t member : group_members(pid)) {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, member, 0));
    if (fd >= 0) watched.push_back(fd);
  }
  ASSERT_FALSE(watched.empty());

  {
    auto locked = sessions.lock();
    ASSERT_TRUE(locked.bind_session_call(core::session::binding_code::create, "s1", "pub", "t", false,
                                         core::session::transport_kind::daemon, core::session::client_kind::direct,
                                         std::nullopt));
  }
  ASSERT_TRUE(sessions.finish_session_end("s1", 0, true, std::nullopt, std::nullopt));
  ASSERT_TRUE(state->tasks.wait_idle(10s));

  for (const int fd : watched) {
    pollfd ended{fd, POLLIN, 0};
    EXPECT_EQ(poll(&ended, 1, 10000), 1);  // bounded: 10 s
    close(fd);
  }
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(state->grants.claims.claimed_urls().empty());
  EXPECT_FALSE(state->grants.active_copy(grant.key()));
  EXPECT_EQ(state->launches.size(), 0u);
}

// Every process of `group`, watched through a descriptor that becomes
// readable once it has ended.
std::vector<int> watch_group(pid_t group) {
  std::vector<int> watched;
  for (const pid_t member : group_members(group)) {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, member, 0));
    if (fd >= 0) watched.push_back(fd);
  }
  return watched;
}

// True when every watched process ended within 10 s.
bool all_ended(std::vector<int>& watched) {
  bool ended = true;
  for (const int fd : watched) {
    pollfd gone{fd, POLLIN, 0};
    ended = ended && poll(&gone, 1, 10000) == 1;
    close(fd);
  }
  watched.clear();
  return ended;
}

// The Windows driver state with only the session tools, on the pipeline of
// the entry tests (standard mode, runtime 01 02 00…, connection "conn-1").
class BrowserSessionEndPipeline : public ::testing::Test, public core::pipeline::entry_testing::EntryFixture {
 protected:
  void SetUp() override {
    if (!infra::page::testing::Chromium::installed()) GTEST_SKIP() << "no Chromium";
    const ToolFactories& all = windows_tool_factories();
    for (const char* name : {"start_session", "end_session"}) factories_.emplace(name, all.find(name)->second);
    DriverBuildInputs inputs;
    inputs.sessions = &sessions;
    inputs.recording_cells = &cells_;
    inputs.clock = &clock;
    inputs.platform = desktop.get();
    inputs.store_window_state_defaults = [](const core::window_state::LoadedWindowStateDefaults&) {};
    inputs.factories = &factories_;
    inputs.register_browser_tools = [](core::tool::ToolRegistry&, const std::shared_ptr<browser::BrowserToolState>&) {
    };
    built_ = build_windows_driver_state(nullptr, std::nullopt, inputs);
    ASSERT_NE(built_, nullptr);
    driver.tools = built_->tools;
    state_ = built_->browser_state;
    ASSERT_NE(state_, nullptr);
    auto loop = browser::start_browser_cdp_loop();
    ASSERT_TRUE(loop) << loop.error();
    loop_ = *loop;
  }

  contract::ToolResult run(std::string name, std::string_view session) {
    core::pipeline::ToolCallRequest request;
    request.tool_name = std::move(name);
    request.arguments = Json{{"session", session}};
    request.authority = core::pipeline::CallAuthority{authority, true};
    request.transport_label = "conn-1";
    auto outcome = core::pipeline::run_tool_call_pipeline(driver, std::move(request), core::tool::CallContext{});
    EXPECT_TRUE(outcome.has_value()) << "cancelled";
    return outcome ? std::move(*outcome) : contract::ToolResult{};
  }
  static std::string text(const contract::ToolResult& result) {
    const auto* item = result.content.empty() ? nullptr : std::get_if<contract::TextContent>(&result.content[0]);
    return item != nullptr ? item->text : "";
  }
  static std::string label(std::string_view session) {
    return std::string(core::pipeline::entry_testing::kScopedPrefix) + std::string(session);
  }

  // A grant of `session` on the person's endpoint, holding the one shared
  // connection to it (opened by the first grant).
  browser::ExistingProfileGrant grant_on(const infra::page::testing::Chromium& person, std::string_view session) {
    const auto identity = state_->platform->read_process_identity(person.pid(), {});
    EXPECT_TRUE(identity && *identity);
    browser::NewExistingProfileGrant request;
    request.session = label(session);
    request.approved_pid = person.pid();
    if (identity && *identity) request.identity = **identity;
    request.endpoint_url = person.endpoint();
    const auto made = browser::create_existing_profile_grant(state_->grants, clock, request);
    auto held = state_->endpoints.lock(clock);
    EXPECT_TRUE(held);
    if (!held) return made;
    auto& entries = held->entries();
    if (auto found = entries.find(person.endpoint()); found != entries.end()) {
      found->second.attachment->holders.insert(made.connection_generation);
      return made;
    }
    auto connection = browser::cdp_connect_websocket(loop_, person.endpoint(), 10s, clock);
    EXPECT_TRUE(connection) << connection.error();
    if (!connection) return made;
    connection_ = *connection;
    browser::SharedEndpointEntry entry;
    entry.connection = std::move(*connection);
    entry.attachment = browser::SharedEndpointEntry::Attachment{{made.connection_generation}, clock.now()};
    browser::register_shared_browser_endpoint(state_->grants.claims, *held, person.endpoint(), std::move(entry));
    return made;
  }
  std::optional<std::set<std::uint64_t>> holders(const std::string& url) {
    auto held = state_->endpoints.lock(clock);
    if (!held) return std::nullopt;
    auto found = held->entries().find(url);
    if (found == held->entries().end() || !found->second.attachment) return std::nullopt;
    return found->second.attachment->holders;
  }

  core::recording::RecordingHookCells cells_;
  ToolFactories factories_;
  std::unique_ptr<RuntimeToolRegistry> built_;
  std::shared_ptr<browser::BrowserToolState> state_;
  std::shared_ptr<devtools::PageLoop> loop_;
  std::shared_ptr<browser::CdpConnection> connection_;
};

TEST_F(BrowserSessionEndPipeline, EndSessionReleasesTheGrantAtOnceAndEndsTheOwnedLaunch) {
  auto person = infra::page::testing::Chromium::start();
  auto owned = infra::page::testing::Chromium::start();
  ASSERT_TRUE(person.has_value() && owned.has_value());
  for (const char* session : {"work", "side"}) {
    const auto started = run("start_session", session);
    ASSERT_FALSE(started.is_error.value_or(false)) << text(started);
  }

  // The launch "work" owns, on a throw-away profile with the driver's marker.
  const std::filesystem::path folder = owned->folder();
  {
    std::ofstream marker(folder / ".zor-driver-owned-profile.json");
    marker << R"({"schema":"zor-driver-browser-profile-v1","mode":"isolated_new","name":null})";
  }
  const auto identity = state_->platform->read_process_identity(owned->pid(), {});
  ASSERT_TRUE(identity && *identity);
  browser::OwnedBrowserLaunch launch;
  launch.identity = **identity;
  launch.profile_dir = folder;
  launch.marker = browser::ProfileMarker{};
  launch.owners = {label("work")};
  launch.process = std::make_unique<ChromiumHandle>(owned->pid());
  launch.browser_pid = owned->pid();
  launch.remove_profile_on_release = true;
  state_->launches.add(std::move(launch));
  std::vector<int> watched = watch_group(owned->pid());
  ASSERT_FALSE(watched.empty());

  // Both sessions hold grants on the person's browser, over one connection.
  const auto mine = grant_on(*person, "work");
  const auto theirs = grant_on(*person, "side");
  ASSERT_NE(connection_, nullptr);
  EXPECT_EQ(holders(person->endpoint()), (std::set{mine.connection_generation, theirs.connection_generation}));

  // "work" ends: its grant goes at once (no 30-minute hold), its launch and
  // profile with it; the connection stays for the other holder.
  const auto ended = run("end_session", "work");
  ASSERT_FALSE(ended.is_error.value_or(false)) << text(ended);
  EXPECT_EQ(text(ended), "\u2705 Session 'work' ended.");
  ASSERT_TRUE(state_->tasks.wait_idle(10s));
  EXPECT_FALSE(state_->grants.active_copy(mine.key()));
  EXPECT_TRUE(state_->grants.retired_copy().empty());
  EXPECT_EQ(holders(person->endpoint()), (std::set{theirs.connection_generation}));
  EXPECT_FALSE(connection_->shared->closed.load());
  EXPECT_TRUE(all_ended(watched));
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(state_->launches.size(), 0u);

  // "side" ends: the last holder lets go and the connection closes; the
  // person's browser is not the driver's to end.
  ASSERT_FALSE(run("end_session", "side").is_error.value_or(false));
  ASSERT_TRUE(state_->tasks.wait_idle(10s));
  EXPECT_FALSE(state_->grants.active_copy(theirs.key()));
  EXPECT_EQ(holders(person->endpoint()), std::nullopt);
  EXPECT_TRUE(state_->grants.claims.claimed_urls().empty());
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!connection_->shared->closed.load() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  EXPECT_TRUE(connection_->shared->closed.load());
  EXPECT_EQ(::kill(person->pid(), 0), 0);
}

// The processes whose command line names `text`.
std::vector<pid_t> processes_naming(const std::string& text) {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline");
    std::string line((std::istreambuf_iterator<char>(in)), {});
    if (line.find(text) != std::string::npos) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// A real launch through the preparation flow, stopped between the launch
// and its registration, leaves no browser and no profile folder; one that
// registers ends with its session.
TEST(BrowserSessionEndTest, AnAbandonedLaunchLeavesNoBrowserAndARegisteredOneEndsWithItsSession) {
  if (!infra::page::testing::Chromium::installed()) GTEST_SKIP() << "no Chromium";
  auto desktop = platform::sim::SimDesktop::from_text("{}");
  ASSERT_TRUE(desktop.has_value()) << desktop.error();
  char pattern[] = "/tmp/zor-abandon-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path root = pattern;
  const std::string profiles = (root / "profiles").string();
  auto state = browser::make_browser_tool_state(windows_browser_platform_new(nullptr, desktop->get()), system_clock());
  platform::host::HostFiles files;
  core::home::MapEnvironment environment;
  environment.set("ZOR_DRIVER_BROWSER_PROFILE_ROOT", profiles);
  const browser::ProfileHost host{files, environment, (root / "local").string()};
  browser::PrepareRequest request;
  request.session = "s1";
  request.allow_launch = true;
  request.profile = browser::ProfileRequest{browser::ProfileMode::isolated_new, std::nullopt};

  std::vector<int> watched;
  browser::PrepareFlowOptions abandon;
  abandon.after_launch = [&] {
    // The launched tree, watched from here on (once its first process has
    // started Chromium: a loaded machine may still be between its fork and
    // its exec; 10 s at most).
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    std::vector<pid_t> members = processes_naming(profiles);
    while (members.empty() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::yield();
      members = processes_naming(profiles);
    }
    for (const pid_t member : members) {
      const int fd = static_cast<int>(syscall(SYS_pidfd_open, member, 0));
      if (fd >= 0) watched.push_back(fd);
    }
    return true;
  };
  const auto abandoned = browser::execute_browser_prepare(*state, request, browser::PrepareContext{host, {}, {}, abandon});
  ASSERT_FALSE(abandoned);
  EXPECT_FALSE(watched.empty());
  for (const int fd : watched) {
    pollfd ended{fd, POLLIN, 0};
    EXPECT_EQ(poll(&ended, 1, 10000), 1);  // bounded: 10 s
    close(fd);
  }
  std::size_t folders = 0;
  for (const auto& entry : std::filesystem::directory_iterator(profiles)) folders += entry.is_directory();
  EXPECT_EQ(folders, 0u);
  EXPECT_EQ(state->launches.size(), 0u);

  const auto launched = browser::execute_browser_prepare(*state, request, browser::PrepareContext{host, {}, {}, {}});
  ASSERT_TRUE(launched) << launched.error().message;
  const pid_t pid = static_cast<pid_t>(*launched->prepared_pid);
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  ASSERT_GE(fd, 0);
  EXPECT_EQ(browser::release_browser_session(state, "s1"), std::nullopt);
  pollfd ended{fd, POLLIN, 0};
  EXPECT_EQ(poll(&ended, 1, 10000), 1);  // bounded: 10 s
  close(fd);
  folders = 0;
  for (const auto& entry : std::filesystem::directory_iterator(profiles)) folders += entry.is_directory();
  EXPECT_EQ(folders, 0u);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

}  // namespace
}  // namespace zor::driver::platform_windows::state
