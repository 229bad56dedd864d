#include "driver/platform-windows/health/health_report.h"

#include <array>
#include <exception>
#include <utility>

#include "common/unicode.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::health {
namespace {

using core::daemon::HealthCheckData;
using core::daemon::HealthStatus;

constexpr std::string_view kNotApplicableMessage = "not applicable on Windows";
constexpr std::string_view kUnknownCheckMessage = "Unknown check name (not implemented on this platform).";
constexpr std::string_view kHealthArchitecture = "x86_64";

// The command's output as text: invalid UTF-8 replaced, white space trimmed.
std::string windows_version_text(const std::optional<HealthCommandOutput>& output) {
  if (!output || output->exit_code != 0) return "unknown";
  const std::u16string wide = platform::utf8_to_utf16(output->standard_output);
  std::size_t begin = 0;
  std::size_t end = wide.size();
  while (begin < end && is_unicode_white_space(wide[begin])) ++begin;
  while (end > begin && is_unicode_white_space(wide[end - 1])) --end;
  if (begin == end) return "unknown";
  return platform::utf16_to_utf8(std::u16string_view(wide).substr(begin, end - begin));
}

// A failed call's COM error text; a call that succeeded without handing out
// its object names no system error.
template <class T>
std::string health_call_error_text(const platform::Errors& errors, const platform::HrResult<T>& result) {
  if (result) return "succeeded without an object";
  return health_com_error_text(errors, result.error());
}

// The probe's body on the worker thread: reach the desktop's direct
// children once. It changes nothing in any application. Every object goes
// before the worker leaves COM.
std::optional<std::string> uia_health_probe_thread_main(workers::UiaJobContext& context) {
  const platform::Errors& errors = context.platform.errors();
  const platform::AutomationRef automation = workers::create_uia_automation(context.platform);
  if (!automation) return std::string("CoCreateInstance(CUIAutomation) failed");
  auto root = automation->root_element();
  if (!root || !*root) {
    return "GetRootElement: " + health_call_error_text(errors, root);
  }
  auto condition = automation->create_true_condition();
  if (!condition || !*condition) {
    return "CreateTrueCondition: " + health_call_error_text(errors, condition);
  }
  auto children = (*root)->find_all(platform::tree_scope::children, *condition);
  if (!children || !*children) {
    return "FindAll(TreeScope_Children): " +
           health_call_error_text(errors, children);
  }
  return std::nullopt;
}

class WindowsHealthReportProvider final : public HealthReportProvider {
 public:
  WindowsHealthReportProvider(workers::UiaWorkerEnv env, WindowsHealthHost host,
                              std::shared_ptr<workers::SingleFlight> gate)
      : env_(std::move(env)), host_(std::move(host)), gate_(std::move(gate)) {}

  std::string_view platform_name() const override { return "win32"; }

  const std::vector<std::string>& check_names() const override {
    static const auto* names = new std::vector<std::string>{
        "binary_version",    "platform_supported",   "session_active", "bundle_identity",
        "tcc_accessibility", "tcc_screen_recording", "ax_capability",  "screen_capture_capability"};
    return *names;
  }

  HealthCheck run_check(std::string_view name) override {
    if (name == "binary_version") return core::daemon::binary_version_check();
    if (name == "session_active") return core::daemon::session_active_check();
    if (name == "bundle_identity" || name == "tcc_accessibility" || name == "tcc_screen_recording") {
      return not_applicable_check(name);
    }
    if (name == "platform_supported") return windows_version_check(host_);
    if (name == "ax_capability") return ax_capability();
    if (name == "screen_capture_capability") return screen_capture_capability();
    return HealthCheck{std::string(name), HealthStatus::skip, std::string(kUnknownCheckMessage), {}, {}};
  }

 private:
  HealthCheck ax_capability() {
    std::optional<std::string> error;
    try {
      error = probe_uia_reachability(env_, gate_ ? gate_ : workers::uia_worker_gate());
    } catch (...) {
      error = "UIA probe task panicked";
    }
    if (!error) return HealthCheck{"ax_capability", HealthStatus::pass, std::string(kAxPassMessage), {}, {}};
    return failed_check("ax_capability", kAxFailMessage, kAxFailHint, std::move(*error));
  }

  HealthCheck screen_capture_capability() {
    std::optional<std::string> error;
    try {
      const platform::HResult result = host_.create_d3d11_device();
      if (result.failed()) error = "D3D11CreateDevice: " + health_com_error_text(env_.platform.errors(), result);
    } catch (...) {
      error = "D3D11 probe task panicked";
    }
    if (!error) {
      return HealthCheck{"screen_capture_capability", HealthStatus::pass, std::string(kCapturePassMessage), {}, {}};
    }
    return failed_check("screen_capture_capability", kCaptureFailMessage, kCaptureFailHint, std::move(*error));
  }

  workers::UiaWorkerEnv env_;
  WindowsHealthHost host_;
  std::shared_ptr<workers::SingleFlight> gate_;
};

}  // namespace

std::string health_com_error_text(const platform::Errors& errors, platform::HResult code) {
  std::string text = "HRESULT(" + platform::hex_code(code.bits()) + ")";
  auto message = platform::system_message_text(errors, code.bits());
  if (!message || message->empty()) return text;
  return *message + " (" + text + ")";
}

HealthCheck failed_check(std::string_view name, std::string_view message, std::string_view hint,
                         std::string error_detail) {
  HealthCheckData data;
  data.error_detail = std::move(error_detail);
  return HealthCheck{std::string(name), HealthStatus::fail, std::string(message), std::string(hint), std::move(data)};
}

HealthCheck not_applicable_check(std::string_view name) {
  return HealthCheck{std::string(name), HealthStatus::skip, std::string(kNotApplicableMessage), {}, {}};
}

HealthCheck windows_version_check(const WindowsHealthHost& host) {
  std::optional<HealthCommandOutput> output;
  try {
    if (host.run_version_command) output = host.run_version_command();
  } catch (...) {
    output.reset();
  }
  const std::string version = windows_version_text(output);
  HealthCheck check{"platform_supported", HealthStatus::pass,
                    "Windows " + version + " (" + std::string(kHealthArchitecture) + ")", {}, {}};
  HealthCheckData data;
  data.os_version = version;
  data.architecture = std::string(kHealthArchitecture);
  return core::daemon::attach_health_check_details(std::move(check), std::move(data));
}

std::optional<std::string> probe_uia_reachability(const workers::UiaWorkerEnv& env,
                                                  const std::shared_ptr<workers::SingleFlight>& gate,
                                                  std::chrono::nanoseconds wait) {
  struct NoHealthInputs {};
  auto outcome = workers::run_uia_job<std::optional<std::string>>(
      env, gate, "health probe", wait, NoHealthInputs{},
      [](workers::UiaJobContext& context, NoHealthInputs&) { return uia_health_probe_thread_main(context); });
  switch (outcome.status) {
    case workers::UiaJobStatus::reply:
      return std::move(*outcome.reply);
    case workers::UiaJobStatus::busy:
      return std::string(
          "UI Automation is busy with an earlier timed-out provider call; window tools are temporarily using "
          "Win32-only enumeration.");
    case workers::UiaJobStatus::timed_out:
      return "UI Automation desktop enumeration exceeded " +
             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) +
             "ms; a UIA provider may be hung. Window tools will fall back to Win32-only enumeration until it "
             "recovers.";
    case workers::UiaJobStatus::spawn_failed:
    case workers::UiaJobStatus::ended:
      break;
  }
  return std::string("UI Automation health worker is unavailable");
}

std::shared_ptr<HealthReportProvider> windows_health_report_provider(workers::UiaWorkerEnv env,
                                                                     WindowsHealthHost host,
                                                                     std::shared_ptr<workers::SingleFlight> gate) {
  return std::make_shared<WindowsHealthReportProvider>(std::move(env), std::move(host), std::move(gate));
}

}  // namespace zor::driver::platform_windows::health
