#include "driver/platform-windows/health/health_report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/clock.h"
#include "platform/sim/desktop.h"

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
  std::shared_ptr<workers::SingleFlight> gate = std::make_shared<workers::SingleFlight>(clock, 0s);
  std::optional<HealthCommandOutput> version_output = HealthCommandOutput{0, "\r\nMicrosoft Windows [Version 10.0.22631.4169]\r\n"};
  platform::HResult d3d_result{0};
  std::shared_ptr<HealthReportProvider> provider = windows_health_report_provider(
      workers::UiaWorkerEnv{desktop, clock, {}, {}},
      WindowsHealthHost{[this] { return version_output; }, [this] { return d3d_result; }}, gate);

  ~HealthReportFixture() override {
    desktop.faults().release_all();
    EXPECT_TRUE(workers::await_uia_workers_idle(60s));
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
  EXPECT_EQ(kAxFailHint.size(), 231u);
  EXPECT_EQ(kCaptureFailHint.size(), 249u);
  EXPECT_NE(kCaptureFailHint.find("unavailable \xE2\x80\x94 set"), std::string_view::npos);
}

TEST_F(HealthReportFixture, VersionCheckAlwaysPasses) {
  struct Case {
    const char* what;
    std::optional<HealthCommandOutput> output;
    std::string version;
  };
  const Case cases[] = {
      {"normal", HealthCommandOutput{0, "\r\nMicrosoft Windows [Version 10.0.22631.4169]\r\n"},
       "Microsoft Windows [Version 10.0.22631.4169]"},
      {"cannot start", std::nullopt, "unknown"},
      {"non-zero exit", HealthCommandOutput{1, "Microsoft Windows [Version 10.0]"}, "unknown"},
      {"only white space", HealthCommandOutput{0, " \r\n\t\xE3\x80\x80"}, "unknown"},
      {"invalid UTF-8", HealthCommandOutput{0, "Win\xFF"}, "Win\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    version_output = c.output;
    HealthCheckData data;
    data.os_version = c.version;
    data.architecture = "x86_64";
    EXPECT_EQ(provider->run_check("platform_supported"),
              (HealthCheck{"platform_supported", HealthStatus::pass, "Windows " + c.version + " (x86_64)", {}, data}));
  }
}

TEST_F(HealthReportFixture, UiaProbePassesWithNothingElse) {
  EXPECT_EQ(provider->run_check("ax_capability"),
            (HealthCheck{"ax_capability", HealthStatus::pass,
                         "UIAutomation is reachable; UI tree walking will succeed.", {}, {}}));
  EXPECT_EQ(gate->state(), workers::SingleFlightState{workers::SingleFlightIdle{}});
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
  ASSERT_TRUE(workers::await_uia_workers_idle(60s));
  EXPECT_EQ(provider->run_check("ax_capability").status, HealthStatus::pass);

  // A worker that cannot enter its DPI context, or a thread that cannot be
  // created.
  const auto unavailable = health_test_detail("UI Automation health worker is unavailable");
  auto no_dpi = windows_health_report_provider(
      workers::UiaWorkerEnv{desktop, clock, [] { return std::expected<void, std::string>(std::unexpected("no")); }, {}},
      WindowsHealthHost{}, gate);
  EXPECT_EQ(no_dpi->run_check("ax_capability").data, unavailable);
  auto no_thread = windows_health_report_provider(
      workers::UiaWorkerEnv{desktop, clock, {}, [](const std::string&, std::function<void()>) { return false; }},
      WindowsHealthHost{}, gate);
  EXPECT_EQ(no_thread->run_check("ax_capability").data, unavailable);
  auto throwing = windows_health_report_provider(
      workers::UiaWorkerEnv{desktop, clock, {},
                            [](const std::string&, std::function<void()>) -> bool { throw std::runtime_error("x"); }},
      WindowsHealthHost{}, gate);
  EXPECT_EQ(throwing->run_check("ax_capability").data, health_test_detail("UIA probe task panicked"));
  EXPECT_EQ(gate->state(), workers::SingleFlightState{workers::SingleFlightIdle{}});
}

TEST_F(HealthReportFixture, Direct3DProbe) {
  EXPECT_EQ(provider->run_check("screen_capture_capability"),
            (HealthCheck{"screen_capture_capability", HealthStatus::pass,
                         "D3D11 device reachable; Windows Graphics Capture will succeed.", {}, {}}));
  d3d_result = platform::HResult{health_test_hr(0x887A0004)};
  const auto failed = provider->run_check("screen_capture_capability");
  EXPECT_EQ(failed.status, HealthStatus::fail);
  EXPECT_EQ(failed.message, "D3D11 device probe failed.");
  EXPECT_EQ(failed.hint, std::string(kCaptureFailHint));
  ASSERT_TRUE(failed.data && failed.data->error_detail);
  EXPECT_TRUE(failed.data->error_detail->starts_with("D3D11CreateDevice: "));
  EXPECT_TRUE(failed.data->error_detail->ends_with("HRESULT(0x887A0004)"));
}

}  // namespace
}  // namespace zor::driver::platform_windows::health
