#pragma once

// A host browser as the simulated desktop shows it: its process under its
// real pid with a Windows-style image path, and one visible top-level
// browser window with the bounds the test gives.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <string>

#include "common/json.h"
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
  auto started = desktop.start_process(
      Json{{"pid", static_cast<std::int64_t>(pid)}, {"image", "C:\\Program Files\\Chromium\\Application\\chrome.exe"}});
  if (!started) {
    return std::unexpected(started.error());
  }
  return desktop.create_window(Json{{"class", "Chrome_WidgetWin_1"},
                                    {"title", "about:blank - Chromium"},
                                    {"pid", static_cast<std::int64_t>(pid)},
                                    {"visible", true},
                                    {"rect", Json::array({bounds.left, bounds.top, bounds.left + bounds.width,
                                                          bounds.top + bounds.height})}});
}

}  // namespace zor::infra::page::testing
