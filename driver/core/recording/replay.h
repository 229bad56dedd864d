#pragma once

// `replay_trajectory`: calls again, in the byte order of their folder names,
// the tool calls a recording wrote ("turn-NNNNN/action.json"), each through
// the nested call entry, so a replayed call passes the same session binding,
// authorization and argument checks as a call from outside and is recorded
// again while a recording is on. Turn failures are reported per turn and
// counted; they never make the tool's own result an error.
//
// The folder is outside input: an "action.json" is read only when its own
// entry is not a link to outside the folder (its real path lies inside the
// folder's real path), it opens without following a link as a regular file,
// and it is at most `kMaxActionJsonBytes` long.
//
// The tool holds only the shared registry slot; the nested calls run under
// the slot's driver context, whose clock paces the turns (`delay_ms`, ended
// early by the call's stop token) and whose environment gives HOME.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/core/tool/registry.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::recording {

inline constexpr std::string_view kReplayTrajectoryTool = "replay_trajectory";
inline constexpr std::size_t kMaxActionJsonBytes = 16 * 1024 * 1024;
inline constexpr std::int64_t kDefaultReplayDelayMs = 500;
inline constexpr std::int64_t kMaxReplayDelayMs = 10000;

inline constexpr std::string_view kReplayNoRegistryText = "Replay not available: registry not initialised yet.";
inline constexpr std::string_view kReplayStoppedText =
    "replay_trajectory was stopped before it finished; later turns did not run";

// `delay_ms` as read: a non-negative integer capped at 10000, anything else
// 500.
std::int64_t replay_delay_from(const Json* value);

// The turn's recorded call from "action.json" in `turn_dir`, checked in
// order; the reason it cannot be replayed otherwise. `real_dir` is the real
// path of the trajectory folder.
struct ReplayableTurn {
  std::string tool;
  Json arguments = Json::object();
};
std::expected<ReplayableTurn, std::string> read_replayable_turn(const std::filesystem::path& turn_dir,
                                                                const std::filesystem::path& real_dir);

// The turn folders of `dir` in byte order of their names: entries whose
// metadata (links followed) reads, that are folders, and whose names are
// valid UTF-8 beginning "turn-".
std::vector<std::filesystem::path> list_turn_folders(const std::filesystem::path& dir);

const tool::ToolDefinition& replay_trajectory_definition();

class ReplayTrajectoryTool final : public tool::Tool {
 public:
  // `pace_clock` paces the turns; null: the driver context's clock (or the
  // process's when it has none).
  explicit ReplayTrajectoryTool(std::shared_ptr<tool::RegistrySlot> registry, const Clock* pace_clock = nullptr)
      : registry_(std::move(registry)), pace_clock_(pace_clock) {}
  const tool::ToolDefinition& definition() const override { return replay_trajectory_definition(); }
  tool::ToolResult call(const tool::CallContext& context, Json arguments) const override;

 private:
  std::shared_ptr<tool::RegistrySlot> registry_;
  const Clock* pace_clock_;
};

}  // namespace zor::driver::core::recording
