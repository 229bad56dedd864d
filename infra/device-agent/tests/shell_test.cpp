// The PowerShell runner over the simulated desktop on a clock the tests
// move: the encoded command line, the wait's passes and pauses, the
// /shell/exec arguments and answers, the process-tree kill on time-out, the
// background launch and its log, the launched programs' waiter, the key
// tables and the deferred clean-up.
#include "infra/device-agent/shared/shell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/tests/bounded_wait.h"
#include "infra/device-agent/server/blocking_pool.h"
#include "infra/device-agent/server/deferred_cleanup.h"
#include "infra/device-agent/platform/windows_platform.h"
#include "infra/device-agent/server/dispatch.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/tests/fake_desktop_platform.h"
#include "infra/device-agent/tests/fake_path_host.h"
#include "infra/device-agent/tests/vault_test_support.h"
#include "platform/sim/desktop.h"
#include "platform/text.h"

namespace zor::infra::device_agent::shared {
namespace {

using namespace std::chrono_literals;
using zor::platform::sim::SimDesktop;

constexpr const char* kPowershell = R"(C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe)";

// The programs: PowerShell echoes its script unless a listed script picks
// another program; "hang" runs until ended and starts a child that starts a
// grandchild; "long" writes 30,001 "é".
std::string fixture_text() {
  const std::string ps = kPowershell;
  std::string long_output;
  for (int i = 0; i < 30'001; ++i) long_output += "é";
  return R"({"programs": [
    {"path": ")" + ps + R"(", "echo_script": true},
    {"path": ")" + ps + R"(", "script": "long", "output": ")" + long_output + R"("},
    {"path": ")" + ps + R"(", "script": "hang", "hangs": true, "children": ["C:\\tools\\child.exe"]},
    {"path": ")" + ps + R"(", "script": "slow", "runs_ms": 250, "exit_code": 3, "output": "done",
     "error_output": "warned"},
    {"path": ")" + ps + R"(", "script": "bad bytes", "output_bytes": [97, 255, 98, 192]},
    {"path": ")" + ps + R"(", "script": "fails", "exit_code": 4294967295},
    {"path": "C:\\tools\\child.exe", "hangs": true, "children": ["C:\\tools\\grandchild.exe"]},
    {"path": "C:\\tools\\grandchild.exe", "hangs": true}
  ]})";
}

class ShellFixture : public ::testing::Test {
 protected:
  ShellFixture() {
    auto loaded = SimDesktop::from_text(fixture_text(), clock_);
    if (!loaded) ADD_FAILURE() << loaded.error();
    desktop_ = std::move(*loaded);
    home_ = std::filesystem::temp_directory_path() / ("shell-test-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_ / "logs");
    paths_.env["TMPDIR"] = (home_ / "logs").string();
  }
  ~ShellFixture() override { std::filesystem::remove_all(home_); }

  ShellHost host() { return ShellHost{*desktop_, paths_, home_.string(), {}}; }

  std::expected<Json, AgentError> exec(const Json& body, std::stop_token stop = {}) {
    return shell_exec(host(), body, stop);
  }

  // The pauses the runner asked of the desktop, in milliseconds.
  std::vector<double> pauses() const {
    std::vector<double> out;
    for (const auto pause : desktop_->sleep_log()) out.push_back(std::chrono::duration<double, std::milli>(pause).count());
    return out;
  }

  zor::platform::StartedProcess start(std::string_view command) {
    auto started = desktop_->processes().create_process(powershell_command(command, home_.string(), {}));
    EXPECT_TRUE(started.has_value());
    return started.value_or(zor::platform::StartedProcess{});
  }

  // Waits (bounded) until the waiter threads closed what they hold.
  void await_open_handles(std::size_t count) {
    const auto guard = std::chrono::steady_clock::now() + 30s;
    while (desktop_->open_process_handles() != count && std::chrono::steady_clock::now() < guard) {
      std::this_thread::yield();
    }
    EXPECT_EQ(desktop_->open_process_handles(), count);
  }

  // The desktop's wall time in milliseconds since 1970, as the log names
  // carry it.
  std::string now_ms() const {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.wall_now().time_since_epoch()).count());
  }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
  testing_support::FakePathHost paths_;
  std::filesystem::path home_;
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(ShellFixture, TheCommandTravelsEncodedAndComesBackThroughTheEchoProgram) {
  const std::string command = "Write-Output \"it's\"\r\nWrite-Output 'é 😀'";
  const auto creation = powershell_command(command, "/home/me", {{"AGENT", "1"}});
  EXPECT_EQ(creation.application, std::u16string(kPowershellPath));
  ASSERT_EQ(creation.arguments.size(), 6u);
  const std::vector<std::u16string> head(creation.arguments.begin(), creation.arguments.end() - 1);
  EXPECT_EQ(head, (std::vector<std::u16string>{u"-NoProfile", u"-NonInteractive", u"-ExecutionPolicy", u"Bypass",
                                               u"-EncodedCommand"}));
  EXPECT_EQ(creation.arguments.back().size() % 4, 0u);
  EXPECT_EQ(creation.current_directory, u"/home/me");
  EXPECT_EQ(creation.flags, 0x08000200u);
  EXPECT_EQ(creation.standard_input.descriptor, -1);
  EXPECT_EQ(creation.environment, (std::vector<std::pair<std::u16string, std::u16string>>{{u"AGENT", u"1"}}));

  const auto answer = exec(Json{{"command", command}});
  ASSERT_TRUE(answer) << agent_error_text(answer.error());
  EXPECT_EQ((*answer)["stdout"], command);
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"exitCode", "stdout", "stderr", "timedOut", "seconds"}));
  EXPECT_EQ((*answer)["exitCode"], 0);
  EXPECT_EQ((*answer)["timedOut"], false);
}

TEST_F(ShellFixture, TheWaitLooksFirstThenPausesDoublingToFiftyMillisecondsNeverPastTheDeadline) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* command;
    double seconds;
    WaitOutcome::Kind kind;
    std::vector<double> pauses;
  };
  const std::vector<Case> cases{
      {"exits at once", 10, WaitOutcome::Kind::exited, {}},
      {"exits at once", 0, WaitOutcome::Kind::exited, {}},
      {"hang", 0, WaitOutcome::Kind::timed_out, {}},
      {"hang", -5, WaitOutcome::Kind::timed_out, {}},
      {"hang", nan, WaitOutcome::Kind::timed_out, {}},
      {"hang", 0.2, WaitOutcome::Kind::timed_out, {0.5, 1, 2, 4, 8, 16, 32, 50, 50, 36.5}},
      {"slow", 10, WaitOutcome::Kind::exited, {0.5, 1, 2, 4, 8, 16, 32, 50, 50, 50, 50}},
  };
  std::size_t seen = 0;
  for (const auto& c : cases) {
    const auto started = start(c.command);
    const auto outcome = wait_child_until(*desktop_, started.process, c.seconds, {});
    ASSERT_TRUE(outcome) << c.command;
    EXPECT_EQ(outcome->kind, c.kind) << c.command << " " << c.seconds;
    const auto all = pauses();
    EXPECT_EQ(std::vector<double>(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end()), c.pauses)
        << c.command << " " << c.seconds;
    seen = all.size();
    kill_process_tree(*desktop_, started);
  }
  EXPECT_EQ(wait_child_until(*desktop_, start("slow").process, 10, {})->exit_code, 3u);
}

TEST_F(ShellFixture, AStopRequestEndsTheWaitAtTheNextPassAfterTheLookAtTheProgram) {
  std::stop_source stop;
  const auto hanging = start("hang");
  // The stop comes while the runner sleeps its third pause.
  auto& faults = desktop_->faults();
  const auto rule = faults.add({.call = zor::platform::sim::Call::sleep, .nth = 3,
                                .action = zor::platform::sim::FaultAction::block()});
  std::expected<WaitOutcome, AgentError> stopped;
  std::thread runner([&] { stopped = wait_child_until(*desktop_, hanging.process, 60, stop.get_token()); });
  ASSERT_TRUE(faults.wait_until_blocked(rule, 1, 30'000ms));
  stop.request_stop();
  faults.release(rule);
  runner.join();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->kind, WaitOutcome::Kind::stopped);
  EXPECT_EQ(pauses(), (std::vector<double>{0.5, 1, 2}));
  kill_process_tree(*desktop_, hanging);
  // A program that has ended answers its exit even when a stop came.
  const auto exited = wait_child_until(*desktop_, start("slow").process, 60, {});
  ASSERT_TRUE(exited);
  const auto ended = start("done at once");
  const auto outcome = wait_child_until(*desktop_, ended.process, 60, stop.get_token());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, WaitOutcome::Kind::exited);
}

TEST_F(ShellFixture, ArgumentsAreReadAsPythonReadsThemBeforeAnythingStarts) {
  struct Case {
    Json body;
    std::optional<AgentError> error;
  };
  const std::vector<Case> cases{
      {Json{{"command", "x"}, {"timeoutSeconds", "12"}}, std::nullopt},
      {Json{{"command", "x"}, {"timeoutSeconds", "abc"}},
       AgentError::py("ValueError", "could not convert string to float: 'abc'")},
      {Json{{"command", "x"}, {"timeoutSeconds", nullptr}},
       AgentError::py("TypeError", "float() argument must be a string or a real number, not 'NoneType'")},
      {Json::object(), AgentError::bad_request("command is required")},
      {Json{{"command", ""}}, AgentError::bad_request("command is required")},
      {Json{{"command", 5}}, AgentError::py("TypeError", "expected str, bytes or os.PathLike object, not int")},
      {Json{{"command", "x"}, {"cwd", 7}},
       AgentError::py("TypeError", "expected str, bytes or os.PathLike object, not int")},
      {Json{{"command", "x"}, {"cwd", ""}}, std::nullopt},
      {Json::array(), AgentError::py("AttributeError", "'list' object has no attribute 'get'")},
  };
  for (const auto& c : cases) {
    const auto runs = desktop_->program_runs().size();
    const auto answer = exec(c.body);
    if (c.error) {
      ASSERT_FALSE(answer) << c.body.dump();
      EXPECT_EQ(answer.error(), *c.error) << agent_error_text(answer.error());
      EXPECT_EQ(desktop_->program_runs().size(), runs) << c.body.dump();
    } else {
      EXPECT_TRUE(answer) << c.body.dump() << " " << agent_error_text(answer.error());
    }
  }
}

TEST_F(ShellFixture, AFolderThatIsNotOneFailsTheStartNamingIt) {
  const std::string file = (home_ / "file.txt").string();
  std::ofstream(file) << "x";
  for (const std::string& cwd : {file, (home_ / "missing").string()}) {
    const auto answer = exec(Json{{"command", "x"}, {"cwd", cwd}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              AgentError::py("NotADirectoryError", "[WinError 267] The directory name is invalid.: '" + cwd + "'"));
  }
}

// A command the system's command line cannot hold (32,767 units, its
// base64 included) does not start: the desktop's error, nothing run.
TEST_F(ShellFixture, ACommandTooLongForTheCommandLineIsTheDesktopsError) {
  const std::size_t runs = desktop_->program_runs().size();
  for (const std::size_t length : {std::size_t{12'000}, std::size_t{30'001}}) {
    const auto answer = exec(Json{{"command", std::string(length, 'x')}});
    if (length == 12'000) {
      EXPECT_TRUE(answer);
      continue;
    }
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), AgentError::py("OSError", "[WinError 206] The filename or extension is too long.: '" +
                                                            home_.string() + "'"));
  }
  EXPECT_EQ(desktop_->program_runs().size(), runs + 2);
}

TEST_F(ShellFixture, OutputIsDecodedLossilyAndCappedAtThirtyThousandCharacters) {
  const auto bad = exec(Json{{"command", "bad bytes"}});
  ASSERT_TRUE(bad);
  EXPECT_EQ((*bad)["stdout"], "a\uFFFDb\uFFFD");
  const auto capped = exec(Json{{"command", "long"}});
  ASSERT_TRUE(capped);
  std::string first;
  for (int i = 0; i < 30'000; ++i) first += "é";
  EXPECT_EQ((*capped)["stdout"], first + "\n… (1 more characters)");
  EXPECT_EQ(cap_output_text(first), first);
  const auto slow = exec(Json{{"command", "slow"}});
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->dump(), R"({"exitCode":3,"stdout":"done","stderr":"warned","timedOut":false,"seconds":0.26})");  // the pause after its end counts
  const auto fails = exec(Json{{"command", "fails"}});
  ASSERT_TRUE(fails);
  EXPECT_EQ((*fails)["exitCode"], 4294967295u);
  EXPECT_EQ(seconds_rounded(1.234), 1.23);
  EXPECT_EQ(seconds_rounded(2.0), 2.0);
  EXPECT_EQ(seconds_rounded(2.675), 2.67);  // its double lies below 2.675
}

TEST_F(ShellFixture, ATimeOutEndsTheProgramItsChildAndItsGrandchild) {
  const auto handles = desktop_->open_process_handles();
  const auto answer = exec(Json{{"command", "hang"}, {"timeoutSeconds", 5000}});
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["timedOut"], true);
  EXPECT_EQ((*answer)["exitCode"], 1);
  EXPECT_EQ((*answer)["seconds"], 900.0);  // the longest wait, on the clock the runner moved
  EXPECT_EQ((*answer)["stdout"], "");
  EXPECT_TRUE(desktop_->running_programs().empty());
  EXPECT_EQ(desktop_->open_process_handles(), handles);
  const auto runs = desktop_->program_runs();
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.back().path, std::u16string(kTaskkillPath));
  EXPECT_EQ(runs.back().arguments.at(0), u"/T");
}

TEST_F(ShellFixture, AStoppedCommandEndsItsTreeAndFailsNamingTheTime) {
  const auto handles = desktop_->open_process_handles();
  std::stop_source stop;
  stop.request_stop();
  const auto answer = exec(Json{{"command", "hang"}}, stop.get_token());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), AgentError::py("Stopped", "the command was stopped after 0.0s: its caller went"));
  EXPECT_TRUE(desktop_->running_programs().empty());
  EXPECT_EQ(desktop_->open_process_handles(), handles);
}

TEST_F(ShellFixture, ALaunchWritesANewLogAndItsWaiterClosesTheHandlesWhenTheProgramEnds) {
  const auto handles = desktop_->open_process_handles();
  const platform::LaunchOptions options{home_.string(), {}};
  const auto first = launch_in_background(*desktop_, paths_, "slow", options);
  const auto second = launch_in_background(*desktop_, paths_, "slow", options);
  ASSERT_TRUE(first && second);
  const std::string stem = (home_ / "logs").string() + "/launch-" + now_ms();
  EXPECT_EQ(first->log, stem + ".log");
  EXPECT_EQ(second->log, stem + "-2.log");
  EXPECT_NE(first->pid, second->pid);
  EXPECT_EQ(desktop_->open_process_handles(), handles + 4);
  EXPECT_EQ(read_file(first->log), "");
  clock_.advance(250ms);
  await_open_handles(handles);
  EXPECT_EQ(read_file(first->log), "donewarned");
  EXPECT_EQ(read_file(second->log), "donewarned");
  struct stat info{};
  ASSERT_EQ(::stat(first->log.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ShellFixture, ALinkPlantedAtTheLogNameIsNeitherFollowedNorTruncated) {
  const auto target = home_ / "precious.txt";
  std::ofstream(target) << "keep me";
  const auto folder = home_ / "logs";
  std::filesystem::create_symlink(target, folder / ("launch-" + now_ms() + ".log"));
  std::filesystem::create_symlink(home_ / "nowhere", folder / ("launch-" + now_ms() + "-2.log"));
  const auto launched = launch_in_background(*desktop_, paths_, "x", platform::LaunchOptions{home_.string(), {}});
  ASSERT_TRUE(launched);
  EXPECT_EQ(launched->log, folder.string() + "/launch-" + now_ms() + "-3.log");
  await_open_handles(0);
  EXPECT_EQ(read_file(target), "keep me");
  EXPECT_FALSE(std::filesystem::exists(home_ / "nowhere"));
  EXPECT_EQ(read_file(launched->log), "x");
}

TEST_F(ShellFixture, TheLogFolderIsTheFirstTemporaryVariableSetElseThisHostsOwn) {
  paths_.env.erase("TMPDIR");
  paths_.env["TEMP"] = "";
  paths_.env["TMP"] = "rel\\logs";
  EXPECT_EQ(launch_log_folder(paths_), "C:/work/rel/logs");
  paths_.env.erase("TMP");
  EXPECT_EQ(launch_log_folder(paths_), std::filesystem::temp_directory_path().string());
  paths_.env["TMPDIR"] = home_.string() + "/missing";
  const auto failed = launch_in_background(*desktop_, paths_, "x", platform::LaunchOptions{home_.string(), {}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(agent_error_text(failed.error()),
            "[Errno 2] No such file or directory: '" + home_.string() + "/missing/launch-" + now_ms() + ".log'");
}

TEST(StartedProgramsFixture, RefusesWhatItCannotRead) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"([{"path": "C:\\a.exe", "children": ["C:\\b.exe"]}])", "a child program is not listed: C:\\b.exe"},
      {R"([{"path": "C:\\a.exe", "children": ["b.exe"]}])", "expected an absolute path"},
      {R"([{"path": "C:\\a.exe", "error_output": "x", "error_output_bytes": [1]}])", "both `error_output`"},
      {R"([{"path": "C:\\a.exe", "script": 5}])", "expected a string"},
      {R"([{"path": "C:\\a.exe", "script": "s"}, {"path": "c:\\A.EXE", "script": "s"}])",
       "a program of that path and script is listed already"},
      {R"([{"path": "C:\\a.exe", "echo_script": "yes"}])", "echo_script"},
  };
  for (const auto& [programs, message] : cases) {
    const auto loaded = SimDesktop::from_text(R"({"programs": )" + programs + "}");
    ASSERT_FALSE(loaded) << programs;
    EXPECT_NE(loaded.error().find(message), std::string::npos) << loaded.error();
  }
  EXPECT_TRUE(SimDesktop::from_text(
      R"({"programs": [{"path": "C:\\a.exe", "children": ["C:\\b.exe"]}, {"path": "C:\\b.exe"}]})"));
}

TEST(KeyTables, ModifierNamesAndUsLayoutKeys) {
  const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> modifiers{
      {"CTRL", 0xA2},   {"Ctrl", 0xA2},  {"control_r", 0xA2}, {"option", 0xA4},   {"Alt_R", 0xA4},
      {"shift_r", 0xA0}, {"Super", 0x5B}, {"windows", 0x5B},   {"capslock", std::nullopt},
      {"ctrl ", std::nullopt}, {"\xE2\x84\xAA", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [name, key] : modifiers) EXPECT_EQ(modifier_virtual_key(name), key) << name;
  const std::vector<std::pair<char32_t, CharKey>> chars{
      {U'Q', {0x51, 1}}, {U'q', {0x51, 0}}, {U'?', {0xBF, 1}}, {U'/', {0xBF, 0}}, {U'!', {0x31, 1}},
      {U')', {0x30, 1}}, {U'7', {0x37, 0}}, {U' ', {0x20, 0}}, {U'"', {0xDE, 1}}, {U'~', {0xC0, 1}},
      {U'\n', {0, 2}},   {U'é', {0, 2}},    {0x7F, {0, 2}},     {U'😀', {0, 2}},
  };
  for (const auto& [c, key] : chars) EXPECT_EQ(char_virtual_key(c), key) << static_cast<std::uint32_t>(c);
}

TEST(DeferredCleanup, RunsAtOnceOffTheIoThreadsAndOnThePoolOnOne) {
  server::BlockingPool pool(2);
  boost::asio::io_context io;
  std::thread::id ran_on;
  {
    server::DeferredCleanup cleanup([&] { ran_on = std::this_thread::get_id(); }, io, pool);
    cleanup.release();
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_FALSE(cleanup.holds_action());
  }
  zor::testing_support::BoundedLatch done(1);
  std::thread::id io_thread;
  std::thread::id pool_thread;
  boost::asio::post(io, [&] {
    io_thread = std::this_thread::get_id();
    server::DeferredCleanup cleanup(
        [&] {
          pool_thread = std::this_thread::get_id();
          done.count_down();
        },
        io, pool);
  });
  std::thread runner([&] { io.run(); });
  done.wait();
  runner.join();
  EXPECT_NE(pool_thread, io_thread);
  EXPECT_NE(pool_thread, std::thread::id());
}

TEST(CommandRoutes, TheOwnersSwitchAndAHeldVaultItemRefuseBeforeAnythingStarts) {
  ManualClock clock;
  auto desktop = SimDesktop::from_text(fixture_text(), clock);
  ASSERT_TRUE(desktop);
  auto agent = std::make_shared<AgentState>();
  agent->platform = std::make_shared<testing_support::FakeDesktopPlatform>();
  agent->desktop = desktop->get();
  agent->clock = &clock;
  agent->home = std::filesystem::temp_directory_path().string();
  const Json body{{"command", "x"}};
  for (const server::AgentRoute route : {7, 8}) {
    auto refused = server::agent_dispatch_route(*agent, route, body, std::nullopt, RequestContext{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), AgentErrorKind::forbidden);
  }
  set_owner_limits(*agent, OwnerLimits{.terminal = true});
  // Held, even with a value too short to be marked.
  ASSERT_TRUE(testing_support::hold_secret(agent->vault, clock, "bank", "s3"));
  for (const server::AgentRoute route : {7, 8}) {
    auto refused = server::agent_dispatch_route(*agent, route, body, std::nullopt, RequestContext{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), AgentErrorKind::conflict);
  }
  EXPECT_TRUE((*desktop)->program_runs().empty());
  clock.advance(300s);
  const auto ran = server::agent_dispatch_route(*agent, 7, body, std::nullopt, RequestContext{});
  ASSERT_TRUE(ran) << agent_error_text(ran.error());
  EXPECT_EQ((*ran)["stdout"], "x");
}

TEST(CommandRoutes, TheLaunchMakesItsLogThroughTheAgentsFileAccess) {
  ManualClock clock;
  auto desktop = SimDesktop::from_text(fixture_text(), clock);
  ASSERT_TRUE(desktop);
  const auto folder = std::filesystem::temp_directory_path() / ("shell-test-agent-logs-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  // The agent's environment names a log folder this process's does not.
  testing_support::FakePathHost paths;
  paths.env["TMPDIR"] = folder.string();
  auto agent = std::make_shared<AgentState>();
  agent->platform = std::make_shared<platform::WindowsPlatform>(**desktop);
  agent->desktop = desktop->get();
  agent->clock = &clock;
  agent->paths = &paths;
  agent->home = folder.string();
  set_owner_limits(*agent, OwnerLimits{.terminal = true});
  const auto handles = (*desktop)->open_process_handles();
  const auto launched = server::agent_dispatch_route(*agent, 8, Json{{"command", "x"}}, std::nullopt, RequestContext{});
  ASSERT_TRUE(launched) << agent_error_text(launched.error());
  const std::string log = (*launched)["log"].get<std::string>();
  EXPECT_EQ(log.rfind(folder.string() + "/launch-", 0), 0u) << log;
  const auto guard = std::chrono::steady_clock::now() + 30s;
  while ((*desktop)->open_process_handles() != handles && std::chrono::steady_clock::now() < guard) {
    std::this_thread::yield();
  }
  EXPECT_EQ((*desktop)->open_process_handles(), handles);
  EXPECT_EQ(read_file(log), "x");
  std::filesystem::remove_all(folder);
}

// The demo's PowerShell behind /shell/exec, from the desktop user's profile
// (in memory, or backed by the agent's home as the program backs it).
class DemoPowerShellRoute : public ::testing::Test {
 protected:
  DemoPowerShellRoute() {
    auto loaded = SimDesktop::from_text(R"({"volume": {"drives": [{"letter": "C"}], "entries": [
        {"path": "C:\\Users", "kind": "directory"}, {"path": "C:\\Users\\Ana", "kind": "directory"},
        {"path": "C:\\Users\\Ana\\Documents", "kind": "directory"}]},
      "environment": [{"name": "USERPROFILE", "value": "C:\\Users\\Ana"}],
      "programs": [{"path": ")" + std::string(kPowershell) + R"(", "interpreter": "powershell"}]})",
                                        clock_);
    if (!loaded) ADD_FAILURE() << loaded.error();
    desktop_ = std::move(*loaded);
    home_ = std::filesystem::temp_directory_path() / ("powershell-route-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_ / "Documents");
  }
  ~DemoPowerShellRoute() override {
    desktop_.reset();
    std::filesystem::remove_all(home_);
  }

  void back_profile() { ASSERT_TRUE(desktop_->back_folder_with_host(u"C:\\Users\\Ana", home_.string(), false)); }

  std::expected<Json, AgentError> exec(const Json& body, std::stop_token stop = {}) {
    return shell_exec(ShellHost{*desktop_, paths_, home_.string(), {}}, body, stop);
  }

  // A run whose script ends by itself: the route's first look at the
  // program is held until the script's thread is done, so it finds the
  // program's end whatever the threads' speed (the route's clock moves only
  // by its own pauses).
  std::expected<Json, AgentError> exec_to_its_end(const Json& body) {
    const auto rule = desktop_->faults().add({.call = zor::platform::sim::Call::wait_for_single_object,
                                              .nth = 1,
                                              .action = zor::platform::sim::FaultAction::block()});
    std::expected<Json, AgentError> answer;
    std::thread route([&] { answer = exec(body); });
    EXPECT_TRUE(desktop_->faults().wait_until_blocked(rule, 1, 30'000ms));
    EXPECT_TRUE(desktop_->wait_until_scripts_end(30'000ms));
    desktop_->faults().release(rule);
    route.join();
    return answer;
  }

  // A run whose first pause is held until `meanwhile` has run (on this
  // thread, while the route waits in that pause).
  std::expected<Json, AgentError> exec_holding_its_pause(const Json& body, const std::function<void()>& meanwhile,
                                                         std::stop_token stop = {}) {
    const auto rule = desktop_->faults().add(
        {.call = zor::platform::sim::Call::sleep, .nth = 1, .action = zor::platform::sim::FaultAction::block()});
    std::expected<Json, AgentError> answer;
    std::thread route([&] { answer = exec(body, stop); });
    EXPECT_TRUE(desktop_->faults().wait_until_blocked(rule, 1, 30'000ms));
    meanwhile();
    desktop_->faults().release(rule);
    route.join();
    return answer;
  }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
  testing_support::FakePathHost paths_;
  std::filesystem::path home_;
};

// A FIFO in the agent's Documents is not read (its read would wait for a
// writer): PowerShell's own error, exit code 1, and the next call is served.
TEST_F(DemoPowerShellRoute, AFifoIsNotReadAndTheNextCallIsServed) {
  back_profile();
  ASSERT_EQ(::mkfifo((home_ / "Documents" / "pipe").c_str(), 0600), 0);
  const auto fifo = exec_to_its_end(Json{{"command", "Get-Content ~\\Documents\\pipe"}, {"timeoutSeconds", 5}});
  ASSERT_TRUE(fifo) << agent_error_text(fifo.error());
  EXPECT_EQ((*fifo)["exitCode"], 1);
  EXPECT_EQ((*fifo)["stdout"], "");
  EXPECT_EQ((*fifo)["stderr"],
            "Get-Content : FileStream was asked to open a device that was not a file. For support for devices like "
            "'com1:' or 'lpt1:', call CreateFile, then use the FileStream constructors that take an OS handle as an "
            "IntPtr.\r\n");
  EXPECT_EQ((*fifo)["timedOut"], false);
  const auto next = exec_to_its_end(Json{{"command", "echo \"a$b\" 'a$b'"}});
  ASSERT_TRUE(next) << agent_error_text(next.error());
  EXPECT_EQ((*next)["stdout"], "a\r\na$b\r\n");
  EXPECT_EQ((*next)["exitCode"], 0);
  EXPECT_TRUE(desktop_->running_programs().empty());
}

// A script that does not end (its listing waits on the fault plan) is
// bounded by the route: the time-out ends it at timeoutSeconds, and a caller
// that goes gets its worker back at once, each while the script still waits;
// let go, the stopped scripts write nothing.
TEST_F(DemoPowerShellRoute, AScriptThatDoesNotEndIsBoundedByTheRoute) {
  const auto rule = desktop_->faults().add({zor::platform::sim::Call::find_first_file,
                                            zor::platform::sim::FaultTarget::path(u"C:\\Users\\Ana\\Documents"),
                                            std::nullopt, zor::platform::sim::FaultAction::block()});
  const Json body{{"command", "echo first; Get-ChildItem ~\\Documents -Name; echo after"}, {"timeoutSeconds", 2}};
  auto& faults = desktop_->faults();
  const auto timed_out = exec_holding_its_pause(body, [&] { EXPECT_TRUE(faults.wait_until_blocked(rule, 1, 30'000ms)); });
  ASSERT_TRUE(timed_out) << agent_error_text(timed_out.error());
  EXPECT_EQ(timed_out->dump(), R"({"exitCode":1,"stdout":"","stderr":"","timedOut":true,"seconds":2.0})");
  std::stop_source gone;
  const auto stopped = exec_holding_its_pause(
      body,
      [&] {
        EXPECT_TRUE(faults.wait_until_blocked(rule, 2, 30'000ms));
        gone.request_stop();
      },
      gone.get_token());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), AgentError::py("Stopped", "the command was stopped after 0.0s: its caller went"));
  EXPECT_TRUE(desktop_->running_programs().empty());
  EXPECT_EQ(desktop_->running_scripts(), 2u);
  EXPECT_EQ(desktop_->faults().blocked(rule), 2u);
  desktop_->faults().release(rule);
  EXPECT_TRUE(desktop_->wait_until_scripts_end(30'000ms));
}

// A command the command line cannot hold is the desktop's error 206, naming
// the working folder as the desktop does: the agent's home is the desktop
// user's profile, never this host's path.
TEST_F(DemoPowerShellRoute, ACommandTooLongNamesTheWorkingFolderAsTheDesktopDoes) {
  back_profile();
  const std::string command = "Write-Output '" + std::string(20'000, 'x') + "'";
  const auto from_home = exec(Json{{"command", command}});
  ASSERT_FALSE(from_home);
  EXPECT_EQ(from_home.error(),
            AgentError::py("OSError", "[WinError 206] The filename or extension is too long.: 'C:\\\\Users\\\\Ana'"));
  const auto from_documents = exec(Json{{"command", command}, {"cwd", (home_ / "Documents").string()}});
  ASSERT_FALSE(from_documents);
  EXPECT_EQ(from_documents.error(), AgentError::py("OSError", "[WinError 206] The filename or extension is too long.: "
                                                              "'C:\\\\Users\\\\Ana\\\\Documents'"));
  paths_.env["TMPDIR"] = home_.string();
  const auto launched =
      launch_in_background(*desktop_, paths_, command, platform::LaunchOptions{home_.string(), {}});
  ASSERT_FALSE(launched);
  EXPECT_EQ(agent_error_text(launched.error()),
            "OSError: [WinError 206] The filename or extension is too long.: 'C:\\\\Users\\\\Ana'");
  EXPECT_TRUE(desktop_->running_programs().empty());
}

}  // namespace
}  // namespace zor::infra::device_agent::shared
