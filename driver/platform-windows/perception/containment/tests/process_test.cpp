// The contained worker's process, job, null device, retained handle and
// desktop: what the seam records of each creation, every failure row, and
// the fixture worker started for real inside its walls.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "common/json.h"
#include "driver/core/perception/worker/connection.h"
#include "driver/core/perception/worker/pipes.h"
#include "driver/platform-windows/perception/containment/identity.h"
#include "driver/platform-windows/perception/containment/process.h"
#include "platform/sim/desktop.h"
#include "platform/sim/faults.h"
#include "platform/sim/pipes.h"
#include "platform/sim/station.h"
#include "platform/text.h"
#include "tests/support/build_paths.h"

namespace zor::driver::platform_windows::perception::containment {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using platform::ChildStep;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::FaultTarget;
using platform::sim::SimDesktop;

constexpr std::u16string_view kExecutable = u"\\\\?\\C:\\Ext\\worker.exe";
constexpr std::u16string_view kPrivate = u"\\\\?\\C:\\Ext\\private";
constexpr std::string_view kProfileName = "com.fenzor.perception.worker.00112233445566778899aabbccddeeff";

std::string u8(std::u16string_view text) { return platform::utf16_to_utf8(text); }

std::string fixture_text(const std::string& windows_directory = "C:\\\\Windows") {
  return R"({"desktop": {"windows_directory": ")" + windows_directory + R"("},
    "volume": {"drives": [{"letter": "C"}], "entries": [
      {"path": "C:\\Ext", "kind": "directory"},
      {"path": "C:\\Ext\\private", "kind": "directory"},
      {"path": "C:\\Ext\\worker.exe", "kind": "file", "host_program": ")" + std::string(zor::build_paths::perception_fixture_worker) + R"("},
      {"path": "C:\\Ext\\plain.exe", "kind": "file"}]}})";
}

// A desktop with the worker's folder, the child-process backend over its
// volume, the driver's and the worker's identities and the descriptors.
struct Rig {
  std::unique_ptr<SimDesktop> desktop;
  std::unique_ptr<platform::ChildProcesses> children;
  DriverUserIdentity user;
  AppContainerIdentity container;
  LaunchDescriptors descriptors;

  explicit Rig(platform::ChildFaults faults = {}, const std::string& windows_directory = "C:\\\\Windows") {
    auto made = SimDesktop::from_text(fixture_text(windows_directory));
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
    desktop = std::move(made).value();
    faults.programs = desktop->volume_programs();
    children = platform::make_host_child_processes(std::move(faults));
    user = read_driver_user_identity(*desktop).value();
    container = create_worker_app_container(*desktop, kProfileName).value();
    descriptors = create_launch_descriptors(desktop->security(), user.user_sid, container.sid).value();
  }
  ~Rig() { desktop->security().free_sid(container.sid); }

  bool exists(std::u16string_view path) {
    auto opened = desktop->files().open(path, platform::LinkHandling::follow);
    if (opened) (void)desktop->files().close(*opened);
    return opened.has_value();
  }

  // Three standard handles that all lead to the null device.
  platform::NullDevice null_device() { return open_null_device(*desktop, *children).value(); }

  Launch<ProcessInformation> launch(const StandardHandles& handles, std::u16string_view executable = kExecutable,
                                    const std::vector<std::string>& arguments = {"--health"}) {
    return launch_contained_worker_process(*desktop, *children, executable, arguments, kPrivate, u"zor-perception-x",
                                           handles, container.sid, descriptors.process.descriptor());
  }
};

void end_child(platform::ChildProcesses& children, const ProcessInformation& info) {
  (void)children.terminate(info.process, 1);
  (void)children.wait(info.process, 10s);
  (void)children.close(info.thread);
  (void)children.close(info.process);
}

TEST(ContainedCommandLine, ElementsAreQuotedAsTheRuntimeReadsThem) {
  struct Row {
    std::string argument;
    std::string written;
  };
  const Row rows[] = {
      {"--health", "--health"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\tb", "\"a\tb\""},
      {"a\\\"b\\", "\"a\\\\\\\"b\\\\\""},  // a \ " b \  ->  "a\\\"b\\"
      {"\"", "\"\\\"\""},                   // "  ->  "\""
      {"C:\\dir\\", "C:\\dir\\"},           // no quoting needed: backslashes stay
  };
  for (const auto& row : rows) {
    EXPECT_EQ(u8(quote_command_line_element(platform::utf8_to_utf16(row.argument))), row.written) << row.argument;
  }
  EXPECT_EQ(u8(build_command_line(u"C:\\Program Files\\w.exe", {"--health", "", "x"})),
            "\"C:\\Program Files\\w.exe\" --health \"\" x");
  EXPECT_EQ(u8(build_command_line(u"C:\\w.exe", {})), "C:\\w.exe");
}

TEST(ContainedCommandLine, AnIndependentReaderGetsTheArgumentsBack) {
  std::mt19937 random(20261228);
  const std::string alphabet = "ab \t\"\\\\\"x";
  std::vector<std::vector<std::string>> cases;
  Json lines = Json::array();
  for (int i = 0; i < 300; ++i) {
    std::vector<std::string> arguments;
    const int count = static_cast<int>(random() % 5);
    for (int k = 0; k < count; ++k) {
      std::string argument;
      const int length = static_cast<int>(random() % 7);
      for (int c = 0; c < length; ++c) argument += alphabet[random() % alphabet.size()];
      arguments.push_back(argument);
    }
    cases.push_back(arguments);
    lines.push_back(u8(build_command_line(u"C:\\Program Files\\w.exe", arguments)));
  }
  const auto dir = std::filesystem::temp_directory_path() / ("zor-cmdline-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream out(dir / "in.json");
    out << lines.dump();
  }
  const std::string command = std::string("python3 ") + zor::build_paths::command_line_reader + " < " + (dir / "in.json").string() +
                              " > " + (dir / "out.json").string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(dir / "out.json");
  std::stringstream text;
  text << in.rdbuf();
  const Json read = Json::parse(text.str());
  std::filesystem::remove_all(dir);
  ASSERT_EQ(read.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::vector<std::string> expected{"C:\\Program Files\\w.exe"};
    expected.insert(expected.end(), cases[i].begin(), cases[i].end());
    EXPECT_EQ(read[i].get<std::vector<std::string>>(), expected) << lines[i].get<std::string>();
  }
}

TEST(ContainedEnvironment, ExactlyEightVariablesInTheirOrder) {
  const auto folders = worker_profile_folders(kPrivate);
  const std::u16string block = build_environment_block(folders, kPrivate, u"C:\\Windows");
  const std::u16string expected =
      u"APPDATA=\\\\?\\C:\\Ext\\private\\profile\\AppData\\Roaming" u"\0"
      u"LOCALAPPDATA=\\\\?\\C:\\Ext\\private\\profile\\AppData\\Local" u"\0"
      u"PATH=C:\\Windows\\System32" u"\0"
      u"SystemRoot=C:\\Windows" u"\0"
      u"TEMP=\\\\?\\C:\\Ext\\private" u"\0"
      u"TMP=\\\\?\\C:\\Ext\\private" u"\0"
      u"USERPROFILE=\\\\?\\C:\\Ext\\private\\profile" u"\0"
      u"windir=C:\\Windows" u"\0" u"\0"s;
  EXPECT_EQ(u8(block), u8(expected));
  EXPECT_EQ(block.size(), expected.size());
  // An unpaired surrogate in the Windows directory reaches the block as U+FFFD.
  const std::u16string odd{u'C', u':', u'\\', char16_t(0xD800)};
  const std::u16string replaced = build_environment_block(folders, kPrivate, odd);
  EXPECT_NE(replaced.find(u"windir=C:\\\uFFFD"), std::u16string::npos);
}

TEST(ContainedLaunch, TheCreationAsRecorded) {
  Rig rig;
  const auto null = rig.null_device();
  const StandardHandles handles{null.inherited, null.inherited, null.inherited};
  auto info = rig.launch(handles, kExecutable, {"--health", "a b"});
  ASSERT_TRUE(info.has_value()) << info.error().message << " " << info.error().detail.value_or("");
  const auto records = rig.children->process_creations();
  ASSERT_EQ(records.size(), 1u);
  const auto& record = records[0];
  EXPECT_TRUE(record.succeeded);
  const auto& creation = record.creation;
  EXPECT_EQ(u8(creation.application_name), u8(kExecutable));
  EXPECT_EQ(u8(creation.command_line), R"(\\?\C:\Ext\worker.exe --health "a b")");
  const platform::KernelSecurityAttributes process_security{24, rig.descriptors.process.descriptor().value, false};
  EXPECT_EQ(creation.process_security, process_security);
  EXPECT_EQ(creation.thread_security, process_security);
  EXPECT_TRUE(creation.inherit_handles);
  EXPECT_EQ(creation.creation_flags, 0x4u | 0x400u | 0x80000u | 0x08000000u);
  EXPECT_EQ(creation.environment,
            build_environment_block(worker_profile_folders(kPrivate), kPrivate, u"C:\\Windows"));
  EXPECT_EQ(u8(creation.current_directory), u8(kPrivate));
  EXPECT_EQ(creation.startup.size, 112u);
  EXPECT_EQ(u8(creation.startup.desktop), "zor-perception-x");
  EXPECT_EQ(creation.startup.flags, 0x100u | 0x1u);
  EXPECT_EQ(creation.startup.show_window, 0);
  EXPECT_EQ(creation.startup.standard_handles,
            (std::array<platform::InheritedHandle, 3>{null.inherited, null.inherited, null.inherited}));
  ASSERT_TRUE(record.attributes.has_value());
  EXPECT_EQ(record.attributes->count, 2u);
  EXPECT_EQ(record.attributes->handle_list,
            (std::vector<platform::InheritedHandle>{null.inherited, null.inherited, null.inherited}));
  EXPECT_EQ(record.attributes->app_container, rig.container.sid);
  EXPECT_EQ(record.attributes->capability_count, 0u);
  EXPECT_TRUE(record.attributes->deleted) << "the attribute list goes once the process is made";
  // The profile folders exist inside the private directory.
  for (auto folder : {u"C:\\Ext\\private\\profile", u"C:\\Ext\\private\\profile\\AppData\\Roaming",
                      u"C:\\Ext\\private\\profile\\AppData\\Local"}) {
    EXPECT_TRUE(rig.exists(folder)) << u8(folder);
  }
  // Created suspended: the program has not started.
  char exe[4096] = {};
  const auto link = "/proc/" + std::to_string(info->process_id) + "/exe";
  const ssize_t length = ::readlink(link.c_str(), exe, sizeof exe - 1);
  ASSERT_GT(length, 0);
  EXPECT_NE(std::string(exe, static_cast<std::size_t>(length)), std::string(zor::build_paths::perception_fixture_worker));
  end_child(*rig.children, *info);
  (void)rig.children->close(null.handle);
}

TEST(ContainedLaunch, EachStepsFailure) {
  struct Row {
    std::string name;
    std::function<void(SimDesktop&)> desktop_fault;
    std::map<ChildStep, std::uint32_t> child_faults;
    std::u16string executable;
    std::string message;
    std::string detail;
  };
  auto path_fault = [](Call call, std::u16string_view path, std::uint32_t code) {
    return [=](SimDesktop& d) { d.faults().add(FaultRule{call, FaultTarget::path(path), std::nullopt, FaultAction::fail(code)}); };
  };
  const Row rows[] = {
      {"profile", path_fault(Call::create_directory, u"\\\\?\\C:\\Ext\\private\\profile", 5), {}, std::u16string(kExecutable),
       "failed to create the perception worker's private profile directory", "os error 5"},
      {"roaming", path_fault(Call::create_directory, u"\\\\?\\C:\\Ext\\private\\profile\\AppData\\Roaming", 112), {},
       std::u16string(kExecutable), "failed to create the perception worker's private roaming application data directory",
       "os error 112"},
      {"local", path_fault(Call::create_directory, u"\\\\?\\C:\\Ext\\private\\profile\\AppData\\Local", 5), {},
       std::u16string(kExecutable), "failed to create the perception worker's private local application data directory",
       "os error 5"},
      {"windows directory",
       [](SimDesktop& d) { d.faults().add(FaultRule{Call::windows_directory, std::nullopt, std::nullopt, FaultAction::fail(8)}); },
       {}, std::u16string(kExecutable), "failed to read the system directory for the perception worker environment",
       "os error 8"},
      {"list size", nullptr, {{ChildStep::attribute_list_size, 87}}, std::u16string(kExecutable),
       "failed to size the perception worker process attribute list", "os error 87"},
      {"list", nullptr, {{ChildStep::initialize_attribute_list, 8}}, std::u16string(kExecutable),
       "failed to create the perception worker process attribute list", "os error 8"},
      {"handles", nullptr, {{ChildStep::set_handle_list, 87}}, std::u16string(kExecutable),
       "failed to restrict the perception worker's inherited handles", "os error 87"},
      {"container", nullptr, {{ChildStep::set_security_capabilities, 50}}, std::u16string(kExecutable),
       "failed to place the perception worker in its AppContainer", "os error 50"},
      {"create", nullptr, {{ChildStep::create_process, 5}}, std::u16string(kExecutable),
       "failed to launch the contained perception worker", "os error 5"},
      {"no program", nullptr, {}, u"\\\\?\\C:\\Ext\\plain.exe", "failed to launch the contained perception worker",
       "os error 193"},
      {"gone", nullptr, {}, u"\\\\?\\C:\\Ext\\gone.exe", "failed to launch the contained perception worker", "os error 2"},
  };
  for (const auto& row : rows) {
    platform::ChildFaults faults;
    faults.os_failing = row.child_faults;
    Rig rig(faults);
    if (row.desktop_fault) row.desktop_fault(*rig.desktop);
    const auto null = rig.null_device();
    auto info = rig.launch({null.inherited, null.inherited, null.inherited}, row.executable);
    ASSERT_FALSE(info.has_value()) << row.name;
    EXPECT_EQ(info.error().message, row.message) << row.name;
    EXPECT_EQ(info.error().detail, row.detail) << row.name;
    EXPECT_EQ(info.error().code, contract::visual::VisualParseErrorCode::worker_launch_failed);
    EXPECT_FALSE(info.error().retryable);
    for (const auto& record : rig.children->process_creations()) {
      EXPECT_FALSE(record.succeeded) << row.name;
      ASSERT_TRUE(record.attributes.has_value()) << row.name;
      EXPECT_TRUE(record.attributes->deleted) << row.name << ": the list is deleted whether or not the process was made";
    }
    if (row.name == "create" || row.name == "no program") {
      EXPECT_TRUE(rig.exists(u"C:\\Ext\\private\\profile\\AppData\\Local")) << "the profile folders stay";
    }
    (void)rig.children->close(null.handle);
  }
}

TEST(ContainedLaunch, TheWindowsDirectoryMustFitItsBuffer) {
  // 259 units fit; 260 (261 with its terminator) do not, nor does an answer of 0.
  const std::string fits = "C:\\\\" + std::string(256, 'w');
  const std::string too_long = "C:\\\\" + std::string(257, 'w');
  {
    Rig rig({}, fits);
    const auto null = rig.null_device();
    auto info = rig.launch({null.inherited, null.inherited, null.inherited});
    ASSERT_TRUE(info.has_value()) << info.error().message;
    end_child(*rig.children, *info);
    (void)rig.children->close(null.handle);
  }
  for (int variant = 0; variant < 2; ++variant) {
    Rig rig({}, variant == 0 ? too_long : std::string("C:\\\\Windows"));
    if (variant == 1) {
      rig.desktop->faults().add(FaultRule{Call::windows_directory, std::nullopt, std::nullopt, FaultAction::null_result()});
    }
    const auto null = rig.null_device();
    auto info = rig.launch({null.inherited, null.inherited, null.inherited});
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error().message, "failed to read the system directory for the perception worker environment");
    EXPECT_TRUE(info.error().detail.has_value() && info.error().detail->starts_with("os error "));
    (void)rig.children->close(null.handle);
  }
}

TEST(ContainedJob, TheLimitsAndRestrictionsAsRecorded) {
  Rig rig;
  auto job = create_worker_job_object(*rig.desktop, *rig.children, ContainmentLimits{}, rig.descriptors.job.descriptor());
  ASSERT_TRUE(job.has_value());
  const auto jobs = rig.children->job_records();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].security, (platform::KernelSecurityAttributes{24, rig.descriptors.job.descriptor().value, false}));
  using platform::sim::AclEntryView;
  const auto job_descriptor = rig.desktop->security().descriptor(platform::SecurityDescriptor{jobs[0].security.descriptor});
  ASSERT_TRUE(job_descriptor.has_value());
  EXPECT_EQ(job_descriptor->dacl, (std::vector<AclEntryView>{{std::string(platform::sim::kDriverUserSid), 0x10000000, 0}}));
  EXPECT_EQ(jobs[0].limits_class, 9u);
  EXPECT_EQ(jobs[0].limits_size, 144u);
  platform::JobExtendedLimits expected;
  expected.limit_flags = 0x260A;
  expected.per_process_user_time_limit = 9000000000;
  expected.active_process_limit = 1;
  expected.job_memory_limit = 17179869184ULL;
  EXPECT_EQ(jobs[0].limits, expected);
  EXPECT_EQ(jobs[0].ui_restrictions, 0xFFu);
  (void)rig.children->close(*job);

  EXPECT_EQ(user_time_limit_ticks(std::chrono::nanoseconds(900'999'999'999)), 9000000000);
  // Whole seconds only; the widest duration held here does not reach the
  // saturation point.
  EXPECT_EQ(user_time_limit_ticks(std::chrono::nanoseconds::max()), 92233720360000000);
}

TEST(ContainedJob, FailuresCloseTheJob) {
  struct Row {
    ChildStep step;
    std::string message;
  };
  const Row rows[] = {
      {ChildStep::create_job_object, "failed to create the perception worker containment job object"},
      {ChildStep::set_job_limits, "failed to apply the perception worker containment job object limits"},
      {ChildStep::set_job_ui_restrictions, "failed to apply the perception worker containment job object UI restrictions"},
  };
  for (const auto& row : rows) {
    platform::ChildFaults faults;
    faults.os_failing = {{row.step, 1450}};
    Rig rig(faults);
    auto job = create_worker_job_object(*rig.desktop, *rig.children, ContainmentLimits{}, rig.descriptors.job.descriptor());
    ASSERT_FALSE(job.has_value());
    EXPECT_EQ(job.error().message, row.message);
    EXPECT_EQ(job.error().detail, "os error 1450");
    for (const auto& record : rig.children->job_records()) {
      EXPECT_FALSE(rig.children->close(record.handle).has_value()) << row.message << ": the job was closed already";
    }
  }
}

TEST(ContainedHandles, NullDeviceAndRetainedHandleFailures) {
  {
    platform::ChildFaults faults;
    faults.os_failing = {{ChildStep::open_null_device, 2}};
    Rig rig(faults);
    auto device = open_null_device(*rig.desktop, *rig.children);
    ASSERT_FALSE(device.has_value());
    EXPECT_EQ(device.error().message, "failed to open the null device for the perception worker");
    EXPECT_EQ(device.error().detail, "os error 2");
  }
  {
    platform::ChildFaults faults;
    faults.os_failing = {{ChildStep::duplicate_handle, 6}};
    Rig rig(faults);
    auto retained = retain_worker_process_handle(*rig.desktop, *rig.children, platform::ChildHandle{77});
    ASSERT_FALSE(retained.has_value());
    EXPECT_EQ(retained.error().message, "failed to retain the perception worker process for ACL cleanup");
    EXPECT_EQ(retained.error().detail, "os error 6");
  }
}

TEST(ContainedDesktop, TheDesktopDescriptorGrantsTheContainer0x87) {
  Rig rig;
  auto desktop = create_private_desktop(*rig.desktop, "0123456789abcdef0123456789abcdef",
                                        rig.descriptors.desktop.descriptor());
  ASSERT_TRUE(desktop.has_value());
  EXPECT_EQ(u8(desktop->name), "zor-perception-0123456789abcdef0123456789abcdef");
  auto& station = dynamic_cast<platform::sim::SimStation&>(rig.desktop->station());
  const auto creations = station.desktop_creations(desktop->name);
  ASSERT_EQ(creations.size(), 1u);
  const auto view = platform::sim::SimSecurity::read_self_relative(creations[0].security_descriptor);
  ASSERT_TRUE(view.has_value());
  using platform::sim::AclEntryView;
  EXPECT_EQ(view->dacl,
            (std::vector<AclEntryView>{{std::string(platform::sim::kDriverUserSid), 0x10000000, 0},
                                       {rig.desktop->security().sid_text(rig.container.sid), 0x87, 0}}));
  (void)rig.desktop->station().close_desktop(desktop->handle);

  rig.desktop->faults().add(FaultRule{Call::create_desktop, std::nullopt, std::nullopt, FaultAction::fail(1450)});
  auto refused = create_private_desktop(*rig.desktop, "00000000000000000000000000000000",
                                        rig.descriptors.desktop.descriptor());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "failed to create the private desktop for the perception worker");
  EXPECT_EQ(refused.error().detail, "os error 1450");
}

TEST(ContainedWorker, TheFixtureWorkerRunsInsideItsWalls) {
  Rig rig;
  platform::sim::SimNamedPipes pipes(rig.desktop->faults(), &rig.desktop->errors());
  auto launch_pipes = core::perception::create_launch_pipes(pipes, rig.descriptors.process.descriptor().value);
  ASSERT_TRUE(launch_pipes.has_value());
  auto input = pipes.inheritable_handle(launch_pipes->request.worker_end());
  auto output = pipes.inheritable_handle(launch_pipes->response.worker_end());
  ASSERT_TRUE(input && output);
  const auto null = rig.null_device();
  auto job = create_worker_job_object(*rig.desktop, *rig.children, ContainmentLimits{}, rig.descriptors.job.descriptor());
  ASSERT_TRUE(job.has_value());
  auto info = rig.launch({*input, *output, null.inherited}, kExecutable, {"--health", "C:\\Ext\\worker.exe"});
  ASSERT_TRUE(info.has_value()) << info.error().message << " " << info.error().detail.value_or("");
  ASSERT_TRUE(rig.children->assign_to_job(*job, info->process).has_value());
  // The driver's copies go before the worker runs.
  launch_pipes->request.close_worker_end();
  launch_pipes->response.close_worker_end();
  (void)rig.children->close(null.handle);
  auto retained = retain_worker_process_handle(*rig.desktop, *rig.children, info->process);
  ASSERT_TRUE(retained.has_value());
  ASSERT_TRUE(rig.children->resume_thread(info->thread).has_value());

  core::perception::WorkerConnection connection(pipes, launch_pipes->response.release_server(),
                                                launch_pipes->request.release_server(), &rig.desktop->errors());
  core::perception::PerceptionInstallation installation;
  installation.max_frame_length = 1 << 20;
  auto waited = core::perception::run_health_exchange(
      connection, installation, core::perception::ExchangeWait{system_clock(), system_clock().now() + 10s, {}});
  ASSERT_TRUE(waited && *waited);
  const Json& diagnostics = (**waited)["diagnostics"];
  EXPECT_EQ(diagnostics["descriptors"], Json::parse("[0,1,2]"));
  EXPECT_EQ(diagnostics["stderr"], "/dev/null");
  // The arguments as the worker read them (an absolute Windows path is the
  // caller's to map, so it arrives as written here).
  EXPECT_EQ(diagnostics["arguments"], Json::parse(R"(["--health", "C:\\Ext\\worker.exe"])"));
  std::vector<std::string> environment;
  for (const auto& entry : diagnostics["environment"]) environment.push_back(entry.get<std::string>());
  EXPECT_EQ(environment, (std::vector<std::string>{
                             R"(APPDATA=\\?\C:\Ext\private\profile\AppData\Roaming)",
                             R"(LOCALAPPDATA=\\?\C:\Ext\private\profile\AppData\Local)", R"(PATH=C:\Windows\System32)",
                             R"(SystemRoot=C:\Windows)", R"(TEMP=\\?\C:\Ext\private)", R"(TMP=\\?\C:\Ext\private)",
                             R"(USERPROFILE=\\?\C:\Ext\private\profile)", R"(windir=C:\Windows)"}));
  ASSERT_EQ(diagnostics["limits"].size(), 2u);
  const std::string cpu = diagnostics["limits"][0].get<std::string>();
  const std::string memory = diagnostics["limits"][1].get<std::string>();
  EXPECT_TRUE(cpu.starts_with("Max cpu time")) << cpu;
  EXPECT_NE(cpu.find(" 900 "), std::string::npos) << cpu;
  EXPECT_TRUE(memory.starts_with("Max address space")) << memory;
  EXPECT_NE(memory.find(" 17179869184 "), std::string::npos) << memory;

  // Closing the job ends the worker, whose input is still open.
  (void)rig.children->close(*job);
  EXPECT_EQ(rig.children->wait(*retained, 10s).value_or(platform::ChildWait::timed_out), platform::ChildWait::signaled);
  (void)rig.children->close(*retained);
  (void)rig.children->close(info->thread);
  (void)rig.children->close(info->process);
}

}  // namespace
}  // namespace zor::driver::platform_windows::perception::containment
