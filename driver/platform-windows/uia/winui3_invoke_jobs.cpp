#include "driver/platform-windows/uia/winui3_invoke_jobs.h"

#include <utility>

#include "driver/platform-windows/input/background_input.h"
#include "driver/platform-windows/uia/accelerator_invoke.h"
#include "driver/platform-windows/uia/com.h"
#include "driver/platform-windows/window_style/noactivate_style.h"
#include "platform/accessibility.h"

namespace zor::driver::platform_windows::uia {

bool winui3_window_class_job(platform::Platform& platform, platform::WindowId window) {
  return input::window_class_name(platform, window) == kWinUi3WindowClass;
}

RepeatedInvokeOutcome winui3_repeated_invoke_job(platform::Platform& platform, Winui3RepeatedInvokeRequest request) {
  // Held here, so it is let go of on this thread on every way out.
  const platform::ElementRef element = std::exchange(request.element, platform::ElementRef{});
  if (!element || request.is_msaa) return {};
  const platform::WindowId window = request.window;
  auto style = window_style::NoActivateBracket::open(platform, window);

  const auto pattern = element->current_pattern(platform::uia_pattern::invoke);
  if (!pattern || !*pattern) return {};
  const auto invoke = (*pattern)->query_invoke();
  if (!invoke || !*invoke) return {};

  const std::uint64_t times = request.count >= 3 ? request.count : 2;
  RepeatedInvokeOutcome outcome{.attempted = true};
  for (std::uint64_t i = 0; i < times; ++i) {
    platform::HrResult<void> done;
    {
      std::optional<RootActivationGuard> guard;
      if (window) guard.emplace(platform, window);
      done = (*invoke)->invoke();
    }
    if (!done) {
      outcome.error = "UIA Invoke #" + std::to_string(i) + ": " + com_error_text(platform.errors(), done.error());
      break;
    }
    if (i + 1 < times) platform.threads().sleep(kWinUi3InvokeGapMs);
  }
  style.close();
  return outcome;
}

}  // namespace zor::driver::platform_windows::uia
