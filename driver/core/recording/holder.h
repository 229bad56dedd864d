#pragma once

// The driver's recording holder as the rest of the core sees it: whether a
// trajectory recording is active and, when one is, a copy of its state taken
// under the recording's lock.
//
// `NoRecordingHolder` is a STAND-IN until the recording module exists: it
// answers "no recording active" to everything. The recording module replaces
// it with the real holder; callers depend on `RecordingHolder` only.

#include <optional>
#include <string>

namespace zor::driver::core::recording {

// What a caller may read of the active recording.
struct RecordingStateSnapshot {
  // Where the recording writes, as the recording was started with it.
  std::string output_directory;
};

class RecordingHolder {
 public:
  virtual ~RecordingHolder() = default;

  // A copy of the active recording's state, or none when nothing records.
  virtual std::optional<RecordingStateSnapshot> recording_state_snapshot() const = 0;
};

// STAND-IN: no recording is ever active.
class NoRecordingHolder final : public RecordingHolder {
 public:
  std::optional<RecordingStateSnapshot> recording_state_snapshot() const override { return std::nullopt; }
};

}  // namespace zor::driver::core::recording
