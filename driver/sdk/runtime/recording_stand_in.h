#pragma once

// STAND-IN for the recording manager the runtime's driver state carries,
// which the recording module replaces: what the runtime's session hook, its
// idle sweeper and its teardown ask of it. `EmptyRecordingManager` never
// records.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace zor::driver::sdk::runtime {

// Which recording a stop is meant for.
struct RecordingSelector {
  enum class Kind : std::uint8_t { any, session, recording_id };
  Kind kind = Kind::any;
  std::string value;  // the session label or the recording id

  static RecordingSelector any() { return {}; }
  static RecordingSelector session(std::string label) { return {Kind::session, std::move(label)}; }
  static RecordingSelector recording(std::string id) { return {Kind::recording_id, std::move(id)}; }
};

// A copy of the active recording's state, taken under the manager's lock.
struct RecordingSnapshot {
  std::string recording_id;
  std::string session_label;
};

class RecordingManager {
 public:
  virtual ~RecordingManager() = default;
  // The active recording, or nothing.
  virtual std::optional<RecordingSnapshot> recording_state_snapshot() const = 0;
  // Under the manager's lock, stops the active recording when the selector
  // matches it: true when one was stopped, false when none matched, the
  // failure's text when the stop failed.
  virtual std::expected<bool, std::string> stop_matching_recording(const RecordingSelector& selector) = 0;
};

// STAND-IN: no recording is ever active.
class EmptyRecordingManager final : public RecordingManager {
 public:
  std::optional<RecordingSnapshot> recording_state_snapshot() const override { return std::nullopt; }
  std::expected<bool, std::string> stop_matching_recording(const RecordingSelector&) override { return false; }
};

}  // namespace zor::driver::sdk::runtime
