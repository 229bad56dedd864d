#pragma once

// The Windows side of the trajectory recording: the four hooks the
// recording reaches the desktop through, and the target-window resolution
// two of them share.
//
// - capture: a PNG of the target window, or of the whole primary screen when
//   the call names neither a window nor a process (other applications
//   included: the recording's note names that case). Every failure is one
//   refusal code, by precedence: no window resolves "target_unavailable";
//   an image of the screen region under another window
//   "background_occluded"; a minimised window "target_minimized";
//   anything else, the screen capture included, "capture_failed".
// - window state: the compact JSON summary of the target window's
//   accessibility tree, or nothing.
// - element target: the window and click point of a call's element
//   arguments, resolved in the snapshot store of the call's session label,
//   or nothing.
// - crosshair: the PNG with the click crosshair drawn in, or nothing.
//
// The hooks keep no state and may run on several threads at once; each
// call blocks for as long as its desktop calls take. Nothing they obtain
// (images, walk records, window lists, element references, the store)
// outlives the call.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "driver/core/recording/hook_cells.h"
#include "driver/platform-windows/state/build.h"
#include "driver/platform-windows/state/snapshot_hooks.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::state {

// The label whose store the element-target hook reads when the call has none.
inline constexpr std::string_view kRecordingLegacyLabel = "legacy";
// The bounds of the window-state walk.
inline constexpr std::uint64_t kRecordingWalkMaxDepth = 25;
inline constexpr std::uint64_t kRecordingWalkMaxElements = 5000;

// The window a recording target designates. A live window id answers that
// window, or, when it is disabled, its last active pop-up if that is a
// visible window of `pid`; otherwise a pid that fits 32 bits answers the
// first of its listed top-level windows; otherwise nothing.
std::optional<platform::WindowId> resolve_target_window(platform::Platform& platform,
                                                        std::optional<std::uint64_t> window_id,
                                                        std::optional<std::uint64_t> pid);

std::expected<std::vector<std::uint8_t>, std::string_view> recording_capture_hook(
    platform::Platform& platform, std::optional<std::uint64_t> window_id, std::optional<std::uint64_t> pid);

// Moves the calling thread into the per-monitor version 2 DPI context (and
// leaves it there), then walks the resolved window's tree within
// `budget_ms`. The object's keys: "pid", "window_id", "element_count" (the
// rows with an index), "tree_markdown", then the walk's truncation report.
// Nothing for a failing DPI context, a pid missing or above 32 bits, or no
// resolved window.
std::optional<std::string> recording_window_state_hook(platform::Platform& platform,
                                                       std::optional<std::uint64_t> window_id,
                                                       std::optional<std::uint64_t> pid, std::uint64_t budget_ms);

// The session-scoped state registered under a label; null when there is
// none or it is gone.
using SessionStateLookup = std::function<std::shared_ptr<SessionScopedState>(std::string_view label)>;

// Resolves the element arguments in the snapshot store found under the
// label (`lookup` holds the registry lock only while it looks up and
// upgrades the entry). Without `click_family` the answer is the window
// alone; with it, also the element's cached centre less the window's
// top-left corner, when the pid lists that window and the element has
// bounds. Nothing for a missing, dead or foreign entry, a pid above 32
// bits, or arguments that resolve to no element.
std::optional<core::recording::RecordingElementTarget> recording_element_target_hook(
    platform::Platform& platform, const SessionStateLookup& lookup, std::optional<std::string_view> session_label,
    std::uint64_t pid, const Json& arguments, bool click_family);

std::optional<std::vector<std::uint8_t>> recording_crosshair_hook(const std::vector<std::uint8_t>& png, double x,
                                                                  double y);

// The four hooks over `platform` (which outlives them), ready for the
// build's set-once cells; the element-target hook looks labels up in the
// process's session-state registry. The video recorder is not among them.
RecordingHooks make_recording_hooks(platform::Platform& platform);

}  // namespace zor::driver::platform_windows::state
