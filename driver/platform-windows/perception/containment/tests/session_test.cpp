// The one-shot worker round against the fixture worker for real: its exit
// judged, its deadline on a manual clock, its round errors passed through,
// and nothing of the worker left behind by any of them.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "driver/contract/visual/parse.h"
#include "driver/core/capture/tests/png_fixtures.h"
#include "driver/core/perception/tool.h"
#include "driver/core/perception/worker/session.h"
#include "driver/platform-windows/perception/containment/launch.h"
#include "platform/sim/desktop.h"
#include "platform/sim/pipes.h"
#include "tests/support/build_paths.h"

namespace zor::driver::platform_windows::perception::containment {
namespace {

using namespace std::chrono_literals;
using core::perception::classify_worker_exit;
using core::perception::deadline_after;
using core::perception::exit_code_text;
using core::perception::parse_one_shot;
using core::perception::WorkerExitKind;
using platform::sim::SimDesktop;
namespace capture = core::capture;

TEST(WorkerExitJudging, CodesAndTheirText) {
  struct Row {
    std::uint32_t code;
    WorkerExitKind kind;
    const char* text;
  };
  const Row rows[] = {
      {0, WorkerExitKind::clean, "exit code 0x00000000"},
      {1, WorkerExitKind::failed, "exit code 0x00000001"},
      {255, WorkerExitKind::failed, "exit code 0x000000ff"},
      {0xC0000017u, WorkerExitKind::resource_exhausted, "exit code 0xc0000017"},
      {0xC0000044u, WorkerExitKind::resource_exhausted, "exit code 0xc0000044"},
      {0xC000009Au, WorkerExitKind::resource_exhausted, "exit code 0xc000009a"},
      {0xC000012Du, WorkerExitKind::resource_exhausted, "exit code 0xc000012d"},
      {0xC0000016u, WorkerExitKind::failed, "exit code 0xc0000016"},
      {0xC0000018u, WorkerExitKind::failed, "exit code 0xc0000018"},
      {0xC0000005u, WorkerExitKind::failed, "exit code 0xc0000005"},
      {0xFFFFFFFFu, WorkerExitKind::failed, "exit code 0xffffffff"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(classify_worker_exit(row.code).kind, row.kind) << row.text;
    EXPECT_EQ(exit_code_text(row.code), row.text);
  }
}

TEST(WorkerDeadlines, AnOverflowingSumMeansNoDeadline) {
  ManualClock clock;
  clock.advance(10s);
  const auto now = clock.now();
  EXPECT_EQ(deadline_after(clock, 5s), now + 5s);
  EXPECT_EQ(deadline_after(clock, std::chrono::nanoseconds::max()), Clock::Steady::max());
  const auto room = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::Steady::max() - now);
  EXPECT_EQ(deadline_after(clock, room), Clock::Steady::max());
  EXPECT_EQ(deadline_after(clock, room - 1ns), now + (room - 1ns));
}

std::string session_fixture() {
  return R"({"environment": [{"name": "TEMP", "value": "C:\\Users\\Ana\\Temp"}],
    "volume": {"drives": [{"letter": "C"}], "entries": [
      {"path": "C:\\Users", "kind": "directory"},
      {"path": "C:\\Users\\Ana", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\Temp", "kind": "directory"},
      {"path": "C:\\Ext", "kind": "directory"},
      {"path": "C:\\Ext\\bundle", "kind": "directory"},
      {"path": "C:\\Ext\\bundle\\worker.exe", "kind": "file", "host_program": ")" + std::string(zor::build_paths::perception_fixture_worker) + R"("},
      {"path": "C:\\Ext\\state", "kind": "directory"},
      {"path": "C:\\Ext\\state\\runtime-acl.lock", "kind": "file"}]}})";
}

struct SessionRig {
  std::unique_ptr<SimDesktop> desktop;
  std::unique_ptr<platform::ChildProcesses> children;
  std::unique_ptr<platform::sim::SimNamedPipes> pipes;
  std::unique_ptr<ContainedWorkerLauncher> launcher;
  platform::sim::ObjectDaclView bundle_before;

  explicit SessionRig(platform::ChildFaults faults = {}) {
    desktop = std::move(*SimDesktop::from_text(session_fixture()));
    faults.programs = desktop->volume_programs();
    children = platform::make_host_child_processes(std::move(faults));
    pipes = std::make_unique<platform::sim::SimNamedPipes>(desktop->faults(), &desktop->errors());
    launcher = std::make_unique<ContainedWorkerLauncher>(*desktop, *children, *pipes);
    bundle_before = desktop->entry_dacl(u"C:\\Ext\\bundle").value();
  }

  PerceptionInstallation installation(std::vector<std::string> arguments, std::chrono::milliseconds deadline = 20s) {
    PerceptionInstallation out;
    out.worker_executable = "C:\\Ext\\bundle\\worker.exe";
    for (auto& argument : arguments) out.worker_arguments.emplace_back(argument);
    out.acl_lease = "C:\\Ext\\state\\runtime-acl.lock";
    out.max_frame_length = 1 << 20;
    out.request_deadline = deadline;
    return out;
  }

  // No child running, no profile, the bundle's DACL back, the lease free.
  void expect_nothing_left(const std::string& row) {
    EXPECT_TRUE(wait_for_reapers(20s)) << row;
    for (const auto& record : children->process_creations()) {
      if (record.succeeded) {
        EXPECT_NE(::kill(static_cast<pid_t>(record.pid), 0), 0) << row << ": the child is gone";
      }
    }
    EXPECT_TRUE(desktop->security().profiles().empty()) << row;
    EXPECT_EQ(desktop->entry_dacl(u"C:\\Ext\\bundle"), bundle_before) << row;
    auto lease = acquire_acl_coordination_lease(*desktop, u"C:\\Ext\\state\\runtime-acl.lock");
    EXPECT_TRUE(lease.has_value()) << row;
    EXPECT_EQ(desktop->open_file_handles(), lease ? 1u : 0u) << row;
  }
};

const std::vector<std::uint8_t> kPng{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

TEST(OneShotWorker, TheExitDecidesTheOutcome) {
  struct Row {
    std::vector<std::string> arguments;
    std::optional<std::uint32_t> injected_exit;
    std::optional<contract::visual::VisualParseErrorCode> code;  // none: the result
    bool retryable;
    const char* message;
    const char* detail;
  };
  const Row rows[] = {
      {{}, std::nullopt, std::nullopt, false, "", ""},
      {{"--exit-at-end", "1"}, std::nullopt, contract::visual::VisualParseErrorCode::worker_crashed, true,
       "perception worker exited unsuccessfully after responding", "exit code 0x00000001"},
      {{"--exit-at-end", "3"}, std::nullopt, contract::visual::VisualParseErrorCode::worker_crashed, true,
       "perception worker exited unsuccessfully after responding", "exit code 0x00000003"},
      {{}, 0xC0000017u, contract::visual::VisualParseErrorCode::resource_limit_exceeded, false,
       "the perception worker exhausted a containment resource ceiling", "exit code 0xc0000017"},
  };
  for (const auto& row : rows) {
    platform::ChildFaults faults;
    faults.exit_code_override = row.injected_exit;
    SessionRig rig(std::move(faults));
    const std::string name = row.arguments.empty() ? std::string("exit ") + (row.injected_exit ? "injected" : "0")
                                                   : row.arguments.back();
    auto outcome = parse_one_shot(*rig.launcher, system_clock(), rig.installation(row.arguments), "cap-1", kPng, 2, 1);
    if (!row.code) {
      ASSERT_TRUE(outcome.has_value()) << name << ": " << outcome.error().message;
      EXPECT_TRUE(outcome->is_object()) << name;
    } else {
      ASSERT_FALSE(outcome.has_value()) << name;
      EXPECT_EQ(outcome.error().code, *row.code) << name;
      EXPECT_EQ(outcome.error().retryable, row.retryable) << name;
      EXPECT_EQ(outcome.error().message, row.message) << name;
      EXPECT_EQ(outcome.error().detail.value_or(""), row.detail) << name;
    }
    rig.expect_nothing_left(name);
  }
}

TEST(OneShotWorker, AnExitThatCannotBeReadIsACrashWithItsError) {
  platform::ChildFaults faults;
  faults.failing = {platform::ChildStep::exit_code};
  SessionRig rig(std::move(faults));
  auto outcome = parse_one_shot(*rig.launcher, system_clock(), rig.installation({}), "cap-1", kPng, 2, 1);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().code, contract::visual::VisualParseErrorCode::worker_crashed);
  EXPECT_TRUE(outcome.error().retryable);
  EXPECT_EQ(outcome.error().message, "perception worker exited before completing its response");
  EXPECT_EQ(outcome.error().detail.value_or(""), "Permission denied (error 13)");
  rig.expect_nothing_left("exit code unreadable");
}

TEST(OneShotWorker, ARoundErrorPassesThroughAndTheWorkerIsNotAwaited) {
  // The worker would never exit on its own: the round's failure must not
  // wait for it.
  SessionRig rig;
  auto outcome = parse_one_shot(*rig.launcher, system_clock(),
                                rig.installation({"--mode", "other-request-id", "--ignore-end"}), "cap-1", kPng, 2, 1);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message, "perception worker response request_id did not match");
  EXPECT_FALSE(outcome.error().retryable);
  rig.expect_nothing_left("wrong request id");
}

TEST(OneShotWorker, TheRequestDeadlineEndsAWorkerThatDoesNotFinish) {
  // "ignore-end": answers, then keeps running past the end of its input (the
  // deadline passes in the exit wait); "silent-parse": never answers the
  // parse request (the deadline passes in the round).
  for (const std::string mode : {"ignore-end", "silent-parse"}) {
    std::promise<void> exit_awaited;
    std::atomic<bool> once{false};
    platform::ChildFaults faults;
    faults.before_step = [&](platform::ChildStep step) {
      if (step == platform::ChildStep::wait && !once.exchange(true)) exit_awaited.set_value();
    };
    SessionRig rig(std::move(faults));
    const std::string capture = ::testing::TempDir() + "zor-session-capture-" + mode;
    std::remove(capture.c_str());
    std::vector<std::string> arguments{"--capture", capture};
    if (mode == "ignore-end") {
      arguments.push_back("--ignore-end");
    } else {
      arguments.insert(arguments.end(), {"--mode", "silent-parse"});
    }
    ManualClock clock;
    std::optional<std::expected<Json, VisualParseError>> outcome;
    std::thread call([&] { outcome = parse_one_shot(*rig.launcher, clock, rig.installation(arguments, 5s), "cap-1", kPng, 2, 1); });
    bool reached = false;
    if (mode == "ignore-end") {
      // The watcher's wait on the process has begun: the call waits for the exit.
      reached = exit_awaited.get_future().wait_for(20s) == std::future_status::ready;
    } else {
      // The worker has read the parse request (its second line): the call
      // waits for the reply.
      const auto until = std::chrono::steady_clock::now() + 20s;
      while (!reached && std::chrono::steady_clock::now() < until) {
        std::ifstream in(capture);
        std::string line;
        int lines = 0;
        while (std::getline(in, line)) ++lines;
        reached = lines >= 2;
        if (!reached) std::this_thread::yield();
      }
    }
    if (reached) {
      clock.await_waiters(1);
      clock.advance(4999ms);
      // One short of the deadline the call still waits.
      clock.await_waiters(1);
      clock.advance(1ms);
    } else {
      clock.advance(5s);
    }
    call.join();
    ASSERT_TRUE(reached) << mode;
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->has_value()) << mode;
    EXPECT_EQ((*outcome).error().message, "the perception worker exceeded its request deadline") << mode;
    EXPECT_EQ((*outcome).error().code, contract::visual::VisualParseErrorCode::timeout) << mode;
    EXPECT_TRUE((*outcome).error().retryable) << mode;
    rig.expect_nothing_left(mode);
    std::remove(capture.c_str());
  }
}

TEST(WorkerShutDown, AWorkerExitingOnEndOfInputIsAwaitedOneThatDoesNotIsReleasedAfterTheGrace) {
  for (bool exits : {true, false}) {
    std::promise<void> exit_awaited;
    std::atomic<bool> once{false};
    platform::ChildFaults faults;
    faults.before_step = [&](platform::ChildStep step) {
      if (step == platform::ChildStep::wait && !once.exchange(true)) exit_awaited.set_value();
    };
    SessionRig rig(std::move(faults));
    ManualClock clock;
    auto launched = rig.launcher->launch(rig.installation(exits ? std::vector<std::string>{} : std::vector<std::string>{"--ignore-end"}),
                                         ExchangeWait{system_clock(), system_clock().now() + 20s, {}});
    ASSERT_TRUE(launched && *launched);
    auto* contained = static_cast<ContainedWorker*>(launched->value().get());
    const std::uint32_t pid = contained->process_id();
    std::atomic<bool> returned{false};
    std::thread ending([&] {
      core::perception::shut_down_worker(std::move(**launched), clock, 2s);
      returned = true;
    });
    bool waiting = exit_awaited.get_future().wait_for(20s) == std::future_status::ready;
    if (exits) {
      // Returns on the exit, with no time passing on the clock.
      ending.join();
    } else {
      clock.await_waiters(1);
      clock.advance(1999ms);
      clock.await_waiters(1);
      EXPECT_FALSE(returned.load());
      EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), 0) << "still running within the grace";
      clock.advance(1ms);
      ending.join();
    }
    ASSERT_TRUE(waiting);
    EXPECT_TRUE(returned.load());
    rig.expect_nothing_left(exits ? "exits at end of input" : "ignores end of input");
  }
}

TEST(OneShotWorker, TheToolAnswersWithTheFixtureWorkersRegions) {
  ManualClock clock;
  const capture::RegistryId registry_id{0xa1, 0xb2, 0xc3, 0xd4, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 1};
  auto created = capture::CaptureRegistry::create({}, clock, registry_id);
  ASSERT_TRUE(created.has_value());
  std::shared_ptr<capture::CaptureRegistry> captures = std::move(*created);
  auto id = captures->register_capture(Json{{"_session_id", "s1"}}, capture::testing::make_png(8, 6),
                                       capture::CaptureTarget::window(5208, 65596),
                                       capture::CaptureGeometry{1, 1, 8, 6, 8, 6});
  ASSERT_TRUE(id.has_value());
  const std::string regions = ::testing::TempDir() + "zor-session-regions.json";
  {
    std::ofstream out(regions, std::ios::binary | std::ios::trunc);
    out << R"([{"id": "r1", "kind": "icon", "bounds": [0, 0, 8, 6], "label": "logo", "confidence": 0.75},
               {"id": "r2", "kind": "text", "bounds": [1, 1, 2, 2], "text": "x", "confidence": 0.5}])";
  }
  SessionRig rig;
  auto installation = std::make_shared<PerceptionInstallation>(rig.installation({"--regions", regions}));
  core::perception::ParseVisualRegionsTool tool(
      core::tool::definition_from_contract(core::tool::process_contract_catalog(), "parse_visual_regions"), captures,
      core::perception::PerceptionClient::fixed(std::make_shared<core::perception::PerceptionClientState>(),
                                                installation),
      core::perception::perception_capture_binder, clock,
      core::perception::make_worker_round(
          std::shared_ptr<core::perception::WorkerLauncher>(rig.launcher.get(), [](auto*) {}), system_clock()));
  const auto result = tool.call(core::tool::CallContext{}, Json{{"_session_id", "s1"}, {"capture_id", *id}});
  ASSERT_TRUE(result.structured_content.has_value());
  EXPECT_FALSE(result.is_error.value_or(false)) << result.structured_content->dump();
  ASSERT_EQ(result.content.size(), 1u);
  EXPECT_EQ(std::get<contract::TextContent>(result.content[0]).text, "Parsed 2 visual regions");
  EXPECT_TRUE(contract::visual::validate_parse_visual_regions_output(*result.structured_content).has_value());
  EXPECT_EQ((*result.structured_content)["regions"].size(), 2u);
  rig.expect_nothing_left("through the tool");
  std::remove(regions.c_str());
}

// An installation handed out by a discovery source, as the tool resolves it.
struct OneShotDiscovery final : core::perception::PerceptionDiscoverySource {
  std::shared_ptr<const PerceptionInstallation> installation;
  std::string fingerprint() override { return "one-shot"; }
  std::optional<core::perception::ResolvedPerception> load() override {
    return core::perception::ResolvedPerception{nullptr, installation};
  }
};

TEST(OneShotWorker, ThroughTheToolEachOutcomeKeepsItsCodeAndText) {
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<std::uint32_t> injected_exit;
    const char* code;  // empty: the result
    bool retryable;
    const char* message;
    const char* detail;
  };
  const Row rows[] = {
      {"exit 0", {}, std::nullopt, "", false, "Parsed 2 visual regions", ""},
      {"exit 1", {"--exit-at-end", "1"}, std::nullopt, "worker_crashed", true,
       "perception worker exited unsuccessfully after responding", "exit code 0x00000001"},
      {"exit 0xC0000017", {}, 0xC0000017u, "resource_limit_exceeded", false,
       "the perception worker exhausted a containment resource ceiling", "exit code 0xc0000017"},
      {"wrong request id", {"--mode", "other-request-id", "--ignore-end"}, std::nullopt, "invalid_frame", false,
       "perception worker response request_id did not match", "parse-00000000-0000-4000-8000-000000000000"},
  };
  ManualClock clock;
  const capture::RegistryId registry_id{0xa1, 0xb2, 0xc3, 0xd4, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 2};
  auto created = capture::CaptureRegistry::create({}, clock, registry_id);
  ASSERT_TRUE(created.has_value());
  std::shared_ptr<capture::CaptureRegistry> captures = std::move(*created);
  auto id = captures->register_capture(Json{{"_session_id", "s1"}}, capture::testing::make_png(8, 6),
                                       capture::CaptureTarget::window(5208, 65596),
                                       capture::CaptureGeometry{1, 1, 8, 6, 8, 6});
  ASSERT_TRUE(id.has_value());
  const std::string regions = ::testing::TempDir() + "zor-session-table-regions.json";
  {
    std::ofstream out(regions, std::ios::binary | std::ios::trunc);
    out << R"([{"id": "r1", "kind": "icon", "bounds": [0, 0, 8, 6], "label": "logo", "confidence": 0.75},
               {"id": "r2", "kind": "text", "bounds": [1, 1, 2, 2], "text": "x", "confidence": 0.5}])";
  }
  for (const Row& row : rows) {
    platform::ChildFaults faults;
    faults.exit_code_override = row.injected_exit;
    SessionRig rig(std::move(faults));
    auto arguments = row.arguments;
    arguments.insert(arguments.begin(), {"--regions", regions});
    auto discovery = std::make_shared<OneShotDiscovery>();
    discovery->installation = std::make_shared<PerceptionInstallation>(rig.installation(arguments));
    core::perception::ParseVisualRegionsTool tool(
        core::tool::definition_from_contract(core::tool::process_contract_catalog(), "parse_visual_regions"), captures,
        core::perception::PerceptionClient::discovering(discovery), core::perception::perception_capture_binder, clock,
        core::perception::make_worker_round(
            std::shared_ptr<core::perception::WorkerLauncher>(rig.launcher.get(), [](auto*) {}), system_clock()));
    const auto result = tool.call(core::tool::CallContext{}, Json{{"_session_id", "s1"}, {"capture_id", *id}});
    ASSERT_TRUE(result.structured_content.has_value()) << row.name;
    ASSERT_EQ(result.content.size(), 1u) << row.name;
    EXPECT_EQ(std::get<contract::TextContent>(result.content[0]).text, row.message) << row.name;
    const Json& structured = *result.structured_content;
    if (std::string(row.code).empty()) {
      EXPECT_FALSE(result.is_error.value_or(false)) << row.name << ": " << structured.dump();
      EXPECT_EQ(structured["regions"].size(), 2u) << row.name;
    } else {
      EXPECT_TRUE(result.is_error.value_or(false)) << row.name;
      EXPECT_EQ(structured.value("code", ""), row.code) << row.name;
      EXPECT_EQ(structured.value("retryable", !row.retryable), row.retryable) << row.name;
      EXPECT_EQ(structured.value("detail", ""), row.detail) << row.name;
    }
    rig.expect_nothing_left(row.name);
  }
  std::remove(regions.c_str());
}

}  // namespace
}  // namespace zor::driver::platform_windows::perception::containment
