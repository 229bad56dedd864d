#pragma once

// A host browser as the simulated desktop shows it: its process under its
// real pid with a Windows-style image path, and one visible top-level
// browser window. The isolated launch registers the browsers it starts
// this way, and tests register the browsers they start themselves.

#include <cstdint>
#include <expected>
#include <string>

#include "common/json.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::browser {

inline constexpr const char* kSimulatedBrowserImage = "C:\\Program Files\\Chromium\\Application\\chrome.exe";

struct SimulatedWindowBounds {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Registers process `pid` and its window "about:blank - Chromium" (class
// "Chrome_WidgetWin_1"); the window's id, or the desktop's refusal (a pid
// the desktop already holds is refused). When the window cannot be made,
// the process is taken off again.
inline std::expected<platform::WindowId, std::string> register_simulated_browser(platform::sim::SimDesktop& desktop,
                                                                                 std::int64_t pid,
                                                                                 SimulatedWindowBounds bounds) {
  auto started = desktop.start_process(Json{{"pid", pid}, {"image", kSimulatedBrowserImage}});
  if (!started) {
    return std::unexpected(started.error());
  }
  auto window = desktop.create_window(Json{{"class", "Chrome_WidgetWin_1"},
                                           {"title", "about:blank - Chromium"},
                                           {"pid", pid},
                                           {"visible", true},
                                           {"rect", Json::array({bounds.left, bounds.top, bounds.left + bounds.width,
                                                                 bounds.top + bounds.height})}});
  if (!window) {
    desktop.end_process(static_cast<platform::ProcessId>(pid));
  }
  return window;
}

}  // namespace zor::driver::platform_windows::browser
