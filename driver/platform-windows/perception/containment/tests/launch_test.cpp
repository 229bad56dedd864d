// `start_contained_worker` with the fixture worker for real: a healthy
// launch and its release, each step's failure leaving nothing behind, the
// health round's refusals, and a worker that never answers.

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "driver/platform-windows/perception/containment/launch.h"
#include "platform/sim/desktop.h"
#include "platform/sim/faults.h"
#include "platform/sim/pipes.h"
#include "platform/text.h"
#include "tests/support/build_paths.h"

namespace zor::driver::platform_windows::perception::containment {
namespace {

using namespace std::chrono_literals;
using platform::ChildStep;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::FaultTarget;
using platform::sim::SimDesktop;

std::string launch_fixture() {
  return R"({"environment": [{"name": "TEMP", "value": "C:\\Users\\Ana\\Temp"}],
    "volume": {"drives": [{"letter": "C"}], "entries": [
      {"path": "C:\\Users", "kind": "directory"},
      {"path": "C:\\Users\\Ana", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\Temp", "kind": "directory"},
      {"path": "C:\\Ext", "kind": "directory"},
      {"path": "C:\\Ext\\bundle", "kind": "directory"},
      {"path": "C:\\Ext\\bundle\\worker.exe", "kind": "file", "host_program": ")" + std::string(zor::build_paths::perception_fixture_worker) + R"("},
      {"path": "C:\\Ext\\bundle\\models", "kind": "directory"},
      {"path": "C:\\Ext\\bundle\\models\\m.onnx", "kind": "file"},
      {"path": "C:\\Ext\\state", "kind": "directory"},
      {"path": "C:\\Ext\\state\\runtime-acl.lock", "kind": "file"}]}})";
}

const std::vector<std::u16string> kWatched{u"C:\\Users\\Ana\\Temp", u"C:\\Ext\\bundle", u"C:\\Ext\\bundle\\worker.exe",
                                           u"C:\\Ext\\bundle\\models", u"C:\\Ext\\bundle\\models\\m.onnx"};

struct LaunchRig {
  std::unique_ptr<SimDesktop> desktop;
  std::unique_ptr<platform::ChildProcesses> children;
  std::unique_ptr<platform::sim::SimNamedPipes> pipes;
  std::map<std::u16string, platform::sim::ObjectDaclView> before;
  std::optional<platform::UniqueFileHandle> other_lease;  // another driver's

  explicit LaunchRig(platform::ChildFaults faults = {}) {
    desktop = std::move(*SimDesktop::from_text(launch_fixture()));
    faults.programs = desktop->volume_programs();
    children = platform::make_host_child_processes(std::move(faults));
    pipes = std::make_unique<platform::sim::SimNamedPipes>(desktop->faults(), &desktop->errors());
    for (const auto& path : kWatched) before.emplace(path, desktop->entry_dacl(path).value());
  }

  PerceptionInstallation installation(std::vector<std::string> arguments = {}, bool lease = true) {
    PerceptionInstallation out;
    out.worker_executable = "C:\\Ext\\bundle\\worker.exe";
    for (auto& argument : arguments) out.worker_arguments.emplace_back(argument);
    if (lease) out.acl_lease = "C:\\Ext\\state\\runtime-acl.lock";
    out.max_frame_length = 1 << 20;
    return out;
  }

  Waited<std::unique_ptr<ContainedWorker>> launch(const PerceptionInstallation& installation) {
    return start_contained_worker(*desktop, *children, *pipes, installation,
                                  ExchangeWait{system_clock(), system_clock().now() + 20s, {}});
  }

  // Nothing left: no child running, no profile, every DACL back, the lease
  // free, no private folder, and the journal cleared by the next recovery.
  void expect_nothing_left(const std::string& row) {
    EXPECT_TRUE(wait_for_reapers(20s)) << row;
    for (const auto& record : children->process_creations()) {
      if (record.succeeded) {
        EXPECT_NE(::kill(static_cast<pid_t>(record.pid), 0), 0) << row << ": the child is gone";
      }
    }
    EXPECT_TRUE(desktop->security().profiles().empty()) << row;
    for (const auto& path : kWatched) EXPECT_EQ(desktop->entry_dacl(path), before.at(path)) << row << " " << platform::utf16_to_utf8(path);
    auto lease = acquire_acl_coordination_lease(*desktop, u"C:\\Ext\\state\\runtime-acl.lock");
    EXPECT_TRUE(lease.has_value()) << row;
    if (lease) {
      EXPECT_FALSE(recover_from_journal(*desktop, u"C:\\Ext\\state\\runtime-acl.lock.profile").has_value()) << row;
      EXPECT_FALSE(desktop->file_content(u"C:\\Ext\\state\\runtime-acl.lock.profile").has_value()) << row;
      lease->reset();
    }
    auto listing = desktop->files().find_first(u"C:\\Users\\Ana\\Temp");
    ASSERT_TRUE(listing.has_value());
    std::vector<std::u16string> names{listing->first.name};
    {
      platform::UniqueFindHandle search(desktop->files(), listing->search);
      while (auto next = desktop->files().find_next(search.get())) names.push_back(next->name);
    }
    std::erase_if(names, [](const std::u16string& name) { return name == u"." || name == u".."; });
    EXPECT_TRUE(names.empty()) << row << ": the private folder went";
    EXPECT_EQ(desktop->open_file_handles(), 0u) << row;
  }
};

bool process_gone(std::uint32_t pid) { return pid == 0 || ::kill(static_cast<pid_t>(pid), 0) != 0; }

TEST(ContainedWorkerLaunch, AHealthyWorkerAndItsRelease) {
  LaunchRig rig;
  auto started = rig.launch(rig.installation({"C:\\Ext\\bundle\\models\\m.onnx", "relative.onnx"}));
  ASSERT_TRUE(started.has_value());
  ASSERT_TRUE(*started) << started->error().message << " " << started->error().detail.value_or("");
  auto& worker = **started;
  EXPECT_EQ(worker->use_count, 0u);
  EXPECT_EQ(rig.desktop->security().profiles().size(), 1u);
  // The worker's own folder and its bundle are granted while it runs.
  EXPECT_NE(rig.desktop->entry_dacl(u"C:\\Ext\\bundle\\models\\m.onnx"), rig.before.at(u"C:\\Ext\\bundle\\models\\m.onnx"));
  EXPECT_EQ(rig.desktop->file_content(u"C:\\Ext\\state\\runtime-acl.lock.profile")->size(), 62u);
  const auto creations = rig.children->process_creations();
  ASSERT_EQ(creations.size(), 1u);
  EXPECT_NE(platform::utf16_to_utf8(creations[0].creation.command_line).find(R"(\\?\C:\Ext\bundle\models\m.onnx relative.onnx)"),
            std::string::npos);
  // A second launch meanwhile meets the busy lease.
  auto second = rig.launch(rig.installation());
  ASSERT_TRUE(second && !*second);
  EXPECT_EQ(second->error().message, "another perception worker is using the Windows ACL boundary");
  EXPECT_TRUE(second->error().retryable);
  const std::uint32_t pid = worker->process_id();
  worker.reset();
  rig.expect_nothing_left("healthy");
  EXPECT_TRUE(process_gone(pid));
}

TEST(ContainedWorkerLaunch, WithoutALeaseNoJournalIsTouched) {
  LaunchRig rig;
  rig.desktop->faults().add(FaultRule{Call::create_file, std::nullopt, std::nullopt, FaultAction::fail(5)});
  auto started = rig.launch(rig.installation({}, false));
  ASSERT_TRUE(started && *started) << (started && !*started ? started->error().message : "");
  EXPECT_EQ(rig.desktop->security().profiles().size(), 1u);
  started->value().reset();
  rig.desktop->faults().clear();
  rig.expect_nothing_left("no lease");
}

TEST(ContainedWorkerLaunch, EachStepsFailureLeavesNothingBehind) {
  struct Row {
    std::string name;
    std::function<void(LaunchRig&)> arrange;
    std::map<ChildStep, std::uint32_t> child_faults;
    std::set<ChildStep> child_failing;
    std::vector<std::string> arguments;
    std::string message;
    std::optional<std::string> detail;
    bool retryable = false;
  };
  auto fault = [](Call call, FaultAction action) {
    return [=](LaunchRig& r) { r.desktop->faults().add(FaultRule{call, std::nullopt, std::nullopt, action}); };
  };
  const Row rows[] = {
      {"1 private directory", fault(Call::create_directory, FaultAction::fail(5)), {}, {}, {},
       "failed to create a private perception worker directory", "os error 5", true},
      {"10 lease busy", [](LaunchRig& r) {
         r.other_lease = acquire_acl_coordination_lease(*r.desktop, u"C:\\Ext\\state\\runtime-acl.lock").value();
       }, {}, {}, {}, "another perception worker is using the Windows ACL boundary", std::nullopt, true},
      {"12 profile", fault(Call::create_app_container_profile, FaultAction::fail_hresult(static_cast<std::int32_t>(0x80070005u))),
       {}, {}, {}, "failed to create the perception worker AppContainer identity", "hresult 0x80070005"},
      {"13 grants", fault(Call::set_security_info, FaultAction::fail(5)), {}, {}, {},
       "failed to apply the private access control list to the perception worker directory", "os error 5"},
      {"15 descriptors", [](LaunchRig& r) { r.desktop->faults().add(FaultRule{Call::initialize_security_descriptor, std::nullopt, std::nullopt, FaultAction::fail(8)}); },
       {}, {}, {}, "failed to create the private security descriptor for the perception worker", "os error 8"},
      {"16 pipes", fault(Call::create_named_pipe, FaultAction::fail(5)), {}, {}, {},
       "failed to create a private perception worker protocol pipe", "os error 5"},
      {"18 null device", nullptr, {{ChildStep::open_null_device, 2}}, {}, {},
       "failed to open the null device for the perception worker", "os error 2"},
      {"19 job", nullptr, {{ChildStep::set_job_limits, 87}}, {}, {},
       "failed to apply the perception worker containment job object limits", "os error 87"},
      {"20 desktop", fault(Call::create_desktop, FaultAction::fail(1450)), {}, {}, {},
       "failed to create the private desktop for the perception worker", "os error 1450"},
      {"21 process", nullptr, {{ChildStep::create_process, 5}}, {}, {},
       "failed to launch the contained perception worker", "os error 5"},
      {"22 assign", nullptr, {}, {ChildStep::assign}, {},
       "failed to assign the perception worker to its containment job object", "os error 13"},
      {"24 retain", nullptr, {{ChildStep::duplicate_handle, 6}}, {}, {},
       "failed to retain the perception worker process for ACL cleanup", "os error 6"},
      {"25 resume", nullptr, {}, {ChildStep::resume}, {},
       "failed to resume the contained perception worker", "os error 13"},
      {"4 executable", [](LaunchRig& r) { ASSERT_TRUE(r.desktop->remove_entry(u"C:\\Ext\\bundle\\worker.exe")); },
       {}, {}, {}, "failed to resolve a perception worker executable", "os error 2"},
      {"5 argument too broad", nullptr, {}, {}, {"C:\\Users\\Ana"},
       "a perception worker path resolves to a directory too broad to grant the worker", std::nullopt},
      {"9 identity", fault(Call::get_token_information, FaultAction::fail(5)), {}, {}, {},
       "failed to size the Driver identity for the perception worker sandbox", "os error 5"},
      {"10 recovery", [](LaunchRig& r) {
         ASSERT_TRUE(r.desktop->add_entry(Json{{"path", "C:\\Ext\\state\\runtime-acl.lock.profile"}, {"kind", "file"},
                                              {"content", "not a name\n"}}).has_value());
       }, {}, {}, {}, "the perception AppContainer recovery journal is malformed", std::nullopt},
      {"17 connect", fault(Call::connect_named_pipe, FaultAction::fail(5)), {}, {}, {},
       "failed to connect a private perception worker protocol pipe", "os error 5"},
      {"26 not ready", nullptr, {}, {}, {"--mode", "health-ready-string"},
       "perception worker health response is incompatible", std::nullopt},
      {"26 wrong protocol", nullptr, {}, {}, {"--mode", "wrong-protocol"},
       "perception worker returned an incompatible protocol version", "zor-perception/2"},
  };
  for (const auto& row : rows) {
    platform::ChildFaults faults;
    faults.os_failing = row.child_faults;
    faults.failing = row.child_failing;
    LaunchRig rig(faults);
    if (row.arrange) row.arrange(rig);
    auto started = rig.launch(rig.installation(row.arguments));
    ASSERT_TRUE(started.has_value()) << row.name;
    ASSERT_FALSE(*started) << row.name;
    EXPECT_EQ(started->error().message, row.message) << row.name;
    EXPECT_EQ(started->error().detail, row.detail) << row.name;
    EXPECT_EQ(started->error().retryable, row.retryable) << row.name;
    rig.desktop->faults().clear();
    rig.other_lease.reset();
    if (row.name == "10 recovery") {
      // The lease was released; the bad journal stays until it goes.
      EXPECT_TRUE(acquire_acl_coordination_lease(*rig.desktop, u"C:\\Ext\\state\\runtime-acl.lock").has_value());
      ASSERT_TRUE(rig.desktop->remove_entry(u"C:\\Ext\\state\\runtime-acl.lock.profile"));
    }
    if (row.name == "4 executable") continue;  // nothing of the bundle is left to compare
    rig.expect_nothing_left(row.name);
  }
}

TEST(ContainedWorkerLaunch, TheExecutableRemovedBeforeTheLaunch) {
  LaunchRig rig;
  // The final path is opened four times by the resolutions up to step 7;
  // the fifth open, step 8's check, finds it gone.
  const auto hold = rig.desktop->faults().add(
      FaultRule{Call::open_file, FaultTarget::path(u"\\\\?\\C:\\Ext\\bundle\\worker.exe"), 5, FaultAction::fail(2)});
  auto started = rig.launch(rig.installation());
  ASSERT_TRUE(started && !*started);
  EXPECT_EQ(started->error().message, "failed to launch the contained perception worker");
  EXPECT_EQ(started->error().detail, "os error 2");
  (void)hold;
  rig.desktop->faults().clear();
  rig.expect_nothing_left("removed");
}

TEST(ContainedWorkerLaunch, AnIdentityOtherThanTheVerifiedOne) {
  LaunchRig rig;
  auto installation = rig.installation({"--version", "2.0.1"});
  installation.identity = core::perception::VerifiedExtensionIdentity{"zor-perception", "2.0.0"};
  auto started = rig.launch(installation);
  ASSERT_TRUE(started && !*started);
  EXPECT_EQ(started->error().message, "perception worker identity did not match the verified signed extension manifest");
  rig.expect_nothing_left("identity");
}

TEST(ContainedWorkerLaunch, AWorkerThatNeverAnswersIsEndedByTheStop) {
  for (bool by_stop : {true, false}) {
    LaunchRig rig;
    ManualClock clock;
    std::stop_source stop;
    Waited<std::unique_ptr<ContainedWorker>> started;
    std::thread launching([&] {
      started = start_contained_worker(*rig.desktop, *rig.children, *rig.pipes, rig.installation({"--mode", "silent"}),
                                       ExchangeWait{clock, clock.now() + 5s, stop.get_token()});
    });
    // The launch waits in its health round; the stop or the deadline ends it.
    clock.await_waiters(1);
    if (by_stop) {
      stop.request_stop();
    } else {
      clock.advance(5s);
    }
    launching.join();
    EXPECT_FALSE(started.has_value());
    ASSERT_EQ(rig.children->process_creations().size(), 1u);
    rig.expect_nothing_left(by_stop ? "silent, stopped" : "silent, deadline");
  }
}

}  // namespace
}  // namespace zor::driver::platform_windows::perception::containment
