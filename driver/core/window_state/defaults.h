#pragma once

// The saved defaults of `get_window_state`: the element budget and the walk
// depth a read uses when it names neither, passes no query and is not a full
// read. They live in the driver's "config.json" under "get_window_state"
// ({"max_elements", "max_depth"}, each present only while saved), are loaded
// at start-up and replaced by `set_config`.
//
// The in-memory values are two process-wide atomics (0: nothing saved), read
// by every window-state read. Writing the file is a read-modify-write of a
// file other settings share, so every writer of "config.json" holds
// `home::driver_config_write_mutex()` across it, and the file is replaced
// atomically: two concurrent changes never lose one another, and a crash
// never leaves half a file.

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace zor::driver::core::window_state {

struct WindowStateDefaultLimits {
  std::optional<std::uint64_t> max_depth = 25;
  std::uint64_t max_elements = 5000;
};

inline constexpr std::string_view kMaxElementsSetting = "get_window_state.max_elements";
inline constexpr std::string_view kMaxDepthSetting = "get_window_state.max_depth";

// A value from 1 up to the limit, none for "clear it" (null, 0, or
// "default" in any ASCII case with white space around it), or the error text.
// Any name other than the max_elements one is checked like max_depth.
std::expected<std::optional<std::uint64_t>, std::string> validate_window_state_default(
    std::string_view setting, const Json& value, const WindowStateDefaultLimits& limits = {});

struct LoadedWindowStateDefaults {
  std::optional<std::uint64_t> max_elements;
  std::optional<std::uint64_t> max_depth;
};

// The saved values in the file at `config_path`; an unreadable file, text
// that is not JSON and invalid values all give absent.
LoadedWindowStateDefaults load_window_state_defaults(const std::string& config_path,
                                                     const WindowStateDefaultLimits& limits = {});

// Applies the request's "get_window_state.max_elements" and
// "get_window_state.max_depth" to the file and the saved values, and lists
// what was applied ("name=N" or "name=default"). A request naming neither
// touches nothing. Without a configuration location: "$HOME is not set".
std::expected<std::vector<std::string>, std::string> persist_window_state_defaults(
    const Json& requested, const WindowStateDefaultLimits& limits = {});
// The same against an explicit configuration path (none: no location).
std::expected<std::vector<std::string>, std::string> persist_window_state_defaults(
    const Json& requested, const WindowStateDefaultLimits& limits, const std::optional<std::string>& config_path);

// {"max_elements", "max_depth", "saved": {"max_elements", "max_depth"}}:
// the effective values, then the saved ones or null.
Json window_state_defaults_report();

// The saved values (none when nothing is saved), as the saved-default inputs
// of the effective element and depth caps.
std::optional<std::uint64_t> saved_window_state_max_elements();
std::optional<std::uint64_t> saved_window_state_max_depth();
// Replaces both saved values (start-up, and after a persist).
void store_window_state_defaults(const LoadedWindowStateDefaults& values);

// The element budget of one read: a given "max_elements" (0 read as 1);
// else 5000 for a full read, a query with a character other than white
// space or an observation-only read; else the saved default; else 250. The
// saved value is read once.
std::uint64_t resolve_window_state_max_elements(const Json& arguments, bool full_output, bool observation_only);
// The walk depth of one read: a given "max_depth" (0 read as 1); else 25
// with such a query; else the saved default unless the read is full or
// observation-only; else 25.
std::uint64_t resolve_window_state_max_depth(const Json& arguments, bool full_output, bool observation_only);

}  // namespace zor::driver::core::window_state
