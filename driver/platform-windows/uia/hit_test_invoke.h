#pragma once

// The click tool's background pixel click through the accessibility
// channel: the smallest actionable element of the target window whose
// rectangle holds the click point is invoked (or expanded when it can be),
// with no cursor move and no focus change. Runs as a blocking UI Automation
// job on a one-shot worker thread under `uia_worker_gate`; when it misses,
// the tool falls back to posted mouse messages.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "lib/single_flight/single_flight.h"
#include "driver/platform-windows/uia/worker.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::uia {

// The job's inputs: the target window and the click point in screen
// coordinates (physical pixels).
struct HitTestInvokeJob {
  platform::WindowId hwnd;
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// One byte. From the worker: 0 the element was invoked or expanded, 1 no
// actionable element holds the point, 3 the caller stopped waiting before
// the element was acted on (nothing was done), 4 a UI Automation step
// failed. From the caller's side: 2 the gate was taken, 3 the wait ran out,
// 4 the worker could not start or ended without replying.
using HitTestInvokeCode = std::uint8_t;
namespace hit_test_code {
inline constexpr HitTestInvokeCode delivered = 0;
inline constexpr HitTestInvokeCode missed = 1;
inline constexpr HitTestInvokeCode busy = 2;
inline constexpr HitTestInvokeCode abandoned = 3;  // also the caller's timeout
inline constexpr HitTestInvokeCode failed = 4;
}  // namespace hit_test_code

enum class PatternAvailability { available, not_available, failure };

// What a GetCurrentPattern answer says: an object is available; a null
// object, UIA_E_NOTSUPPORTED and E_NOINTERFACE are not; any other failure is
// a failure. The answer's object is the caller's to drop.
PatternAvailability probe_pattern_available(const platform::HrResult<platform::PatternRef>& answer);

// Whether the element's current control type is one a click acts on
// (Button, CheckBox, Hyperlink, ListItem, MenuItem, RadioButton, TabItem,
// TreeItem, SplitButton); nothing when the read fails.
std::optional<bool> is_actionable_control_type(const platform::ElementRef& element);

enum class HitTestAction { expand, invoke };

// Acts on the chosen element inside `suppress_root_activation`: 0 done, 3
// abandoned before the call, 4 a failed step.
HitTestInvokeCode invoke_hit_test_candidate(platform::Platform& platform, platform::WindowId target,
                                            const platform::ElementRef& element, HitTestAction action,
                                            const std::atomic<bool>& abandoned);

// The job's body, on the worker thread.
HitTestInvokeCode uia_hit_test_invoke_thread_main(UiaJobContext& context, HitTestInvokeJob& job);

// A screen coordinate as the job takes it: truncated toward zero, saturated
// at the 32-bit range, 0 for a value that is not a number.
std::int32_t hit_test_coordinate(double value);

inline constexpr std::chrono::seconds hit_test_invoke_wait{4};

// The click tool's step: runs the job on `gate` (the process's
// `uia_worker_gate` unless a test gives its own), waiting 4 s. The worker's
// code for a reply; 2 when the gate is taken, 3 when the wait ran out, 4
// when the worker could not start or ended without a reply.
HitTestInvokeCode run_hit_test_invoke_job(
    const UiaWorkerEnv& env, platform::WindowId hwnd, double x, double y,
    const std::shared_ptr<single_flight::SingleFlight>& gate = single_flight::uia_worker_gate());

}  // namespace zor::driver::platform_windows::uia
