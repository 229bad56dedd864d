#pragma once

// The desktop work the click's checks hand off: window and desktop capture,
// the element's off-screen report and scroll into view, the WinUI 3 window
// test and repeated invoke. One object per call, shared with the blocking
// steps that use it (a step may outlive the call that started it). Tests
// override single operations.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "driver/platform-windows/capture/records.h"
#include "driver/platform-windows/uia/winui3_invoke_jobs.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::tools::click {

class ClickFacilities {
 public:
  explicit ClickFacilities(platform::Platform& platform) : platform_(platform) {}
  virtual ~ClickFacilities() = default;
  ClickFacilities(const ClickFacilities&) = delete;
  ClickFacilities& operator=(const ClickFacilities&) = delete;

  platform::Platform& platform() const { return platform_; }

  // `capture_window_image`.
  virtual capture::CaptureResult<capture::CapturedWindowImage> capture_window(platform::WindowId window);
  // `capture_desktop_image`.
  virtual std::expected<std::vector<std::uint8_t>, std::string> capture_desktop();
  // `uia::element_is_offscreen`.
  virtual std::optional<bool> element_is_offscreen(const platform::ElementRef& element);
  // `uia::element_visible_point`: the point after scrolling into view.
  virtual std::optional<platform::Point> element_visible_point(platform::WindowId window,
                                                               const platform::ElementRef& element);
  virtual bool winui3_window_check(platform::WindowId window);
  virtual uia::RepeatedInvokeOutcome winui3_repeated_invoke(const platform::ElementRef& element, bool is_msaa,
                                                       platform::WindowId window, std::uint64_t count);

 private:
  platform::Platform& platform_;
};

}  // namespace zor::driver::platform_windows::tools::click
