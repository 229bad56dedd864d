#pragma once

// The reader's handling of one message, apart from the socket: the nesting
// scan, the id salvage of an undecodable reply, and the routing of a text
// into the shared state (replies, bookkeeping, broadcast).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "driver/core/browser/cdp/connection.h"

namespace zor::driver::core::browser {

// The deepest nesting a message may have; one level more is refused
// before parsing.
inline constexpr std::size_t kMaxCdpNesting = 512;

// The deepest nesting of arrays and objects in `text`, in one pass without
// allocation: brackets inside strings (escapes respected) do not count, and
// a closing bracket at depth 0 leaves it at 0.
std::size_t json_nesting_depth(std::string_view text);

// The id of a text that begins (white space allowed before and between)
// with "{", "\"id\"", ":" and decimal digits that fit 64 bits.
std::optional<std::uint64_t> salvage_reply_id(std::string_view text);

// Handles one text message as the reader does.
void cdp_route_message(CdpSharedState& shared, std::string_view text);

}  // namespace zor::driver::core::browser
