#pragma once

// What the window-action tools describe and compute the same way: the JSON
// Schema of their shared arguments, the batching of typed text, the pause
// between typed batches, the per-session overlay switch and the detection of
// a browser's remote-debugging switches.

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace zor::driver::core::targeting {

Json mouse_button_property_schema();
Json modifiers_property_schema();
Json delivery_mode_property_schema();
Json element_token_property_schema();

// The class of one UTF-16 unit of text to type.
enum class TypingUnitClass : std::uint8_t {
  ordinary = 0,
  high_surrogate = 1,
  // Sent as a real key press of its own (Return, Tab).
  own_key_press = 2,
};

// A range [first, second) of unit positions.
using TypingBatch = std::pair<std::size_t, std::size_t>;

// Batches of at most 16 units; a surrogate pair is never split and each
// own-key-press unit is a batch of one.
std::vector<TypingBatch> split_typing_batches(std::span<const TypingUnitClass> classes);

// "delay_ms" when a non-negative integer, capped at 200; otherwise 0.
std::uint64_t typing_delay_ms(const Json& arguments);

// Whether the session's agent-cursor overlay is switched off.
bool session_cursor_suppressed(std::string_view session_label);

// The command line carries --remote-debugging-port or --remote-debugging-pipe
// (ASCII case ignored).
bool detect_remote_debugging_flag(std::string_view command_line);

}  // namespace zor::driver::core::targeting
