#pragma once

// The Windows side of the driver's health report: the platform's name, its
// check names and one check run by name. The version and session checks come
// from the driver core; the operating-system check runs the command
// interpreter; two checks are live probes (UI Automation reachability on a
// time-limited worker thread, and a hardware Direct3D 11 device). All of it
// goes through the platform seam.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/core/daemon/health.h"
#include "driver/platform-windows/uia/worker.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::health {

using core::daemon::HealthCheck;
using core::daemon::HealthReportProvider;

// How long the version command may run before it is ended (its version
// then reads "unknown"), and how much of its output is kept.
inline constexpr std::chrono::seconds windows_version_command_wait{10};
inline constexpr std::size_t windows_version_output_limit = 64 * 1024;

inline constexpr std::chrono::seconds uia_health_probe_wait{4};

// The texts of the two probes.
inline constexpr std::string_view kAxPassMessage = "UIAutomation is reachable; UI tree walking will succeed.";
inline constexpr std::string_view kAxFailMessage = "UIAutomation is not reachable; AX-driven tools will fail.";
inline constexpr std::string_view kAxFailHint =
    "If running under Session 0 (Windows service or SSH-launched), re-run from an interactive logon (RDP, console, or "
    "a scheduled task in the user's session). Session 0 has no attached desktop, so the UIA COM server cannot be "
    "activated.";
inline constexpr std::string_view kCapturePassMessage = "D3D11 device reachable; Windows Graphics Capture will succeed.";
inline constexpr std::string_view kCaptureFailMessage = "D3D11 device probe failed.";
inline constexpr std::string_view kCaptureFailHint =
    "Confirm a hardware-accelerated graphics adapter is present and current drivers are installed. In Session 0 / "
    "headless contexts, D3D hardware may be unavailable \u2014 set `include_screenshot:false` on `get_window_state` "
    "to skip screen capture entirely.";

// A failing probe: the fail message and hint, and data holding only the
// error text.
HealthCheck failed_check(std::string_view name, std::string_view message, std::string_view hint,
                         std::string error_detail);
// "not applicable on Windows", skipped, nothing else.
HealthCheck not_applicable_check(std::string_view name);

// "platform_supported": always passes, with the version text: what the
// system folder's cmd.exe, started by its full path (never found through
// the search path) with "/c" "ver", printed; "unknown" when the system
// folder is unknown, the command could not start, ran past
// `windows_version_command_wait` (it is ended), exited non-zero or printed
// only white space.
HealthCheck windows_version_check(platform::Platform& platform);
// The UI Automation probe's outcome: nothing, or the error text.
std::optional<std::string> probe_uia_reachability(const uia::UiaWorkerEnv& env,
                                                  const std::shared_ptr<single_flight::SingleFlight>& gate,
                                                  std::chrono::nanoseconds wait = uia_health_probe_wait);
// The COM error text of the probes: "message (HRESULT(0x…))" or
// "HRESULT(0x…)" alone when the system has no message.
std::string health_com_error_text(const platform::Errors& errors, platform::HResult code);

// The Windows provider, over the seam in `env` and the process's
// `uia_worker_gate` (or `gate` for tests).
std::shared_ptr<HealthReportProvider> windows_health_report_provider(
    uia::UiaWorkerEnv env, std::shared_ptr<single_flight::SingleFlight> gate = nullptr);

}  // namespace zor::driver::platform_windows::health
