#pragma once

// A host browser as the simulated desktop shows it: its process under its
// real pid with a Windows-style image path, and one visible top-level
// browser window with the bounds the test gives (the isolated launch's own
// registration, driver/platform-windows/browser/sim_browser_window.h).

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <string>

#include "driver/platform-windows/browser/sim_browser_window.h"
#include "platform/sim/desktop.h"

namespace zor::infra::page::testing {

struct BrowserWindowBounds {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Registers process `pid` and its window "about:blank - Chromium"; the
// window's id, or the desktop's refusal.
inline std::expected<platform::WindowId, std::string> register_browser_window(platform::sim::SimDesktop& desktop,
                                                                              pid_t pid,
                                                                              BrowserWindowBounds bounds) {
  return driver::platform_windows::browser::register_simulated_browser(
      desktop, static_cast<std::int64_t>(pid), {bounds.left, bounds.top, bounds.width, bounds.height});
}

}  // namespace zor::infra::page::testing
