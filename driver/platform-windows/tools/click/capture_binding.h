#pragma once

// Clicks bound to a capture: an agent that read a screenshot names it
// ("capture_id") with a pixel of it. Before such a click goes out the
// target is captured again, the live image must still have the size the
// screenshot was taken at, the window must still belong to the same
// process, and the capture registry maps the pixel into the action space it
// recorded with the screenshot (consuming the binding). Nothing is sent on
// any failure; each failure becomes a refusal with a stable code.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/capture/registry.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::tools::click {

class ClickFacilities;

// What the screenshot showed: a window of a process, or the desktop.
struct CaptureActionTarget {
  bool desktop = false;
  std::uint32_t pid = 0;
  platform::WindowId window;

  static CaptureActionTarget of_window(std::uint32_t pid, platform::WindowId window) { return {false, pid, window}; }
  static CaptureActionTarget of_desktop() { return {true, 0, {}}; }
};

struct CapturePoint {
  double x = 0;
  double y = 0;
};

// Why an admission failed: the identifier did not parse, the registry
// refused (its kinds 0 to 6), or anything else as its text.
class CaptureAdmissionError {
 public:
  static CaptureAdmissionError invalid_id();
  static CaptureAdmissionError registry(core::capture::CaptureResolveError kind);
  static CaptureAdmissionError message(std::string text);

  // The error's display text.
  std::string display() const;
  // "capture_id_invalid", the registry kind's code, else
  // "capture_action_refused".
  std::string_view code() const;
  std::optional<core::capture::CaptureResolveError> registry_kind() const { return kind_; }

 private:
  bool invalid_id_ = false;
  std::optional<core::capture::CaptureResolveError> kind_;
  std::string text_;
};

// Admits (x, y), pixels of the screenshot, against the capture the
// arguments name. Nothing (not bound) when "capture_id" is absent or not a
// string. Otherwise, in this order: the live capture of the target (a
// window that is gone: "native window was replaced"; owned by another
// process: "native window owner changed after capture"; an occluded image:
// "cannot capture occluded window 0x{hex}"; a failed capture: its text),
// the live PNG's size ("PNG data too small", "not a PNG: signature
// mismatch", "not a PNG: missing IHDR chunk", "capture dimensions must be
// positive"), the call's session key ("capture binding is invalid"), the
// identifier, then the registry's resolution. Success is the point in the
// action space recorded with the screenshot.
std::expected<std::optional<CapturePoint>, CaptureAdmissionError> admit_capture_point(
    ClickFacilities& facilities, core::capture::CaptureRegistry& registry, const Json& arguments,
    const CaptureActionTarget& target, CapturePoint point);

// The admitted point rounded half away from zero; "capture action
// coordinate is outside the Windows pixel range" when either is not finite
// or the rounded value leaves the signed 32-bit range.
std::expected<platform::Point, std::string> capture_point_to_i32(CapturePoint point);

// "Capture-bound click refused: {display}", with the structured
// {"code","effect":"refused","detail":display}, error flag set.
contract::ToolResult capture_refusal_result(const CaptureAdmissionError& error);

}  // namespace zor::driver::platform_windows::tools::click
