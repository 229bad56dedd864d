#pragma once

// The recording's hooks into the platform: four set-once cells (capture,
// crosshair, window state, element target) and the video recorder's cell.
// The first installation in the process stays for the process's life and a
// later one is dropped, so a second runtime never replaces what the first
// installed. The recording reads the cells; an empty capture cell makes it
// refuse with "capture_hook_unavailable".
//
// The cells are members of a class so that tests can build their own; the
// process has one instance (`recording_hook_cells`), never destroyed.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace zor::driver::core::recording {

// A cell that takes one value, once.
template <class T>
class SetOnceCell {
 public:
  // Stores `value` when the cell is empty; true when it did. A null value
  // is never stored.
  bool install(std::shared_ptr<const T> value) {
    if (!value) {
      return false;
    }
    std::lock_guard lock(mutex_);
    if (value_) {
      return false;
    }
    value_ = std::move(value);
    return true;
  }
  std::shared_ptr<const T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const T> value_;
};

// A PNG of the target window (or of the screen when no target is named), or
// one refusal code: "background_occluded", "target_unavailable",
// "target_minimized", "capture_failed".
using RecordingCaptureHook = std::function<std::expected<std::vector<std::uint8_t>, std::string_view>(
    std::optional<std::uint64_t> window_id, std::optional<std::uint64_t> pid)>;
// The PNG with the click crosshair drawn at (x, y), or nothing.
using RecordingCrosshairHook =
    std::function<std::optional<std::vector<std::uint8_t>>(const std::vector<std::uint8_t>& png, double x, double y)>;
// The JSON text of the target window's tree summary, within `budget_ms`.
using RecordingWindowStateHook = std::function<std::optional<std::string>(
    std::optional<std::uint64_t> window_id, std::optional<std::uint64_t> pid, std::uint64_t budget_ms)>;

struct RecordingElementTarget {
  std::uint64_t window_id = 0;
  // From the window rectangle's top-left corner, screen pixels.
  std::optional<std::pair<double, double>> point;
};
// The window and click point a call's element arguments designate, looked up
// in the snapshots of the call's session label (none: "legacy"); the label
// comes from the call, never from thread-local state.
using RecordingElementTargetHook = std::function<std::optional<RecordingElementTarget>(
    std::optional<std::string_view> session_label, std::uint64_t pid, const Json& arguments, bool click_family)>;

// The entry that drives the external video encoder of recordings; its
// operations are the recording's.
class VideoRecorderHook {
 public:
  virtual ~VideoRecorderHook() = default;
};

// What the person's vault lets a recording keep, from whoever holds the
// vault. `on_screen`: something from the vault is on the screen now, so a
// turn that begins or ends then captures no picture and no state (its
// pictures and states are "privacy_suppressed") and writes no picture the
// click tool deposited. `mask`: a text with every secret the vault holds
// covered; every text a turn writes passes it.
struct RecordingSecretGuard {
  std::function<bool()> on_screen;
  std::function<std::string(std::string_view)> mask;
};

struct RecordingHookCells {
  SetOnceCell<RecordingSecretGuard> secret_guard;
  SetOnceCell<RecordingCaptureHook> capture;
  SetOnceCell<RecordingCrosshairHook> crosshair;
  SetOnceCell<RecordingWindowStateHook> window_state;
  SetOnceCell<RecordingElementTargetHook> element_target;
  SetOnceCell<VideoRecorderHook> video_recorder;
};

// The process's cells.
inline RecordingHookCells& recording_hook_cells() {
  static auto* cells = new RecordingHookCells();
  return *cells;
}

}  // namespace zor::driver::core::recording
