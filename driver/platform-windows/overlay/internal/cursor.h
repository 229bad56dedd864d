#pragma once

// Making one overlay cursor: its binding to the session of its label (a
// session-end hook that marks it dead), its theme (the built-in one, with a
// warning, when the asked one does not load) and the template's settings.
// And the frame-rate file the overlay appends to, named once per process by
// `ZOR_DRIVER_RS_OVERLAY_FPS_FILE`.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "driver/core/home/environment.h"
#include "driver/cursor/settings.h"
#include "driver/platform-windows/overlay/state.h"

namespace zor::driver::platform_windows::overlay {

inline constexpr std::string_view kRuntimeSessionPrefix = "__zor_runtime_";
inline constexpr std::string_view kOverlayFpsFileVariable = "ZOR_DRIVER_RS_OVERLAY_FPS_FILE";
// The name the cursor's end hook is registered under.
inline constexpr std::string_view kCursorSessionHookName = "session_state";

// Called with the label of a session that ends: clears the flag when the
// label is byte for byte the hook's own. Harmless any number of times.
class OverlayCursorSessionHook {
 public:
  OverlayCursorSessionHook(std::string label, std::shared_ptr<std::atomic<bool>> live)
      : label_(std::move(label)), live_(std::move(live)) {}
  void operator()(std::string_view ended) const;

 private:
  std::string label_;
  std::shared_ptr<std::atomic<bool>> live_;
};

// A new cursor for `settings.label` (empty or not). Registers the end hook
// with `services.sessions` for every label other than "" and "default";
// with no registry, no hook is registered and the cursor is live.
OverlayCursor overlay_cursor_new(const cursor::CursorOverlaySettings& settings, const OverlayCursorServices& services);

// The frame-rate file, read from the environment on the first call of
// `get` and never again.
class OverlayFpsFileSetting {
 public:
  // Unset, or a value that is not UTF-8, gives none; the empty value is the
  // empty path.
  const std::optional<std::string>& get(const core::home::Environment& environment);

 private:
  std::once_flag once_;
  std::optional<std::string> path_;
};

// The process's own, over the process environment.
const std::optional<std::string>& init_overlay_fps_file();

}  // namespace zor::driver::platform_windows::overlay
