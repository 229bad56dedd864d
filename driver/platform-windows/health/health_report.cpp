#include "driver/platform-windows/health/health_report.h"

#include <array>
#include <exception>
#include <utility>

#include "common/utf8.h"
#include "driver/platform-windows/win32/system_directory.h"
#include "platform/path.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::health {
namespace {

using core::daemon::HealthCheckData;
using core::daemon::HealthStatus;

constexpr std::string_view kNotApplicableMessage = "not applicable on Windows";
constexpr std::string_view kUnknownCheckMessage = "Unknown check name (not implemented on this platform).";
constexpr std::string_view kHealthArchitecture = "x86_64";

// Runs "cmd /c ver" from the system folder by its full path, so a planted
// cmd.exe in the search path or the current folder never runs; a command
// that runs past the bound is ended. Nothing when it did not exit with 0.
std::optional<std::string> windows_version_output(platform::Platform& platform) {
  const auto path = win32::system_program_path(platform.system(), u"cmd.exe");
  if (!path) return std::nullopt;
  const std::u16string arguments[] = {u"/c", u"ver"};
  auto run = platform.processes().run_program(*path, arguments, windows_version_command_wait,
                                              windows_version_output_limit);
  if (!run || run->timed_out || run->exit_code != 0) return std::nullopt;
  return std::move(run->standard_output);
}

// The command's output as text: invalid UTF-8 replaced, white space trimmed.
std::string windows_version_text(const std::optional<std::string>& output) {
  if (!output) return "unknown";
  const std::u16string wide = platform::utf8_to_utf16(*output);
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
std::optional<std::string> uia_health_probe_thread_main(uia::UiaJobContext& context) {
  const platform::Errors& errors = context.platform.errors();
  const platform::AutomationRef automation = uia::create_uia_automation(context.platform);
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
  WindowsHealthReportProvider(uia::UiaWorkerEnv env, std::shared_ptr<single_flight::SingleFlight> gate)
      : env_(std::move(env)), gate_(std::move(gate)) {}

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
    if (name == "platform_supported") return windows_version_check(env_.platform);
    if (name == "ax_capability") return ax_capability();
    if (name == "screen_capture_capability") return screen_capture_capability();
    return HealthCheck{std::string(name), HealthStatus::skip, std::string(kUnknownCheckMessage), {}, {}};
  }

 private:
  HealthCheck ax_capability() {
    std::optional<std::string> error;
    try {
      error = probe_uia_reachability(env_, gate_ ? gate_ : single_flight::uia_worker_gate());
    } catch (...) {
      error = "UIA probe task panicked";
    }
    if (!error) return HealthCheck{"ax_capability", HealthStatus::pass, std::string(kAxPassMessage), {}, {}};
    return failed_check("ax_capability", kAxFailMessage, kAxFailHint, std::move(*error));
  }

  HealthCheck screen_capture_capability() {
    std::optional<std::string> error;
    try {
      const platform::HResult result = env_.platform.graphics().create_d3d11_hardware_device();
      if (result.failed()) error = "D3D11CreateDevice: " + health_com_error_text(env_.platform.errors(), result);
    } catch (...) {
      error = "D3D11 probe task panicked";
    }
    if (!error) {
      return HealthCheck{"screen_capture_capability", HealthStatus::pass, std::string(kCapturePassMessage), {}, {}};
    }
    return failed_check("screen_capture_capability", kCaptureFailMessage, kCaptureFailHint, std::move(*error));
  }

  uia::UiaWorkerEnv env_;
  std::shared_ptr<single_flight::SingleFlight> gate_;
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

HealthCheck windows_version_check(platform::Platform& platform) {
  std::optional<std::string> output;
  try {
    output = windows_version_output(platform);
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

std::optional<std::string> probe_uia_reachability(const uia::UiaWorkerEnv& env,
                                                  const std::shared_ptr<single_flight::SingleFlight>& gate,
                                                  std::chrono::nanoseconds wait) {
  struct NoHealthInputs {};
  auto outcome = uia::run_uia_job<std::optional<std::string>>(
      env, gate, "health probe", wait, NoHealthInputs{},
      [](uia::UiaJobContext& context, NoHealthInputs&) { return uia_health_probe_thread_main(context); });
  switch (outcome.status) {
    case uia::UiaJobStatus::reply:
      return std::move(*outcome.reply);
    case uia::UiaJobStatus::busy:
      return std::string(
          "UI Automation is busy with an earlier timed-out provider call; window tools are temporarily using "
          "Win32-only enumeration.");
    case uia::UiaJobStatus::timed_out:
      return "UI Automation desktop enumeration exceeded " +
             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) +
             "ms; a UIA provider may be hung. Window tools will fall back to Win32-only enumeration until it "
             "recovers.";
    case uia::UiaJobStatus::spawn_failed:
    case uia::UiaJobStatus::ended:
      break;
  }
  return std::string("UI Automation health worker is unavailable");
}

std::shared_ptr<HealthReportProvider> windows_health_report_provider(uia::UiaWorkerEnv env,
                                                                     std::shared_ptr<single_flight::SingleFlight> gate) {
  return std::make_shared<WindowsHealthReportProvider>(std::move(env), std::move(gate));
}

}  // namespace zor::driver::platform_windows::health
