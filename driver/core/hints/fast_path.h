#pragma once

// The fast path: after an action on a window, the call pipeline may take a
// follow-up read of that window and fold it into the action's own result,
// sparing the agent a separate state call. This holds the process-wide mode
// and its two switches (the environment, read once, and the `set_config`
// key "fast_path"), and the wire form of the fold. When a read is taken,
// and of which window, is the pipeline's business.

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/home/environment.h"

namespace zor::driver::core::hints {

// Only `on` takes follow-up reads; `shadow` and `guard` are reported by name
// and otherwise behave as `off`.
enum class FastPathMode : std::uint8_t { off = 0, shadow = 1, guard = 2, on = 3 };

inline constexpr std::string_view kFastPathVariable = "ZOR_DRIVER_FAST_PATH";

// "off", "shadow", "guard", "on".
std::string_view fast_path_mode_name(FastPathMode mode);

// Trims Unicode white space and lower-cases ASCII letters, then reads "0",
// "off", "false" as off, "shadow", "guard", and "1", "on", "true" as on.
// Any other text is not a mode.
std::optional<FastPathMode> parse_fast_path_mode(std::string_view text);

// The mode of one process: one atomic byte, 0 until the mode is first read
// or stored, else the mode plus one.
class FastPathSwitch {
 public:
  // The mode. The first use reads `ZOR_DRIVER_FAST_PATH` from `environment`
  // (unset, not UTF-8, or no mode: off) and keeps it unless a mode was
  // stored meanwhile; later uses never read the environment again.
  FastPathMode enabled(const home::Environment& environment);
  // Replaces the mode, whether or not it was read before.
  void store(FastPathMode mode);

 private:
  std::atomic<std::uint8_t> byte_{0};
};

// The process's switch.
FastPathSwitch& fast_path_switch();
// The process's mode; the first use reads the process environment.
FastPathMode fast_path_enabled();
// Sets the process's mode (the `set_config` key "fast_path").
void store_fast_path_mode(FastPathMode mode);

// Reads a value given to the `set_config` key "fast_path": true is on,
// false is off, a string is read by `parse_fast_path_mode`. Anything else
// is refused with "fast_path must be one of off, shadow, guard, on (got "
// followed by the value as compact JSON and ")".
std::expected<FastPathMode, std::string> fast_path_mode_from_config(const Json& value);

// Folds the follow-up read into the action's result. A failed read records
// the delta {"error":true} and is otherwise dropped; a successful one gives
// the delta {"snapshot_id":…,"since_status":…} (each copied from the read's
// structured content, null when missing) and appends its content items
// after the action's. The action's structured content becomes an object if
// it is not one, gains "fast_path" as its last key ({"mode": name of
// `mode`}) when it has none or holds a non-object there, and the delta is
// set as that object's "delta". Nothing else of the action result changes.
void apply_fast_path_delta(contract::ToolResult& action, contract::ToolResult observation, FastPathMode mode);
// The same with the process's mode.
void apply_fast_path_delta(contract::ToolResult& action, contract::ToolResult observation);

}  // namespace zor::driver::core::hints
