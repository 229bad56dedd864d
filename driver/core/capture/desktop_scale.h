#pragma once

// Desktop capture scale. When `get_desktop_state` hands back a screenshot
// smaller (or larger) than the screen, its result reports both sizes; the
// driver remembers per session the factor between them and multiplies the
// coordinates of the session's later desktop-frame calls by it, so that the
// agent keeps using pixels of the screenshot it saw. Calls that name a
// `capture_id` are left alone: the capture registry maps those.
//
// One map per process, keyed by the call's `_session_id` (the
// runtime-qualified label) byte for byte. Its lock is held for one lookup,
// insertion or removal, never while arguments are rewritten. None of these
// steps fails a call: a missing or ill-typed value makes a step do nothing.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/json.h"

namespace zor::driver::core::capture {

// Original size divided by returned size, per axis.
struct DesktopCaptureScale {
  double x = 1;
  double y = 1;
  bool operator==(const DesktopCaptureScale&) const = default;
};

class DesktopCaptureScaleMap {
 public:
  // Enters or overwrites `session_id`'s scales when one of them is not
  // exactly 1; otherwise (no scale, or both 1) removes its entry.
  void record(std::string_view session_id, std::optional<DesktopCaptureScale> scale);
  std::optional<DesktopCaptureScale> find(std::string_view session_id) const;
  void forget(std::string_view session_id);
  std::size_t size() const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  mutable std::mutex mutex_;
  std::unordered_map<std::string, DesktopCaptureScale, Hash, std::equal_to<>> entries_;
};

// The process's map, created empty on first use.
DesktopCaptureScaleMap& desktop_capture_scale_map();

// After a `get_desktop_state` call whose result is not an error: records the
// factor between `screenshot_original_width` and `screenshot_width` (and the
// heights) of `structured_content` for the call's `_session_id`, when all
// four are numbers above 0; otherwise forgets the session's factor. Does
// nothing when the arguments carry no `_session_id` text.
void record_desktop_capture_scale(const Json& arguments, const Json* structured_content,
                                  DesktopCaptureScaleMap& map = desktop_capture_scale_map());

// Before every tool call: for a desktop-frame call (`scope` "desktop", or
// `coordinate_frame` "desktop") without a `capture_id` key, multiplies the
// numbers under `x`, `from_x`, `to_x` by the session's x factor and those
// under `y`, `from_y`, `to_y` by its y factor, in place; the products are
// written as floats, and a product that is not finite as null.
void scale_desktop_coordinates(Json& arguments, DesktopCaptureScaleMap& map = desktop_capture_scale_map());

// After an `end_session` call that has a session id.
void forget_session_capture_scale(std::string_view session_id,
                                  DesktopCaptureScaleMap& map = desktop_capture_scale_map());

}  // namespace zor::driver::core::capture
