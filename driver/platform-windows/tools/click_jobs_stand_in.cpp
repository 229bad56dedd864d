#include "driver/platform-windows/tools/click_jobs_stand_in.h"

#include "driver/platform-windows/capture/records.h"
#include "driver/platform-windows/window_style/noactivate_style.h"
#include "platform/accessibility.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::tools {

bool winui3_window_class_job(platform::Platform& platform, platform::WindowId window) {
  auto name = platform.windows().class_name(window, 256);
  if (!name) return false;
  return platform::utf16_to_utf8(platform::cut_at_nul(*name)) == kWinUi3WindowClass;
}

RepeatedInvokeOutcome winui3_repeated_invoke_job(platform::Platform& platform, const platform::ElementRef& element,
                                                 bool is_msaa, platform::WindowId window, std::uint64_t count) {
  if (!element || is_msaa) return {};
  const window_style::NoActivateStyle style = window_style::apply_noactivate_style(platform, window);
  const auto undo_style = [&] {
    window_style::clear_noactivate_style(platform, style.root, style.applied);
  };
  auto pattern = element->current_pattern(platform::uia_pattern::invoke);
  if (!pattern || !*pattern) {
    undo_style();
    return {};
  }
  auto invoke = (*pattern)->query_invoke();
  if (!invoke || !*invoke) {
    undo_style();
    return {};
  }
  const std::uint64_t times = count >= 3 ? count : 2;
  RepeatedInvokeOutcome outcome{.attempted = true};
  for (std::uint64_t i = 0; i < times; ++i) {
    if (auto done = (*invoke)->invoke(); !done) {
      outcome.error = "UIA Invoke #" + std::to_string(i) + ": " +
                      capture::system_error_text(platform.errors(), done.error());
      break;
    }
    if (i + 1 < times) platform.threads().sleep(40);
  }
  undo_style();
  return outcome;
}

std::optional<bool> element_is_offscreen(const platform::ElementRef& element) {
  if (!element) return std::nullopt;
  auto value = element->current_property(platform::uia_property::is_offscreen);
  if (!value) return std::nullopt;
  return value->as_bool();
}

std::optional<platform::Point> scroll_element_into_view(platform::Platform&, platform::WindowId,
                                                        const platform::ElementRef&) {
  return std::nullopt;
}

}  // namespace zor::driver::platform_windows::tools
