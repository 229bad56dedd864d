#pragma once

// Desktop capture scale. When `get_desktop_state` hands back a screenshot
// smaller (or larger) than the screen, its result reports both sizes; the
// driver remembers per session the factor between them and multiplies the
// coordinates of the session's later desktop-frame calls by it, so that the
// agent keeps using pixels of the screenshot it saw. Calls that name a
// `capture_id` are left alone: the capture registry maps those.
//
// One map per process, keyed by the call's `_session_id` (the
// runtime-qualified label, which is the session registry's label) byte for
// byte. Its lock is held for one lookup, insertion or removal, never while
// arguments are rewritten. None of these steps fails a call: a missing or
// ill-typed value makes a step do nothing.
//
// An entry lives as long as its session: a cleanup hook of the session
// registry forgets it however the session ends (`end_session`, an idle or
// orphan sweep, the end of the runtime). A `get_desktop_state` records
// while it holds its session's lease, and an end waits for the last lease
// before the hooks run, so what a call records is forgotten by its
// session's end.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/json.h"
#include "driver/core/session/registry.h"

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

// The process's map, created empty on first use, when it also registers its
// cleanup hook with the process's session registry. Never destroyed: the
// hook reaches it for the life of the process.
DesktopCaptureScaleMap& desktop_capture_scale_map();

inline constexpr std::string_view kDesktopCaptureScaleHookName = "desktop_capture_scale";

// The cleanup hook that forgets an ended session's entry in `map`; it never
// fails. `map` must outlive the hook's registration.
session::CleanupHook desktop_capture_scale_cleanup_hook(DesktopCaptureScaleMap& map);

// Registers that hook with `sessions` under "desktop_capture_scale";
// answers its id. A map of one's own (tests, an embedder's) is registered
// with the registry its sessions live in, and unregistered before it goes.
std::uint64_t register_desktop_capture_scale_cleanup(session::SessionRegistry& sessions,
                                                     DesktopCaptureScaleMap& map);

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

// After an `end_session` call that has a session id (the cleanup hook
// forgets it again when the end completes).
void forget_session_capture_scale(std::string_view session_id,
                                  DesktopCaptureScaleMap& map = desktop_capture_scale_map());

}  // namespace zor::driver::core::capture
