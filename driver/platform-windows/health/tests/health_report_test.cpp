#include "driver/platform-windows/health/health_report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/clock.h"
#include "common/json.h"
#include "platform/sim/desktop.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::health {
namespace {

using namespace std::chrono_literals;
using core::daemon::HealthCheckData;
using core::daemon::HealthStatus;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::SimDesktop;

constexpr std::int32_t health_test_hr(std::uint32_t bits) { return static_cast<std::int32_t>(bits); }

HealthCheckData health_test_detail(std::string text) {
  HealthCheckData data;
  data.error_detail = std::move(text);
  return data;
}

struct HealthReportFixture : ::testing::Test {
  ManualClock clock;
  SimDesktop desktop{clock};
  std::shared_ptr<single_flight::SingleFlight> gate = std::make_shared<single_flight::SingleFlight>(clock, 0s);
  std::shared_ptr<HealthReportProvider> provider =
      windows_health_report_provider(uia::UiaWorkerEnv{desktop, clock, {}}, gate);

  ~HealthReportFixture() override {
    desktop.faults().release_all();
    EXPECT_TRUE(uia::await_uia_workers_idle(60s));
  }
};

TEST_F(HealthReportFixture, NamesAndFixedChecks) {
  EXPECT_EQ(provider->platform_name(), "win32");
  const std::vector<std::string> names{"binary_version",    "platform_supported",   "session_active",
                                       "bundle_identity",   "tcc_accessibility",    "tcc_screen_recording",
                                       "ax_capability",     "screen_capture_capability"};
  EXPECT_EQ(provider->check_names(), names);
  EXPECT_EQ(&provider->check_names(), &provider->check_names());
  EXPECT_EQ(provider->run_check("binary_version"), core::daemon::binary_version_check());
  EXPECT_EQ(provider->run_check("session_active"), core::daemon::session_active_check());
  for (const char* name : {"bundle_identity", "tcc_accessibility", "tcc_screen_recording"}) {
    EXPECT_EQ(provider->run_check(name), (HealthCheck{name, HealthStatus::skip, "not applicable on Windows", {}, {}}));
  }
  for (const char* name : {"AX_CAPABILITY", "", "ax_capability "}) {
    EXPECT_EQ(provider->run_check(name),
              (HealthCheck{name, HealthStatus::skip, "Unknown check name (not implemented on this platform).", {}, {}}));
  }
  // This desktop lists no programs: the version command cannot start.
  EXPECT_EQ(provider->run_check("platform_supported").message, "Windows unknown (x86_64)");
  EXPECT_EQ(kAxFailHint.size(), 231u);
  EXPECT_EQ(kCaptureFailHint.size(), 249u);
  EXPECT_NE(kCaptureFailHint.find("unavailable \xE2\x80\x94 set"), std::string_view::npos);
}

// The version check on a desktop of its own: the fixture's programs and
// system folder, and what it ran.
struct HealthVersionCase {
  const char* what;
  Json fixture;
  std::string version;
  bool runs_cmd = true;
};

TEST(HealthVersionCheck, AlwaysPassesWithTheVersionOrUnknown) {
  const Json cmd_path = "C:\\Windows\\System32\\cmd.exe";
  const auto program = [&](Json fields) {
    fields["path"] = cmd_path;
    return Json{{"programs", Json::array({fields})}};
  };
  const HealthVersionCase cases[] = {
      {"normal", program({{"output", "\r\nMicrosoft Windows [Version 10.0.22631.4169]\r\n"}}),
       "Microsoft Windows [Version 10.0.22631.4169]"},
      {"no such program", Json::object(), "unknown"},
      {"cannot start", program({{"error", 5}, {"output", "x"}}), "unknown"},
      {"non-zero exit", program({{"exit_code", 1}, {"output", "Microsoft Windows [Version 10.0]"}}), "unknown"},
      {"only white space", program({{"output", " \r\n\t\xE3\x80\x80"}}), "unknown"},
      {"invalid UTF-8", program({{"output_bytes", {'W', 'i', 'n', 0xFF}}}), "Win\xEF\xBF\xBD"},
      {"runs past the bound", program({{"hangs", true}, {"output", "late"}}), "unknown"},
      {"finishes within the bound", program({{"runs_ms", 10000}, {"output", "v"}}), "v"},
      {"system folder unknown",
       Json{{"faults", Json::array({Json{{"call", "system_directory"}, {"fail", 5}}})}}, "unknown", false},
  };
  for (const HealthVersionCase& c : cases) {
    SCOPED_TRACE(c.what);
    ManualClock clock;
    auto desktop = SimDesktop::from_json(c.fixture, clock);
    ASSERT_TRUE(desktop) << desktop.error();
    const auto started = clock.now();
    HealthCheckData data;
    data.os_version = c.version;
    data.architecture = "x86_64";
    EXPECT_EQ(windows_version_check(**desktop),
              (HealthCheck{"platform_supported", HealthStatus::pass, "Windows " + c.version + " (x86_64)", {}, data}));
    // A program that does not end is waited for exactly the bound.
    EXPECT_LE(clock.now() - started, windows_version_command_wait);
    const std::vector<platform::sim::ProgramRunRecord> ran{{u"C:\\Windows\\System32\\cmd.exe", {u"/c", u"ver"}}};
    EXPECT_EQ((*desktop)->program_runs(), c.runs_cmd ? ran : std::vector<platform::sim::ProgramRunRecord>{});
  }
}

// cmd.exe is started from the system folder the desktop reports, by its full
// path, also when the folder does not fit the first buffer; a planted cmd.exe
// elsewhere never runs.
TEST(HealthVersionCheck, RunsTheSystemFoldersCmdByFullPath) {
  const std::string long_folder = "D:\\" + std::string(300, 'w') + "\\Sys";
  for (const std::string& folder : {std::string("D:\\Win\\Sys32\\"), long_folder}) {
    ManualClock clock;
    const std::string cmd = folder.ends_with('\\') ? folder + "cmd.exe" : folder + "\\cmd.exe";
    const Json fixture{
        {"desktop", {{"system_directory", folder}}},
        {"programs", Json::array({Json{{"path", cmd}, {"output", "right"}},
                                  Json{{"path", "C:\\Windows\\System32\\cmd.exe"}, {"output", "planted"}},
                                  Json{{"path", "C:\\Users\\Ana\\cmd.exe"}, {"output", "planted"}}})}};
    auto desktop = SimDesktop::from_json(fixture, clock);
    ASSERT_TRUE(desktop) << desktop.error();
    EXPECT_EQ(windows_version_check(**desktop).message, "Windows right (x86_64)");
    const auto runs = (*desktop)->program_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(platform::utf16_to_utf8(runs[0].path), cmd);
  }
}

TEST_F(HealthReportFixture, UiaProbePassesWithNothingElse) {
  EXPECT_EQ(provider->run_check("ax_capability"),
            (HealthCheck{"ax_capability", HealthStatus::pass,
                         "UIAutomation is reachable; UI tree walking will succeed.", {}, {}}));
  EXPECT_EQ(gate->state(), single_flight::SingleFlightState{single_flight::SingleFlightIdle{}});
}

TEST_F(HealthReportFixture, UiaProbeFailuresNameTheFailingCall) {
  struct Case {
    Call call;
    FaultAction action;
    std::string detail;
  };
  const Case cases[] = {
      {Call::create_automation, FaultAction::fail_hresult(health_test_hr(0x80004005)),
       "CoCreateInstance(CUIAutomation) failed"},
      {Call::get_root_element, FaultAction::fail_hresult(health_test_hr(0x80004005)),
       "GetRootElement: Unspecified error (HRESULT(0x80004005))"},
      {Call::create_true_condition, FaultAction::fail_hresult(health_test_hr(0x80040999)),
       "CreateTrueCondition: HRESULT(0x80040999)"},
      {Call::find_all, FaultAction::fail_hresult(health_test_hr(0x80004005)),
       "FindAll(TreeScope_Children): Unspecified error (HRESULT(0x80004005))"},
      {Call::find_all, FaultAction::null_result(), "FindAll(TreeScope_Children): succeeded without an object"},
  };
  for (const Case& c : cases) {
    desktop.faults().clear();
    desktop.faults().add(FaultRule{c.call, std::nullopt, std::nullopt, c.action});
    SCOPED_TRACE(c.detail);
    EXPECT_EQ(provider->run_check("ax_capability"),
              (HealthCheck{"ax_capability", HealthStatus::fail,
                           "UIAutomation is not reachable; AX-driven tools will fail.", std::string(kAxFailHint),
                           health_test_detail(c.detail)}));
  }
}

TEST_F(HealthReportFixture, UiaProbeBusyTimeoutAndUnavailable) {
  const auto rule = desktop.faults().add(FaultRule{Call::find_all, std::nullopt, std::nullopt, FaultAction::block()});
  auto hung = std::async(std::launch::async, [&] { return provider->run_check("ax_capability"); });
  ASSERT_TRUE(desktop.faults().wait_until_blocked(rule, 1, 60s));
  const auto busy = provider->run_check("ax_capability");
  ASSERT_TRUE(busy.data);
  EXPECT_EQ(busy.data->error_detail,
            "UI Automation is busy with an earlier timed-out provider call; window tools are temporarily using "
            "Win32-only enumeration.");
  clock.await_waiters(1);
  clock.advance(4s);
  const auto timed_out = hung.get();
  EXPECT_EQ(timed_out.status, HealthStatus::fail);
  EXPECT_EQ(timed_out.hint, std::string(kAxFailHint));
  EXPECT_EQ(timed_out.data, health_test_detail("UI Automation desktop enumeration exceeded 4000ms; a UIA provider may "
                                               "be hung. Window tools will fall back to Win32-only enumeration until "
                                               "it recovers."));
  desktop.faults().release(rule);
  ASSERT_TRUE(uia::await_uia_workers_idle(60s));
  EXPECT_EQ(provider->run_check("ax_capability").status, HealthStatus::pass);

  // A worker that cannot enter its DPI context, or a thread that cannot be
  // created.
  const auto unavailable = health_test_detail("UI Automation health worker is unavailable");
  const auto dpi_rule = desktop.faults().add(
      FaultRule{Call::set_thread_dpi_awareness_context, std::nullopt, std::nullopt, FaultAction::fail(5)});
  EXPECT_EQ(provider->run_check("ax_capability").data, unavailable);
  EXPECT_EQ(desktop.faults().hits(dpi_rule), 1u);
  desktop.faults().clear();
  auto no_thread = windows_health_report_provider(
      uia::UiaWorkerEnv{desktop, clock, [](const std::string&, std::function<void()>) { return false; }}, gate);
  EXPECT_EQ(no_thread->run_check("ax_capability").data, unavailable);
  auto throwing = windows_health_report_provider(
      uia::UiaWorkerEnv{desktop, clock,
                            [](const std::string&, std::function<void()>) -> bool { throw std::runtime_error("x"); }},
      gate);
  EXPECT_EQ(throwing->run_check("ax_capability").data, health_test_detail("UIA probe task panicked"));
  EXPECT_EQ(gate->state(), single_flight::SingleFlightState{single_flight::SingleFlightIdle{}});
}

TEST_F(HealthReportFixture, Direct3DProbe) {
  EXPECT_EQ(provider->run_check("screen_capture_capability"),
            (HealthCheck{"screen_capture_capability", HealthStatus::pass,
                         "D3D11 device reachable; Windows Graphics Capture will succeed.", {}, {}}));
  desktop.faults().add(FaultRule{Call::create_d3d11_device, std::nullopt, std::nullopt,
                                 FaultAction::fail_hresult(health_test_hr(0x887A0004))});
  const auto failed = provider->run_check("screen_capture_capability");
  EXPECT_EQ(failed.status, HealthStatus::fail);
  EXPECT_EQ(failed.message, "D3D11 device probe failed.");
  EXPECT_EQ(failed.hint, std::string(kCaptureFailHint));
  ASSERT_TRUE(failed.data && failed.data->error_detail);
  EXPECT_TRUE(failed.data->error_detail->starts_with("D3D11CreateDevice: "));
  EXPECT_NE(failed.data->error_detail->find("HRESULT(0x887A0004)"), std::string::npos);

  // The fixture's device answer, with and without a system message.
  for (const auto& [code, detail] : {std::pair{"0x80004005", "D3D11CreateDevice: Unspecified error (HRESULT(0x80004005))"},
                                     std::pair{"0x80040999", "D3D11CreateDevice: HRESULT(0x80040999)"}}) {
    ManualClock own_clock;
    auto headless = SimDesktop::from_json(Json{{"graphics", {{"d3d11_device", code}}}}, own_clock);
    ASSERT_TRUE(headless) << headless.error();
    auto probe = windows_health_report_provider(uia::UiaWorkerEnv{**headless, own_clock, {}}, gate);
    EXPECT_EQ(probe->run_check("screen_capture_capability"),
              (HealthCheck{"screen_capture_capability", HealthStatus::fail, "D3D11 device probe failed.",
                           std::string(kCaptureFailHint), health_test_detail(detail)}));
  }
}

}  // namespace
}  // namespace zor::driver::platform_windows::health
