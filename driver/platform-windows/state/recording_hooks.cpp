#include "driver/platform-windows/state/recording_hooks.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>
#include <variant>

#include "common/clock.h"
#include "lib/image/screenshot_image.h"
#include "driver/core/query/element_query.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "driver/core/window_state/truncation.h"
#include "driver/platform-windows/capture/window_capture.h"
#include "driver/platform-windows/desktop_session/desktop_capture.h"
#include "driver/platform-windows/uia/dpi_context.h"
#include "driver/platform-windows/uia/tree_walk.h"
#include "driver/platform-windows/win32/top_level_windows.h"

namespace zor::driver::platform_windows::state {
namespace {

using core::recording::RecordingElementTarget;
using platform::WindowId;

constexpr std::string_view kBackgroundOccluded = "background_occluded";
constexpr std::string_view kTargetUnavailable = "target_unavailable";
constexpr std::string_view kTargetMinimized = "target_minimized";
constexpr std::string_view kCaptureFailed = "capture_failed";

// A pid designates a process only when it fits the desktop's 32 bits.
std::optional<std::uint32_t> usable_pid(std::optional<std::uint64_t> pid) {
  if (!pid || *pid > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*pid);
}

}  // namespace

std::optional<WindowId> resolve_target_window(platform::Platform& platform, std::optional<std::uint64_t> window_id,
                                              std::optional<std::uint64_t> pid) {
  platform::Windows& windows = platform.windows();
  const std::optional<std::uint32_t> process = usable_pid(pid);
  if (window_id && windows.is_window(WindowId{*window_id})) {
    const WindowId window{*window_id};
    const WindowId popup = windows.last_active_popup(window);
    const bool enabled = windows.is_enabled(window);
    // A window that owns a modal dialog of the same process is represented
    // by the dialog. No process check is made on the window itself.
    if (popup && popup != window && !enabled && process && windows.is_window(popup) && windows.is_visible(popup)) {
      const auto owner = windows.thread_process(popup);
      if (owner && owner->process == *process) {
        return popup;
      }
    }
    return window;
  }
  if (process) {
    const auto listed = win32::collect_top_level_windows(platform, *process);
    if (!listed.empty()) {
      return listed.front().hwnd;
    }
  }
  return std::nullopt;
}

std::expected<std::vector<std::uint8_t>, std::string_view> recording_capture_hook(
    platform::Platform& platform, std::optional<std::uint64_t> window_id, std::optional<std::uint64_t> pid) {
  if (!window_id && !pid) {
    // No target: the whole primary screen, whatever it shows.
    auto screen = desktop_session::capture_desktop_image(platform);
    if (!screen) {
      return std::unexpected(kCaptureFailed);
    }
    return std::move(*screen);
  }
  const auto window = resolve_target_window(platform, window_id, pid);
  if (!window) {
    return std::unexpected(kTargetUnavailable);
  }
  auto captured = capture::capture_window_image(platform, *window);
  if (!captured) {
    if (captured.error().message().find("minimized window") != std::string::npos) {
      return std::unexpected(kTargetMinimized);
    }
    return std::unexpected(kCaptureFailed);
  }
  if (captured->occluded) {
    // The screen region may show the covering windows' pixels.
    return std::unexpected(kBackgroundOccluded);
  }
  return std::move(captured->png);
}

std::optional<std::string> recording_window_state_hook(platform::Platform& platform,
                                                       std::optional<std::uint64_t> window_id,
                                                       std::optional<std::uint64_t> pid, std::uint64_t budget_ms) {
  if (!uia::enter_per_monitor_v2_dpi_context(platform)) {
    return std::nullopt;
  }
  if (!usable_pid(pid)) {
    return std::nullopt;
  }
  const auto window = resolve_target_window(platform, window_id, pid);
  if (!window) {
    return std::nullopt;
  }
  Clock& clock = platform.clock();
  core::query::WalkBudget budget(clock, false, kRecordingWalkMaxElements, core::window_state::walk_time_limit(budget_ms));
  uia::UiaTreeWalk walk =
      uia::walk_window_accessibility_tree(platform, *window, std::nullopt, kRecordingWalkMaxDepth, budget);
  const auto element_count = static_cast<std::uint64_t>(
      std::count_if(walk.elements.begin(), walk.elements.end(),
                    [](const uia::UiaElementRecord& record) { return record.element_index.has_value(); }));
  Json summary = Json::object();
  summary["pid"] = *pid;
  summary["window_id"] = window->value;
  summary["element_count"] = element_count;
  summary["tree_markdown"] = std::move(walk.tree_text);
  core::window_state::format_tree_truncation(core::window_state::walk_truncation(budget, budget_ms, clock.now()), summary);
  uia::release_element_records(walk.elements);
  return compact(summary);
}

std::optional<RecordingElementTarget> recording_element_target_hook(platform::Platform& platform,
                                                                    const SessionStateLookup& lookup,
                                                                    std::optional<std::string_view> session_label,
                                                                    std::uint64_t pid, const Json& arguments,
                                                                    bool click_family) {
  if (!lookup) {
    return std::nullopt;
  }
  // The lookup takes the registry lock only to find the entry and upgrade
  // it; everything below runs without it.
  std::shared_ptr<SessionScopedState> state = lookup(session_label.value_or(kRecordingLegacyLabel));
  if (!state || state->type_id() != kSnapshotStoreTypeId) {
    return std::nullopt;
  }
  // The type identity is what the registry promises; the cast checks it.
  const auto* snapshot_state = dynamic_cast<const SnapshotStoreSessionState*>(state.get());
  if (snapshot_state == nullptr || !snapshot_state->store()) {
    return std::nullopt;
  }
  const std::optional<std::uint32_t> process = usable_pid(pid);
  if (!process) {
    return std::nullopt;
  }
  // The resolution holds the element (through its row) and `state` the
  // store: both go when this function returns, on every path.
  const core::snapshot::ElementTargetResolution resolution =
      snapshot_state->store()->resolve_snapshot_element_target(static_cast<std::int32_t>(*process), arguments);
  const auto* target = std::get_if<core::snapshot::ElementTarget>(&resolution);
  if (target == nullptr) {
    return std::nullopt;
  }
  RecordingElementTarget answer{target->window_id, std::nullopt};
  if (!click_family) {
    return answer;
  }
  const auto* row = target->row.get();
  if (row == nullptr || !row->bounds) {
    return answer;
  }
  for (const auto& listed : win32::collect_top_level_windows(platform, *process)) {
    if (listed.hwnd.value == target->window_id) {
      answer.point = std::pair{
          static_cast<double>(static_cast<std::int64_t>(row->bounds->center_x) - listed.bounds.x),
          static_cast<double>(static_cast<std::int64_t>(row->bounds->center_y) - listed.bounds.y)};
      break;
    }
  }
  return answer;
}

std::optional<std::vector<std::uint8_t>> recording_crosshair_hook(const std::vector<std::uint8_t>& png, double x,
                                                                  double y) {
  auto drawn = image::draw_click_crosshair(png, x, y);
  if (!drawn) {
    return std::nullopt;
  }
  return std::move(*drawn);
}

RecordingHooks make_recording_hooks(platform::Platform& platform) {
  platform::Platform* on = &platform;
  RecordingHooks hooks;
  hooks.capture = std::make_shared<const core::recording::RecordingCaptureHook>(
      [on](std::optional<std::uint64_t> window_id, std::optional<std::uint64_t> pid) {
        return recording_capture_hook(*on, window_id, pid);
      });
  hooks.window_state = std::make_shared<const core::recording::RecordingWindowStateHook>(
      [on](std::optional<std::uint64_t> window_id, std::optional<std::uint64_t> pid, std::uint64_t budget_ms) {
        return recording_window_state_hook(*on, window_id, pid, budget_ms);
      });
  hooks.element_target = std::make_shared<const core::recording::RecordingElementTargetHook>(
      [on](std::optional<std::string_view> label, std::uint64_t pid, const Json& arguments, bool click_family) {
        return recording_element_target_hook(*on, lookup_session_state, label, pid, arguments, click_family);
      });
  hooks.crosshair = std::make_shared<const core::recording::RecordingCrosshairHook>(recording_crosshair_hook);
  return hooks;
}

}  // namespace zor::driver::platform_windows::state
